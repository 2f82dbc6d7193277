#pragma once

// The CSV the audit reads, streamed once: rows as views over one buffer,
// columns by their index in the header, UTF-8 checked in bulk as the file is
// read. Same reading rules as base::LeitorCsv (";" between cells, double-quote
// quoting with line breaks and doubled quotes inside, a BOM dropped, empty
// lines skipped, a short row lacking its last columns) and the same failures,
// whose messages name the line of the file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::auditoria_termos {

// Index of a column in the header; none for a column the header lacks.
using Coluna = std::optional<std::size_t>;

// One data row: its cells as views, valid only while the row is visited.
struct Linha {
    std::span<const std::string_view> celulas;

    // The cell of a column, or nullptr when the header or the row lacks it.
    const std::string_view* celula(Coluna coluna) const {
        return coluna && *coluna < celulas.size() ? &celulas[*coluna] : nullptr;
    }
};

// Where a CSV's bytes come from: a file or a text (fonte_csv.cpp).
struct OrigemCsv;

class FonteCsv {
  public:
    // No CSV: no header, no rows.
    FonteCsv();
    // Opens the file and reads its header (empty for an empty file). Fails with
    // std::runtime_error when it cannot be read or is not a regular file, and
    // like percorrer() when its first row is broken.
    explicit FonteCsv(std::filesystem::path arquivo);
    // A CSV text in memory, read by the same rules.
    static FonteCsv de_texto(std::string texto);
    ~FonteCsv();
    FonteCsv(FonteCsv&&) noexcept;
    FonteCsv& operator=(FonteCsv&&) noexcept;

    const std::vector<std::string>& cabecalho() const { return cabecalho_; }
    // The first header cell with this exact name (a row's cell under a repeated
    // name is the first one's).
    Coluna coluna(std::string_view nome) const;

    // Visits every data row in file order (the first visit goes on from the
    // header read, reading the file once). Fails with base::ErroDecodificacao
    // at the first line that is not UTF-8, with base::ErroCsvMalformado where
    // a quote never closes or text follows a closing quote (each message
    // naming the line and the file), or std::runtime_error when reading fails;
    // the rows before stand as visited.
    void percorrer(const std::function<void(const Linha&)>& visitar);

    // Visits again the data rows numbered in `linhas` (ascending; 0 is the
    // first), with their numbers, reading only around each of them: the last
    // percorrer() noted where every MARCA_LINHAS-th row starts. Rows the file
    // no longer has are not visited. Fails like percorrer().
    void revisitar(const std::vector<std::size_t>& linhas,
                   const std::function<void(std::size_t, const Linha&)>& visitar);

    static constexpr std::size_t MARCA_LINHAS = 1024;

  private:
    class Leitor;
    void ler_cabecalho();

    std::shared_ptr<const OrigemCsv> origem_;
    std::unique_ptr<Leitor> leitor_;  // the header's reader, until the first visit takes it
    std::vector<std::string> cabecalho_;
    std::vector<std::uint64_t> marcas_;  // where rows 0, MARCA_LINHAS, 2 * MARCA_LINHAS... start
};

}  // namespace certidoes::auditoria_termos
