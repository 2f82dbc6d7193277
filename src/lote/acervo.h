#pragma once

// The archive index from the batch runner's command line:
//   certidoes-lote --indexar [RAIZ...]
//   certidoes-lote --buscar "texto" [--tipo T] [--ano A|A-B] [--livro N] [--termo N] [--limite N]

#include "busca/busca.h"
#include "lote/lote.h"

#include <atomic>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace certidoes::lote {

// --indexar: a folder of the archive was not found (its books are kept as
// unavailable); --buscar: nothing was found.
inline constexpr int SAIDA_ACERVO_RESSALVA = 3;
inline constexpr std::size_t LIMITE_PADRAO_BUSCA = 50;

extern const char* const AJUDA_ACERVO;

struct OpcoesAcervo {
    bool indexar = false;             // else --buscar
    std::vector<std::string> raizes;  // --indexar: given folders; empty: CERTIDOES_ACERVO's
    std::string texto;                // --buscar
    busca::Filtros filtros;
    std::size_t limite = LIMITE_PADRAO_BUSCA;
};

// Whether the command line asks for --indexar or --buscar.
bool e_comando_acervo(const std::vector<std::string>& argumentos);

// The options of such a command line, or the error text.
std::variant<OpcoesAcervo, std::string> interpretar_acervo(const std::vector<std::string>& argumentos);

// One result as a line of tab-separated fields: quality ("filtro" without a
// name), type, names (" / " between columns), date, book, sheet, record
// number, book folder, record file (relative to the book folder). Tabs and
// line breaks inside a value become blanks.
std::string linha_de_resultado(const busca::Resultado& r);

// Runs the command: progress and messages on the console's standard error,
// results (or the indexing summary) on `saida`. Answers the exit status.
int executar_acervo(const OpcoesAcervo& opcoes, Console& console, std::ostream& saida, std::atomic<bool>& parar);

}  // namespace certidoes::lote
