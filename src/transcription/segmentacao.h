#pragma once

// Segmentation of the batch's page transcriptions into record files, one per
// registry entry, and the moves of problem records to arquivos_N.

#include "base/padroes.h"
#include "base/relogio.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

namespace fs = std::filesystem;

inline constexpr std::string_view T_PASTA_SAIDA = "arquivos";
inline constexpr std::string_view T_PASTA_SAIDA_N = "arquivos_N";
inline constexpr std::size_t MIN_CHARS_CERTIDAO_SEM_MATRICULA = 300;
inline constexpr std::size_t MIN_CHARS_RESTO = 40;
inline constexpr int JANELA_REPETICAO = 2;
inline constexpr long long FAIXA_PLAUSIVEL = 100;

// Names of problem records: "..._N.txt" or "..._N_<digits>.txt".
extern const base::Padrao RX_TXT_PROBLEMA_N;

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

using TestaParada = std::function<bool()>;

// Reads the pages in order as one stream and writes one record file per entry
// into `pasta_txt` (which exists). Fails with the write error when a record
// file cannot be written; the files written before stay.
std::vector<CertidaoGravada> segmentar_e_gravar(const std::vector<std::string>& arquivos,
                                                const std::map<std::string, std::string>& transcricoes,
                                                const fs::path& pasta_txt, const fs::path& log_path,
                                                const TestaParada& parar_flag = {});

bool _matricula_plausivel(std::string_view numero, std::string_view anterior);
std::string inferir_matricula(std::string_view parcial, std::string_view anterior);
// The record file name; adds it to `usados`.
std::string _nome_txt(std::string_view matricula, std::string_view parcial, std::set<std::string>& usados);

// Moves a record file from arquivos to arquivos_N beside it; logs to the run log.
bool _mover_txt_problema(const fs::path& caminho_txt, const fs::path& log_path);

// Sets a record without its main name apart: moves it to arquivos_N with "_N"
// appended to its stem. A file of the target name left by an earlier run is
// replaced; one written during this run (modified at or after
// `inicio_execucao`) is kept, and the file goes under the first free "_2",
// "_3"... name. Logs to the diagnostic log with the type's `rotulo_sem_nome`.
bool _mover_txt_sem_nome(const fs::path& caminho_txt, std::string_view rotulo_sem_nome, base::Instante inicio_execucao);

}  // namespace certidoes::transcription
