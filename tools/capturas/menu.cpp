// capturas_menu PASTA: screenshots of the launcher (PNG) into PASTA.

#include "comum.h"
#include "gui/apresentador.h"
#include "menu/janela_central.h"
#include "shell/pastas.h"

#include <QApplication>
#include <QDialog>
#include <QStyleFactory>

#include <unistd.h>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace certidoes;

QDir pasta_saida;
bool tudo_gravado = true;

void salvar(QWidget& w, const char* nome) {
    tudo_gravado = capturas::gravar(w, pasta_saida, nome) && tudo_gravado;
}

// Grabs the launcher's own dialogs instead of waiting for a click on OK.
class Fotografo final : public gui::Apresentador {
  public:
    void mostrar(gui::TipoDialogo, const std::string&, const std::string&, QWidget*) override {}
    void exibir(QDialog& dialogo, gui::TipoDialogo, const std::string&, const std::string&) override {
        salvar(dialogo, "central_dialogo_erro.png");
        dialogo.close();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto pasta = capturas::pasta_de_saida(argc, argv);
    if (!pasta) return 2;
    pasta_saida = *pasta;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // A program folder of its own: the daily log of the clicks below lands there, not beside the binary.
    const fs::path programa = fs::temp_directory_path() / ("capturas_menu_" + std::to_string(getpid()));
    fs::create_directories(programa);
    shell::definir_base_dir(programa);

    {
        menu::CentralCertidoes janela;
        janela._exibir_informativos({
            {"Nova versão disponível", "A versão 2.4 traz a extração de certidões de óbito com averbações."},
            {"Manutenção programada", "O serviço ficará indisponível no sábado, das 22h às 23h."},
            {"Dica", "Use as setas para escolher um programa e Enter para abrir."},
        });
        janela.move_selection(+1);
        janela.move_selection(+1);
        salvar(janela, "central_informativos.png");
        // The smallest window: texts wrap, the content scrolls.
        janela.resize(janela.minimumSize());
        salvar(janela, "central_minima.png");
        // A wide one: the panel's texts still wrap at their own width.
        janela.resize(1000, 720);
        salvar(janela, "central_larga.png");
    }
    {
        menu::OpcoesCentral opcoes;
        opcoes.catalogo[0]["programas"].push_back(
            {{"nome", "Leitor de Índices"}, {"arquivo", "indices/leitor.exe"}, {"icone", "📚"}});
        menu::CentralCertidoes janela(opcoes);
        salvar(janela, "central_indisponivel.png");
        {
            // An invalid catalogue: its error text instead of the cards.
            menu::CentralCertidoes e(menu::OpcoesCentral{.catalogo = nlohmann::json::object()});
            salvar(e, "central_erro.png");
        }

        Fotografo fotografo;
        gui::definir_apresentador(&fotografo);
        janela.move_selection(-1);
        janela.activate_selected();
        gui::definir_apresentador(nullptr);
    }
    std::error_code ec;
    fs::remove_all(programa, ec);
    return tudo_gravado ? 0 : 1;
}
