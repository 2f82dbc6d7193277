#include "app/entrada.h"

#include "base/texto.h"
#include "menu/catalogo.h"
#include "shell/logs.h"
#include "shell/pastas.h"
#include "versao.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>
#include <stdexcept>

namespace certidoes::app {

namespace {

constexpr char AJUDA[] =
    "Uso: certidoes\n"
    "     certidoes --app casamento|nascimento|obito\n"
    "     certidoes --revisar PASTA --tipo casamento|nascimento|obito\n"
    "     certidoes --treinamento\n"
    "     certidoes --help | --version\n"
    "\n"
    "Sem argumentos, abre a Central de Certidões. --app abre direto uma ferramenta, sem a Central;\n"
    "--revisar abre a janela de revisão do livro da PASTA; --treinamento abre o modo de treinamento\n"
    "(o livro de exemplo com respostas de exemplo, sem a chave e sem enviar nada ao serviço; precisa\n"
    "do pacote certidoes-treinamento). Todas precisam de uma sessão gráfica; para rodar sem janela,\n"
    "use certidoes-lote.\n"
    "\n"
    "  --help     mostra esta ajuda e sai\n"
    "  --version  mostra a versão e sai\n"
    "\n"
    "Configurações: /etc/certidoes/.env (do cartório; exemplo comentado em\n"
    "/etc/certidoes/certidoes.env.exemplo) e ~/.config/certidoes/.env (do usuário; a janela\n"
    "Configurações… grava neste). Registros em ~/.local/state/certidoes.\n"
    "Guia do cartório: /usr/share/doc/certidoes/guia/index.html (botão Ajuda da Central).\n";

}  // namespace

std::optional<std::string> texto_sem_janela(const std::vector<std::string>& argumentos) {
    if (argumentos.size() != 1) return std::nullopt;
    if (argumentos[0] == "--version") return fmt::format("certidoes {}\n", VERSAO);
    if (argumentos[0] == "--help" || argumentos[0] == "-h") return std::string(AJUDA);
    return std::nullopt;
}

bool sessao_grafica() {
    for (const char* variavel : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(variavel); v && *v) return true;
    return false;
}

std::string linha_de_comando(const std::vector<std::string>& argumentos) {
    std::string r = "certidoes";
    for (const auto& a : argumentos)
        r += " " + a;
    return r;
}

std::optional<std::string> app_da_linha_de_comando(const std::vector<std::string>& argumentos) {
    if (argumentos.size() >= 2 && argumentos[0] == "--app") return argumentos[1];
    return std::nullopt;
}

bool treinamento_da_linha_de_comando(const std::vector<std::string>& argumentos) {
    return !argumentos.empty() && argumentos[0] == "--treinamento";
}

void abrir_app_interno(std::string_view chave, const IniciarInterface& iniciar) {
    const std::string normalizada = base::minusculas(base::aparar(chave));
    if (!shell::e_codigo_conhecido(normalizada))
        throw std::runtime_error(fmt::format("Programa interno desconhecido: {}", normalizada));
    shell::diag::configurar(normalizada);
    iniciar(shell::perfil_por_codigo(normalizada));
}

int executar_programa(const std::vector<std::string>& argumentos, const IniciarInterface& iniciar,
                      const ExecutarLancador& lancador, std::ostream& erros, const ExecutarTreinamento& treinar) {
    if (treinar && treinamento_da_linha_de_comando(argumentos)) {
        // Like a direct start of a tool: not written to the daily log.
        try {
            treinar();
            return 0;
        } catch (const std::exception& e) {
            erros << e.what() << '\n';
            return 1;
        }
    }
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
        if (escolhido == menu::APP_TREINAMENTO && treinar)
            treinar();
        else
            abrir_app_interno(escolhido, iniciar);
    } catch (const std::exception& e) {
        shell::write_log(escolhido, "SISTEMA", fmt::format("Falha ao abrir módulo: {}", e.what()));
        erros << "Falha ao abrir módulo: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace certidoes::app
