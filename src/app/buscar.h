#pragma once

// The program's search command line: certidoes --buscar [TEXTO] opens the
// search window over the archive, its field starting with TEXTO.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace certidoes::app {

inline constexpr char USO_BUSCAR[] = "uso: certidoes --buscar [TEXTO]";

// Nothing when the command line does not begin with --buscar; otherwise the
// text the field starts with (empty without one). Fails with
// std::invalid_argument (USO_BUSCAR) for an option or a second text after it.
std::optional<std::string> busca_da_linha_de_comando(const std::vector<std::string>& argumentos);

// Runs the search window, its field starting with the text, until it is
// closed; answers its exit status.
using AbrirBusca = std::function<int(const std::string& texto)>;

// Nothing for a command line that is not --buscar; otherwise its exit status:
// `abrir`'s, 2 with the usage on `erros` for a wrong one, 1 with the failure's
// text on `erros` when `abrir` fails (no display, say).
std::optional<int> executar_busca(const std::vector<std::string>& argumentos, const AbrirBusca& abrir,
                                  std::ostream& erros);

}  // namespace certidoes::app
