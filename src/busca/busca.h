#pragma once

// Searching the archive index by name, the way names were written. A typed
// name matches a record when every typed word matches one of the record's
// name words (nomes.h: exact, accent-free, phonetic, prefix). Results are
// ranked by their weakest word's quality, then by how many typed words
// matched within one name column (one person), then by the sum of the words'
// qualities, then by book folder and record number. Filters (type, years of
// any date column, book, record number) narrow them, with or without a name.

#include "busca/nomes.h"
#include "busca/registro.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::busca {

namespace fs = std::filesystem;

class Banco;

struct Filtros {
    std::string tipo;                    // a type code; empty: any type
    std::optional<int> ano_de, ano_ate;  // a range of years that some date column falls in
    std::string livro;                   // book number (chave_de_numero); empty: any
    std::string termo;                   // record number (chave_de_numero); empty: any
    bool vazio() const { return tipo.empty() && !ano_de && livro.empty() && termo.empty(); }
};

// "1934" or "1930-1940" (blanks allowed around the dash) as a range of years;
// none when it is neither, or the range runs backwards.
std::optional<std::pair<int, int>> ler_anos(std::string_view texto);

struct Resultado {
    std::optional<Qualidade> qualidade;  // none: found by the filters alone, no name typed
    std::size_t palavras_no_mesmo_nome = 0;
    CertidaoDoAcervo certidao;
    bool disponivel = true;  // false: the book folder was not found at the last indexing
};

struct RespostaBusca {
    std::vector<Resultado> resultados;
    bool ha_mais = false;  // more records matched than were ranked or returned: refine the search
};

// A read-only connection to the index, for as many searches as one likes
// (one thread at a time).
class BuscaAcervo {
  public:
    // Opens the index (empty: caminho_indice_padrao()). Fails with
    // ErroIndiceIndisponivel when it is missing, damaged or of another format.
    explicit BuscaAcervo(const fs::path& indice = {});
    ~BuscaAcervo();
    BuscaAcervo(const BuscaAcervo&) = delete;
    BuscaAcervo& operator=(const BuscaAcervo&) = delete;

    // The best `limite` results for the typed text and filters. A text without
    // name words lists the records the filters select in book and record
    // order; with neither, nothing. Fails with ErroIndiceIndisponivel when the
    // index turns out damaged, and with std::runtime_error when it stays
    // locked past the busy timeout.
    RespostaBusca buscar(std::string_view texto, const Filtros& filtros, std::size_t limite);

  private:
    std::unique_ptr<Banco> banco_;
};

}  // namespace certidoes::busca
