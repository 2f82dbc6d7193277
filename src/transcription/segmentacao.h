#pragma once

// Segmentation of the batch's page transcriptions into record files, one per
// registry entry.

#include "base/arquivo_certidao.h"
#include "base/relogio.h"
#include "base/retornos.h"
#include "shell/log_execucao.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

namespace fs = std::filesystem;

using base::RX_TXT_PROBLEMA_N;
using base::T_PASTA_SAIDA;
using base::T_PASTA_SAIDA_N;
using base::TestaParada;

inline constexpr std::size_t MIN_CHARS_CERTIDAO_SEM_MATRICULA = 300;
inline constexpr std::size_t MIN_CHARS_RESTO = 40;
inline constexpr int JANELA_REPETICAO = 2;
inline constexpr long long FAIXA_PLAUSIVEL = 100;

// One line of the stage-1 run log (time-stamped; never fails).
inline void _t_log(const shell::LogExecucao& log, std::string_view mensagem) {
    log.linha(mensagem);
}

// One written record file.
struct CertidaoGravada {
    std::string matricula;  // complete record number, or empty
    std::string parcial;    // the start marker's incomplete reading, or empty
    std::string folha;
    std::string livro;
    std::string arquivo_txt;  // file name as written in arquivos
    std::vector<std::string> paginas;
    std::size_t chars = 0;
    std::optional<std::string> matricula_lida;  // set by the sequence correction

    bool operator==(const CertidaoGravada&) const = default;
};

// Reads the pages in order as one stream and writes one record file per entry
// into `pasta_txt` (which exists). Fails with the write error when a record
// file cannot be written; the files written before stay.
std::vector<CertidaoGravada> segmentar_e_gravar(const std::vector<std::string>& arquivos,
                                                const std::map<std::string, std::string>& transcricoes,
                                                const fs::path& pasta_txt, const shell::LogExecucao& log,
                                                const TestaParada& parar_flag = {});

bool _matricula_plausivel(std::string_view numero, std::string_view anterior);
std::string inferir_matricula(std::string_view parcial, std::string_view anterior);
// The record file name; adds it to `usados`.
std::string _nome_txt(std::string_view matricula, std::string_view parcial, std::set<std::string>& usados);

}  // namespace certidoes::transcription
