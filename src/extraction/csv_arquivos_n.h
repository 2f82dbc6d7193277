#pragma once

// The consolidated CSV of the records set apart in arquivos_N
// (certidoes_faltando_dados.csv): extracted like the others, with the fields
// each one still lacks, and kept up to date across runs so that a record
// already extracted and unchanged since is not sent to the model again.

#include "base/retornos.h"
#include "extraction/extracao_certidao.h"
#include "extraction/linha_csv.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::extraction {

namespace fs = std::filesystem;

inline constexpr std::string_view CSV_ARQUIVOS_N = "certidoes_faltando_dados.csv";
inline constexpr std::string_view OBS_SEM_CAMPOS = "IA não retornou campos para este TXT.";
inline constexpr std::string_view OBS_INTERROMPIDO = "INTERROMPIDO — será extraída no próximo lote.";

// One event line of the run (to the run log and the log callback).
using RegistroEvento = std::function<void(const std::string&)>;

// Brings arquivos_N/certidoes_faltando_dados.csv up to date for the record
// folder `pasta_txt`: the records there (grouped like the stage-2 input) are
// extracted on two workers unless their previous row can be reused, rows of
// another book type are kept first, and the file is replaced. `colunas_csv`
// are the run's stage-2 CSV columns. Does nothing when a stop was requested
// or there is no record there. Never fails: a failure of the whole file is the
// event "⚠️ arquivos_N — CSV consolidado não gravado: ...".
void gerar_csv_arquivos_n(const fs::path& pasta_txt, const ContextoEtapa2& contexto,
                          const std::vector<std::string>& colunas_csv, const RegistroEvento& evento,
                          const base::TestaParada& parar);

// Extracts one set-apart record into a problem row named `nome` (every
// CAMPOS_CSV column; Campos_Faltando is the caller's). A failure of the model
// step or of the book rules is an observation in the row; nothing is moved and
// nothing is logged.
LinhaCsv _extrair_certidao_n(const std::vector<fs::path>& caminhos, const std::string& nome,
                             const ContextoEtapa2& contexto);

// The grouping name of a file of arquivos_N: a final "_N.txt" (any case)
// becomes ".txt".
std::string nome_de_agrupamento(std::string_view nome);

// Whether a previous problem row may stand for an unchanged record: not a
// failed, interrupted or empty extraction.
bool linha_reutilizavel(const LinhaCsv& anterior);

}  // namespace certidoes::extraction
