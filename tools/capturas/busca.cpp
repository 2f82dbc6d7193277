// Screenshots of the search window (offscreen) for ./run capturas, over an
// archive of the sample book after a whole run and a copy of it on a share
// that is no longer mounted: results with a selected record (at the usual
// size and at 1024 × 768), a book that is not there, an index not built yet,
// and an archive without folders.

// libvips brings glib, which names a member "signals": it comes before Qt.
#include <vips/vips8>

#include "busca/indexacao.h"
#include "busca/janela_busca.h"
#include "comum.h"
#include "gui/apresentador.h"
#include "livro_demo.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using namespace certidoes;

// No dialog opens while the screenshots are taken.
class SemDialogos final : public gui::Apresentador {
  public:
    void mostrar(gui::TipoDialogo, const std::string&, const std::string& texto, QWidget*) override {
        std::cerr << "capturas_busca: " << texto << "\n";
    }
};

bool ociosa(const busca::JanelaBusca& j) {
    const bool ok = QTest::qWaitFor([&] { return !j.ocupada(); }, 30000);
    if (!ok) std::cerr << "capturas_busca: a busca não terminou\n";
    return ok;
}

// Types `texto`, waits for the results and, with `linha`, for that result's page.
bool buscar(busca::JanelaBusca& j, const QString& texto, int linha = -1) {
    QTest::keyClicks(j.findChild<QLineEdit*>("campo"), texto);
    if (!ociosa(j)) return false;
    if (linha < 0) return true;
    bool exibida = false;
    const auto c = QObject::connect(&j, &busca::JanelaBusca::certidao_exibida, &j, [&] { exibida = true; });
    j.selecionar(linha);
    const bool ok = QTest::qWaitFor([&] { return exibida; }, 30000);
    QObject::disconnect(c);
    if (!ok) std::cerr << "capturas_busca: a certidão escolhida não apareceu\n";
    QTest::qWait(100);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const auto saida = capturas::pasta_de_saida(argc, argv);
    if (!saida) return 2;
    QApplication app(argc, argv);
    if (VIPS_INIT(argv[0]) != 0) return 1;
    SemDialogos dialogos;
    gui::definir_apresentador(&dialogos);
    const QTemporaryDir temporaria;
    const fs::path raiz = temporaria.filePath(QStringLiteral("acervo")).toStdString();
    const fs::path livro = raiz / "Casamentos 31";
    const capturas::ProgramasDemo programas{QStringLiteral(GERADOR_DEMO), QStringLiteral(SIMULADOR),
                                            QStringLiteral(LOTE), QStringLiteral(CENARIO_DEMO)};
    if (!capturas::preparar_livro(programas, QString::fromStdString(livro.string()))) return 1;
    // A copy on a share: indexed, then unplugged.
    const fs::path rede = raiz / "Casamentos 31 (rede)";
    fs::copy(livro, rede, fs::copy_options::recursive);
    const fs::path indice = temporaria.filePath(QStringLiteral("dados/acervo.sqlite")).toStdString();
    ::setenv("CERTIDOES_ACERVO", raiz.c_str(), 1);
    busca::OpcoesIndexacao o;
    o.indice = indice;
    busca::indexar({raiz}, o);
    fs::remove_all(rede);
    busca::indexar({raiz}, o);

    bool ok = true;
    {
        // A name as it is heard; the record over two pages selected.
        busca::JanelaBusca janela(indice);
        janela.resize(1360, 860);
        janela.show();
        ok = ociosa(janela) && buscar(janela, QStringLiteral("aparecida"), 0) && ok;
        ok = capturas::gravar(janela, *saida, QStringLiteral("busca_resultados.png")) && ok;
        // The smallest screen an office may have.
        janela.resize(1024, 768);
        QTest::qWait(300);
        ok = capturas::gravar(janela, *saida, QStringLiteral("busca_1024x768.png")) && ok;
        janela.selecionar(2);
        QTest::qWait(200);
        ok = capturas::gravar(janela, *saida, QStringLiteral("busca_livro_indisponivel.png")) && ok;
    }
    {
        // No index yet: the window says so and offers to build it.
        busca::JanelaBusca janela(indice.parent_path() / "outro.sqlite");
        janela.resize(1024, 768);
        janela.show();
        ok = ociosa(janela) && capturas::gravar(janela, *saida, QStringLiteral("busca_sem_indice.png")) && ok;
    }
    {
        // No archive folders in the settings: where to set them.
        ::unsetenv("CERTIDOES_ACERVO");
        busca::JanelaBusca janela(indice.parent_path() / "outro.sqlite");
        janela.resize(1024, 768);
        janela.show();
        ok = ociosa(janela) && capturas::gravar(janela, *saida, QStringLiteral("busca_sem_acervo.png")) && ok;
    }
    gui::definir_apresentador(nullptr);
    return ok ? 0 : 1;
}
