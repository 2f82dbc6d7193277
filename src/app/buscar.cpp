#include "app/buscar.h"

#include <exception>
#include <ostream>
#include <stdexcept>

namespace certidoes::app {

std::optional<std::string> busca_da_linha_de_comando(const std::vector<std::string>& argumentos) {
    if (argumentos.empty() || argumentos[0] != "--buscar") return std::nullopt;
    if (argumentos.size() > 2 || (argumentos.size() == 2 && argumentos[1].starts_with("--")))
        throw std::invalid_argument(USO_BUSCAR);
    return argumentos.size() == 2 ? argumentos[1] : std::string();
}

std::optional<int> executar_busca(const std::vector<std::string>& argumentos, const AbrirBusca& abrir,
                                  std::ostream& erros) {
    std::optional<std::string> texto;
    try {
        texto = busca_da_linha_de_comando(argumentos);
    } catch (const std::invalid_argument& e) {
        erros << e.what() << '\n';
        return 2;
    }
    if (!texto) return std::nullopt;
    try {
        return abrir(*texto);
    } catch (const std::exception& e) {
        erros << e.what() << '\n';
        return 1;
    }
}

}  // namespace certidoes::app
