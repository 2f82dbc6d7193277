#pragma once

// The program's search command line: certidoes --buscar [TEXTO] opens the
// search window over the archive, its field starting with TEXTO.

#include <optional>
#include <string>
#include <vector>

namespace certidoes::app {

inline constexpr char USO_BUSCAR[] = "uso: certidoes --buscar [TEXTO]";

// Nothing when the command line does not begin with --buscar; otherwise the
// text the field starts with (empty without one). Fails with
// std::invalid_argument (USO_BUSCAR) for an option or a second text after it.
std::optional<std::string> busca_da_linha_de_comando(const std::vector<std::string>& argumentos);

}  // namespace certidoes::app
