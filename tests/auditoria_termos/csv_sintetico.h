#pragma once

// A synthetic stage-2 CSV of a marriage book, as large as asked, with what a
// real one holds now and then: gaps in the record numbers, error rows, empty
// fields, a wedding year far from its neighbours, accented names and quoted
// cells (a ";", doubled quotes, a CR LF inside). The same rows every time, so
// the audit's tests and its benchmark read the same files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace certidoes::teste {

struct CsvSintetico {
    std::size_t linhas = 0;     // rows below the header
    std::size_t ausentes = 0;   // numbers skipped (gaps), none of them set apart
    std::size_t separados = 0;  // skipped numbers whose record file is in arquivos_N
    std::size_t erros = 0;      // error rows
    std::uintmax_t bytes = 0;   // size of the file
};

// Writes the CSV at `caminho` (column Termo). With `arquivos_n`, some of the
// skipped numbers get a set-apart record file there.
CsvSintetico gravar_csv_sintetico(const std::filesystem::path& caminho, std::size_t linhas,
                                  const std::filesystem::path& arquivos_n = {});

}  // namespace certidoes::teste
