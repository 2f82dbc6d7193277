#include "app/buscar.h"

#include <stdexcept>

namespace certidoes::app {

std::optional<std::string> busca_da_linha_de_comando(const std::vector<std::string>& argumentos) {
    if (argumentos.empty() || argumentos[0] != "--buscar") return std::nullopt;
    if (argumentos.size() > 2 || (argumentos.size() == 2 && argumentos[1].starts_with("--")))
        throw std::invalid_argument(USO_BUSCAR);
    return argumentos.size() == 2 ? argumentos[1] : std::string();
}

}  // namespace certidoes::app
