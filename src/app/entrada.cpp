#include "app/entrada.h"

#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <fmt/format.h>

#include <ostream>
#include <stdexcept>

namespace certidoes::app {

std::optional<std::string> app_da_linha_de_comando(const std::vector<std::string>& argumentos) {
    if (argumentos.size() >= 2 && argumentos[0] == "--app") return argumentos[1];
    return std::nullopt;
}

void abrir_app_interno(std::string_view chave, const IniciarInterface& iniciar) {
    const std::string normalizada = base::minusculas(base::aparar(chave));
    if (!shell::e_codigo_conhecido(normalizada))
        throw std::runtime_error(fmt::format("Programa interno desconhecido: {}", normalizada));
    shell::diag::configurar(normalizada);
    iniciar(shell::perfil_por_codigo(normalizada));
}

int executar_programa(const std::vector<std::string>& argumentos, const IniciarInterface& iniciar,
                      const ExecutarLancador& lancador, std::ostream& erros) {
    if (const auto app = app_da_linha_de_comando(argumentos)) {
        // Failures of a direct start are not written to the daily log.
        try {
            abrir_app_interno(*app, iniciar);
            return 0;
        } catch (const std::exception& e) {
            erros << e.what() << '\n';
            return 1;
        }
    }

    std::string escolhido;
    try {
        escolhido = lancador();
    } catch (const std::exception& e) {
        shell::ensure_logs_dir();
        shell::write_log("CentralCertidoes", "SISTEMA", fmt::format("Falha fatal: {}", e.what()));
        erros << "Falha fatal: " << e.what() << '\n';
        return 1;
    }
    if (escolhido.empty()) return 0;

    try {
        abrir_app_interno(escolhido, iniciar);
    } catch (const std::exception& e) {
        shell::write_log(escolhido, "SISTEMA", fmt::format("Falha ao abrir módulo: {}", e.what()));
        erros << "Falha ao abrir módulo: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace certidoes::app
