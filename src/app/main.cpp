// The desktop program: the launcher, or one tool with --app <tool>.

#include "app/entrada.h"
#include "app/identidade.h"
#include "app/revisar.h"
#include "app/treinamento.h"
#include "base/relogio.h"
#include "configuracoes/janela_configuracoes.h"
#include "gui/apresentador.h"
#include "gui/traducoes.h"
#include "menu/informativos.h"
#include "menu/janela_central.h"
#include "revisao/janela_revisao.h"
#include "shell/configuracao.h"
#include "shell/logs.h"
#include "shell/nota_falha.h"
#include "toolwindow/janela_ferramenta.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

int main(int argc, char** argv) {
    using namespace certidoes::app;
    namespace shell = certidoes::shell;
    // Copied before Qt takes its own options out of argv.
    const std::vector<std::string> argumentos(argv + 1, argv + argc);
    // Answered with or without a display: no window, no Qt.
    if (const auto texto = texto_sem_janela(argumentos)) {
        std::cout << *texto;
        return 0;
    }
    shell::usar_proxy_das_configuracoes();  // HTTPS_PROXY and NO_PROXY of the settings
    shell::podar_logs(certidoes::base::agora());
    const std::optional<std::filesystem::path> falha_anterior = shell::nota_de_falha_pendente();
    if (falha_anterior) std::cerr << shell::aviso_de_falha_anterior(*falha_anterior) << '\n';

    // Made on first use, so that a command line that opens no window needs no display.
    std::optional<QApplication> app;
    const auto garantir_app = [&](const std::optional<std::string>& ferramenta) {
        if (!app) {
            if (!sessao_grafica()) throw std::runtime_error(SEM_SESSAO_GRAFICA);
            app.emplace(argc, argv);
            dar_classe_a_cada_janela();  // each window's WM_CLASS on X11 names the tool it belongs to
            // From here on a crash leaves a note (Qt's own refusal to start is no crash).
            shell::instalar_nota_de_falha(linha_de_comando(argumentos));
            certidoes::gui::carregar_traducoes_qt();  // Qt's own buttons and choosers in Portuguese
            if (falha_anterior)
                certidoes::gui::apresentador().mostrar(certidoes::base::TipoDialogo::aviso, "Última execução",
                                                       shell::aviso_de_falha_anterior(*falha_anterior), nullptr);
        }
        apresentar_ao_desktop(ferramenta);
    };

    const IniciarInterface iniciar = [&](const certidoes::shell::PerfilCertidao& perfil) {
        garantir_app(perfil.PROGRAMA_CODIGO);
        certidoes::toolwindow::iniciar_interface(perfil);
    };
    const ExecutarLancador lancador = [&] {
        garantir_app(std::nullopt);
        return certidoes::menu::executar_central();
    };
    // certidoes --treinamento, or the launcher's training card.
    const ExecutarTreinamento treinar = [&] {
        abrir_treinamento([&] { garantir_app(std::string(TIPO_TREINAMENTO)); });
    };
    // certidoes --revisar <pasta> --tipo <tipo>: the review window alone.
    std::optional<PedidoRevisao> revisao;
    try {
        revisao = revisao_da_linha_de_comando(argumentos);
    } catch (const std::invalid_argument& e) {
        std::cerr << e.what() << '\n';
        return 2;
    }
    if (revisao) try {
            return executar_revisao(
                *revisao,
                [&](const certidoes::shell::PerfilCertidao& perfil, const std::string& pasta) {
                    garantir_app(std::nullopt);
                    return certidoes::revisao::executar_janela_revisao(perfil, pasta);
                },
                std::cerr);
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            return 1;
        }

    const int rc = executar_programa(argumentos, iniciar, lancador, std::cerr, treinar);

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
