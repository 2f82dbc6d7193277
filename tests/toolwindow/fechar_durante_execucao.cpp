// Test program: opens the marriage tool as the program does, starts a run on
// the photo folder given first, and closes the window as soon as the file
// given second exists (the test's server creates it while it holds a call).
// Exit status: whatever the tool's end gives; 3 when the tool returned with the
// run still in flight, 4 when a dialog other than the question on closing
// (answered yes) was about to be shown.

#include "app/entrada.h"
#include "gui/apresentador.h"
#include "toolwindow/janela_ferramenta.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <iostream>

namespace {

using namespace certidoes;

// No dialog is expected but the question on closing during the run, answered
// yes: a refused Start would otherwise wait for a click.
class SemDialogos final : public gui::Apresentador {
  public:
    void mostrar(gui::TipoDialogo, const std::string& titulo, const std::string& texto, QWidget*) override {
        std::cerr << "dialogo inesperado: " << titulo << ": " << texto << std::endl;
        std::_Exit(4);
    }
    bool perguntar(const std::string& titulo, const std::string& texto, QWidget*) override {
        if (titulo == toolwindow::TITULO_FECHAR && texto == toolwindow::TEXTO_FECHAR) return true;
        std::cerr << "pergunta inesperada: " << titulo << ": " << texto << std::endl;
        std::_Exit(4);
    }
};

toolwindow::JanelaFerramenta* janela_aberta() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* j = qobject_cast<toolwindow::JanelaFerramenta*>(w)) return j;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "uso: fechar_durante_execucao <pasta_fotos> <arquivo_sinal>\n";
        return 2;
    }
    QApplication app(argc, argv);
    SemDialogos dialogos;
    gui::definir_apresentador(&dialogos);
    const QString pasta = QString::fromLocal8Bit(argv[1]);
    const QString sinal = QString::fromLocal8Bit(argv[2]);

    QTimer vigia;
    vigia.setInterval(10);
    QObject::connect(&vigia, &QTimer::timeout, [&] {
        toolwindow::JanelaFerramenta* janela = janela_aberta();
        if (!janela) return;
        if (!janela->rodando()) {
            janela->findChild<QLineEdit*>("pasta")->setText(pasta);
            janela->findChild<QLineEdit*>("folha")->setText("1");
            janela->findChild<QPushButton*>("iniciar")->click();
        } else if (QFileInfo::exists(sinal)) {
            vigia.stop();
            janela->close();
        }
    });
    vigia.start();

    app::abrir_app_interno("casamento", toolwindow::iniciar_interface);
    std::cout << "iniciar_interface retornou com a execucao em andamento" << std::endl;
    return 3;
}
