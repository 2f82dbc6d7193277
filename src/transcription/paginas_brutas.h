#pragma once

// The raw transcriptions a stage-1 run keeps for the operator: one file per
// page in paginas_brutas/, written as each page arrives, and the combined
// file of the whole batch beside the run log. The run never reads them back
// (a resumed run reads them through the manifest).

#include "shell/log_execucao.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

inline constexpr std::string_view PASTA_PAGINAS = "paginas_brutas";
// What a raw file holds for a page without text.
inline constexpr std::string_view TEXTO_PAGINA_VAZIA = "(vazia)";

// File name of a page's raw transcription: every character other than a
// letter, a digit, '_', '-' or '.' becomes '_', plus ".txt".
std::string nome_pagina_bruta(std::string_view id_pag);

// Replaces the raw file of page `id` in `pasta`/paginas_brutas (created when
// missing; a symbolic link there is not written through). Never fails: a
// failure is the diagnostic warning "Falha ao gravar página bruta {id}: {ex}"
// and the answer false.
bool gravar_pagina_bruta(const std::filesystem::path& pasta, const std::string& id, const std::string& texto);

// Writes "transcricoes_{ts}.txt" in `pasta`: every page of `ids` (queue order)
// with its transcription, and logs its name. Never fails: a failure is logged
// and the run goes on. Answers the file's path, written or not.
std::filesystem::path gravar_transcricoes(const std::filesystem::path& pasta, std::string_view ts,
                                          const shell::LogExecucao& log, const std::vector<std::string>& ids,
                                          const std::map<std::string, std::string>& transcricoes);

}  // namespace certidoes::transcription
