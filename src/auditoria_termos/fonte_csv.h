#pragma once

// The CSV the audit reads, as a source of rows.

#include "base/csv.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace certidoes::auditoria_termos {

// The rows of a CSV, visited in file order as often as a step needs: from a
// table in memory, or streamed from the file anew at each visit, so that the
// audit never holds more than one row of the file at a time.
class FonteCsv {
  public:
    FonteCsv(const base::TabelaCsv& tabela);  // NOLINT: implicit, the tests pass tables
    // Reads the header. Fails like base::LeitorCsv.
    explicit FonteCsv(std::filesystem::path arquivo);

    const std::vector<std::string>& cabecalho() const { return cabecalho_; }
    // Calls `visitar` with each data row, in file order. Fails like
    // base::LeitorCsv when the source is a file.
    void percorrer(const std::function<void(const base::LinhaCsv&)>& visitar) const;

  private:
    const base::TabelaCsv* tabela_ = nullptr;
    std::filesystem::path arquivo_;
    std::vector<std::string> cabecalho_;
};

}  // namespace certidoes::auditoria_termos
