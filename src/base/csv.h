#pragma once

// The CSV files of the program: UTF-8 with a byte-order mark, ";" between
// fields, CR LF after every row (the last one too), and double quotes only
// around values that hold ";", '"', CR or LF, inner quotes doubled. Spreadsheet
// programs on Windows open them as they are.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::base {

namespace fs = std::filesystem;

// One row: column name -> text. The order of the columns in a file is the
// column list given to the writer (or the header read), never the map's.
// Columns are found by any string-like key.
using LinhaCsv = std::map<std::string, std::string, std::less<>>;

struct TabelaCsv {
    std::vector<std::string> cabecalho;  // the first row, cell by cell
    std::vector<LinhaCsv> linhas;
};

// The bytes of a CSV file: BOM, header row of `colunas`, one row per map. A
// column a row lacks is written empty; keys outside `colunas` are dropped.
// Invalid UTF-8 in a value is written as U+FFFD, so the reader below always
// reads back what was written.
std::string formatar_csv(const std::vector<std::string>& colunas, const std::vector<LinhaCsv>& linhas);

// Writes formatar_csv(...) to `caminho` through a temporary file in the same
// folder renamed over it: a crash leaves the old file or the new one, never
// half of one. Fails with std::runtime_error ("[Errno N] ...: 'path'").
void gravar_csv(const fs::path& caminho, const std::vector<std::string>& colunas, const std::vector<LinhaCsv>& linhas);

// Reads CSV text (already decoded; a leading BOM is dropped). Quoted values may
// hold ";", doubled quotes and line breaks; rows end at CR LF, LF or CR.
// - The first row is the header; an empty text gives an empty table.
// - A row with fewer cells than the header lacks the remaining columns in its
//   map (missing, not empty); cells beyond the header are dropped.
// - When two header cells have the same name, the first one's cell is kept.
// - Empty lines between rows are skipped.
// - Lenient where spreadsheets are: a quote inside a bare value is literal,
//   text after a closing quote is appended, and an unterminated quote runs to
//   the end of the text.
TabelaCsv interpretar_csv(std::string_view texto);

// Reads a CSV file, with or without BOM. Fails with std::runtime_error when
// the file cannot be read, and with ErroDecodificacao (base/arquivos.h),
// naming the path and the first bad line, when it is not valid UTF-8.
TabelaCsv ler_csv(const fs::path& caminho);

}  // namespace certidoes::base
