#pragma once

// The program's review command line: certidoes --revisar <pasta> --tipo
// casamento|nascimento|obito opens the review window of that book folder.

#include "shell/perfis.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace certidoes::app {

inline constexpr char USO_REVISAR[] = "uso: certidoes --revisar <pasta> --tipo casamento|nascimento|obito";

struct PedidoRevisao {
    std::string pasta;
    std::string tipo;  // trimmed and lower-cased
    bool operator==(const PedidoRevisao&) const = default;
};

// Nothing when the command line does not begin with --revisar; otherwise the
// request. Fails with std::invalid_argument (USO_REVISAR, or the unknown
// type) when the folder or the type is missing or wrong.
std::optional<PedidoRevisao> revisao_da_linha_de_comando(const std::vector<std::string>& argumentos);

// Runs the review window of the request until it is closed; answers its exit status.
using AbrirRevisao = std::function<int(const shell::PerfilCertidao& perfil, const std::string& pasta)>;

// Checks the folder, sets up the diagnostic log of the type and calls
// `abrir`. A folder that does not exist ends with status 1 and its message on
// `erros`.
int executar_revisao(const PedidoRevisao& pedido, const AbrirRevisao& abrir, std::ostream& erros);

}  // namespace certidoes::app
