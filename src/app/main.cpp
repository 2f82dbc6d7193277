// The desktop program: the launcher, or one tool with --app <tool>.

#include "app/entrada.h"
#include "app/identidade.h"
#include "app/revisar.h"
#include "configuracoes/janela_configuracoes.h"
#include "gui/traducoes.h"
#include "menu/informativos.h"
#include "menu/janela_central.h"
#include "revisao/janela_revisao.h"
#include "shell/configuracao.h"
#include "toolwindow/janela_ferramenta.h"
#include "versao.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

int main(int argc, char** argv) {
    using namespace certidoes::app;
    // Copied before Qt takes its own options out of argv.
    const std::vector<std::string> argumentos(argv + 1, argv + argc);
    if (argumentos.size() == 1 && argumentos[0] == "--version") {
        std::cout << "certidoes " << certidoes::VERSAO << "\n";
        return 0;
    }

    certidoes::shell::usar_proxy_das_configuracoes();  // HTTPS_PROXY and NO_PROXY of the settings

    // Made on first use, so that a command line that opens no window needs no display.
    std::optional<QApplication> app;
    const auto garantir_app = [&] {
        if (app) return;
        app.emplace(argc, argv);
        certidoes::gui::carregar_traducoes_qt();  // Qt's own buttons and choosers in Portuguese
        apresentar_ao_desktop(app_da_linha_de_comando(argumentos));
    };

    const IniciarInterface iniciar = [&](const certidoes::shell::PerfilCertidao& perfil) {
        garantir_app();
        certidoes::toolwindow::iniciar_interface(perfil);
    };
    const ExecutarLancador lancador = [&] {
        garantir_app();
        return certidoes::menu::executar_central();
    };
    // certidoes --revisar <pasta> --tipo <tipo>: the review window alone.
    std::optional<PedidoRevisao> revisao;
    try {
        revisao = revisao_da_linha_de_comando(argumentos);
    } catch (const std::invalid_argument& e) {
        std::cerr << e.what() << '\n';
        return 2;
    }
    if (revisao)
        return executar_revisao(
            *revisao,
            [&](const certidoes::shell::PerfilCertidao& perfil, const std::string& pasta) {
                garantir_app();
                return certidoes::revisao::executar_janela_revisao(perfil, pasta);
            },
            std::cerr);

    const int rc = executar_programa(argumentos, iniciar, lancador, std::cerr);

    // An announcements fetch or a key check still waiting on the network does not hold up the end of the
    // program; leaving through exit() would tear down the libraries it is still inside.
    if (!certidoes::menu::buscas_encerradas() || !certidoes::configuracoes::testes_encerrados()) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
