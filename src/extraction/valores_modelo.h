#pragma once

// What the model answers for a record, made fit for the CSV files: an office
// opens them in a spreadsheet, so a value must neither hide characters nor be
// taken for a formula. Also the size limits of what stage 2 reads.

#include "extraction/linha_csv.h"
#include "extraction/prompt_extracao.h"
#include "shell/log_execucao.h"
#include "shell/perfis.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace certidoes::extraction {

// No field of a record comes near this (a whole record is a few thousand
// characters): a longer value is a runaway answer, cut here with a warning.
inline constexpr std::size_t MAX_CHARS_VALOR = 2000;
// A record file is a few KiB of text; a larger one is not read at all and
// the record becomes an error row.
inline constexpr std::uintmax_t MAX_BYTES_ARQUIVO_CERTIDAO = std::uintmax_t{2} * 1024 * 1024;

// A model value as it goes into a CSV cell:
// - control characters (C0, DEL, C1) are removed, those that separate words
//   (tab, line breaks, U+2028/U+2029) become a blank;
// - bidirectional controls (U+200E, U+200F, U+061C, U+202A–U+202E,
//   U+2066–U+2069) are removed;
// - the result is trimmed;
// - a value a spreadsheet would evaluate (leading "=", "+", "@", or "-" followed
//   by anything but a digit) gets a leading apostrophe, which spreadsheets
//   take as "this is text" and do not show.
// Plain text ("-12", "01/02/1950", "JOSÉ DA SILVA") comes out unchanged, and
// cleaning twice changes nothing more.
std::string limpar_valor_do_modelo(std::string_view valor);

// A value as it goes into a row: limpar_valor_do_modelo, then cut to
// MAX_CHARS_VALOR code points. A cut writes a warning naming the record
// (`nome`) and the field (`campo`) to the diagnostic log and, when there is
// one, to the run log. Never fails.
std::string valor_para_a_linha(std::string_view valor, std::string_view nome, std::string_view campo,
                               const shell::LogExecucao* log);

// Puts the parsed values into the row under the type's CSV columns, each
// through valor_para_a_linha. Never fails.
void inserir_valores_do_modelo(const shell::PerfilCertidao& perfil, LinhaCsv& linha, const RespostaCampos& campos,
                               std::string_view nome, const shell::LogExecucao* log);

}  // namespace certidoes::extraction
