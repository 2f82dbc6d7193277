#pragma once

// Correction of misread record numbers from their neighbours in the batch
// (marriage books).

#include "transcription/segmentacao.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

inline constexpr int JANELA_SEQUENCIA = 3;

// Corrects the entries in place, moving record files in `pasta_txt` to their
// corrected names, and returns the list. Never fails: an error stops the
// correction with a run-log line and keeps what was done.
std::vector<CertidaoGravada>& corrigir_sequencia_matriculas(std::vector<CertidaoGravada>& resultado,
                                                            const std::filesystem::path& pasta_txt,
                                                            const shell::LogExecucao& log);

// Whether `lido` could be `esperado` misread: one digit, or two neighbouring
// digits swapped.
bool _leitura_confundivel(std::string_view lido, std::string_view esperado);

}  // namespace certidoes::transcription
