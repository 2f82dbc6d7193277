// capturas_treinamento PASTA: the training mode (PNG) into PASTA: the launcher
// offering it, and the marriage window of a training session with its banner,
// before and after the sample book's run against the training stand-in.

#include "app/treinamento.h"
#include "comum.h"
#include "gui/apresentador.h"
#include "menu/janela_central.h"
#include "shell/pastas.h"
#include "toolwindow/janela_ferramenta.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStyleFactory>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using namespace certidoes;

// The ending dialog is not waited on.
class Gravador final : public gui::Apresentador {
  public:
    void mostrar(gui::TipoDialogo, const std::string&, const std::string&, QWidget*) override { fim = true; }
    bool fim = false;
};

// The package certidoes-treinamento's layout under `prefixo`, with this
// build's stand-in and a fresh sample book.
bool instalar_treinamento(const fs::path& prefixo) {
    const fs::path livro = prefixo / "share" / "certidoes-treinamento" / "livro";
    fs::create_directories(prefixo / "libexec" / "certidoes-treinamento");
    fs::create_directories(prefixo / "share" / "certidoes");
    fs::create_directories(livro);
    fs::copy_file(SIMULADOR, prefixo / "libexec" / "certidoes-treinamento" / "simulador");
    fs::copy_file(CENARIO_DEMO, prefixo / "share" / "certidoes-treinamento" / "cenario.json");
    const std::string gerar = std::string(GERADOR_DEMO) + " '" + livro.string() + "' >/dev/null";
    if (std::system(gerar.c_str()) != 0) {
        std::cerr << "capturas_treinamento: o livro de exemplo não foi gerado\n";
        return false;
    }
    shell::definir_pasta_recursos(prefixo / "share" / "certidoes");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto saida = capturas::pasta_de_saida(argc, argv);
    if (!saida) return 2;
    // Absolute: a training session moves the working folder into itself.
    const QDir pasta(saida->absolutePath());
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const fs::path raiz = fs::temp_directory_path() / ("capturas_treinamento_" + std::to_string(getpid()));
    fs::create_directories(raiz / "programa");
    shell::definir_base_dir(raiz / "programa");
    bool ok = false;
    try {
        ok = instalar_treinamento(raiz / "usr");
    } catch (const std::exception& e) {
        std::cerr << "capturas_treinamento: " << e.what() << "\n";
    }
    if (ok) {
        menu::CentralCertidoes central;
        central.move_selection(-1);  // the training card, the last one
        ok = capturas::gravar(central, pasta, "central_treinamento.png");
    }
    if (ok) try {
            Gravador gravador;
            gui::definir_apresentador(&gravador);
            // A home folder of its own, so the banner reads as a clerk's (~/certidoes-treinamento/...).
            ::setenv("HOME", (raiz / "casa").c_str(), 1);
            app::SessaoTreinamento sessao(*menu::treinamento_instalado());
            const auto janela = sessao.abrir_janela();
            ok = capturas::gravar(*janela, pasta, "treinamento_ferramenta.png");
            janela->findChild<QPushButton*>("iniciar")->click();
            QElapsedTimer relogio;
            relogio.start();
            while (!(gravador.fim && !janela->rodando()) && relogio.elapsed() < 120000)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != janela.get() && w->isVisible()) w->close();  // the audit's window
            ok = gravador.fim && capturas::gravar(*janela, pasta, "treinamento_ferramenta_fim.png") && ok;
            gui::definir_apresentador(nullptr);
        } catch (const std::exception& e) {
            std::cerr << "capturas_treinamento: " << e.what() << "\n";
            ok = false;
        }
    std::error_code ec;
    fs::remove_all(raiz, ec);
    return ok ? 0 : 1;
}
