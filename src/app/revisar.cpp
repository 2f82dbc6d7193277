/*
 * Turns a --revisar command line into a request and then runs it. Parsing touches no file and
 * throws on bad usage; running checks the folder before it calls the window callback.
 */
#include "app/revisar.h"

#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>

#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace certidoes::app {

std::optional<PedidoRevisao> revisao_da_linha_de_comando(const std::vector<std::string>& argumentos) {
    if (argumentos.empty() || argumentos[0] != "--revisar") return std::nullopt;
    PedidoRevisao p;
    for (std::size_t i = 1; i < argumentos.size(); ++i) {
        // As the last argument, --tipo has no value and ends in the throw below. A repeated --tipo
        // replaces the earlier one, while a second folder is refused.
        if (argumentos[i] == "--tipo" && i + 1 < argumentos.size()) {
            p.tipo = base::minusculas(base::aparar(argumentos[++i]));
        } else if (p.pasta.empty() && !argumentos[i].starts_with("--")) {
            p.pasta = argumentos[i];
        } else {
            throw std::invalid_argument(USO_REVISAR);
        }
    }
    if (p.pasta.empty() || p.tipo.empty()) throw std::invalid_argument(USO_REVISAR);
    if (!shell::e_codigo_conhecido(p.tipo))
        throw std::invalid_argument(fmt::format("Tipo de livro desconhecido: {}\n{}", p.tipo, USO_REVISAR));
    return p;
}

int executar_revisao(const PedidoRevisao& pedido, const AbrirRevisao& abrir, std::ostream& erros) {
    std::error_code ec;
    // With an error_code, a path that cannot be examined does not throw and counts as not being a
    // folder.
    if (!std::filesystem::is_directory(pedido.pasta, ec)) {
        erros << fmt::format("A pasta {} não existe ou não é uma pasta.", pedido.pasta) << '\n';
        return 1;
    }
    shell::diag::configurar(pedido.tipo);
    return abrir(shell::perfil_por_codigo(pedido.tipo), pedido.pasta);
}

}  // namespace certidoes::app
