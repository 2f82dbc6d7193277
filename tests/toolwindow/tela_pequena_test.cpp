// The tool window on a 1024 × 768 screen (the offscreen screen this test
// executable runs on): it opens within the screen's height, nothing in it is
// squashed, and the field grid scrolls instead.

#include "janela_ferramenta_teste.h"

#include <QCheckBox>
#include <QLayout>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>

// Fontconfig keeps its font caches to the end of the process: not our leak.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace certidoes::toolwindow::teste_janela {
namespace {

// What a desktop's title bar takes at the least.
constexpr int BARRA_DE_TITULO = 30;

QRect na_janela(const QWidget& janela, const QWidget* w) {
    return QRect(w->mapTo(&janela, QPoint(0, 0)), w->size());
}

class TelaPequena : public Janela {
  protected:
    // Everything of the window within it at its own height, no field's box
    // over another, each one reachable by scrolling the grid.
    static void conferir_sem_aperto(const JanelaFerramenta& j, const std::string& tipo);
};

void TelaPequena::conferir_sem_aperto(const JanelaFerramenta& j, const std::string& tipo) {
    EXPECT_GE(j.height(), j.layout()->minimumSize().height());
    const QRect dentro(QPoint(0, 0), j.size());
    for (const char* nome : {"pasta", "folha", "livro", "iniciar", "parar", "barra", "status", "log"})
        EXPECT_TRUE(dentro.contains(na_janela(j, filho<QWidget>(j, nome)))) << nome;
    auto* rolagem = filho<QScrollArea>(j, "rolagem_campos");
    ASSERT_NE(rolagem, nullptr);
    const auto& campos = shell::perfil_por_codigo(tipo).CAMPOS_EXTRACAO;
    std::vector<QCheckBox*> caixas;
    for (const auto& c : campos)
        caixas.push_back(filho<QCheckBox>(j, ("campo_" + c.ia).c_str()));
    for (std::size_t a = 0; a < caixas.size(); ++a) {
        EXPECT_GE(caixas[a]->height(), caixas[a]->sizeHint().height()) << campos[a].rotulo;
        for (std::size_t b = a + 1; b < caixas.size(); ++b)
            EXPECT_FALSE(caixas[a]->geometry().intersects(caixas[b]->geometry()))
                << campos[a].rotulo << " / " << campos[b].rotulo;
    }
    for (QCheckBox* caixa : caixas) {
        rolagem->ensureWidgetVisible(caixa, 0, 0);
        const QRect visivel(caixa->mapTo(rolagem->viewport(), QPoint(0, 0)), caixa->size());
        EXPECT_TRUE(rolagem->viewport()->rect().contains(visivel)) << caixa->text().toStdString();
    }
}

TEST_F(TelaPequena, CabeNumaTelaDe1024x768) {
    for (const std::string tipo : {"casamento", "obito"}) {
        SCOPED_TRACE(tipo);
        const auto j = abrir(tipo);
        j->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(j.get()));
        const QRect tela = j->screen()->availableGeometry();
        ASSERT_EQ(tela.size(), QSize(1024, 768));
        EXPECT_EQ(j->width(), 760);  // as wide as anywhere: the screen allows it
        EXPECT_LE(j->height() + BARRA_DE_TITULO, tela.height());
        EXPECT_LE(j->minimumHeight() + BARRA_DE_TITULO, tela.height());
        conferir_sem_aperto(*j, tipo);

        // The same screen under a desktop's top bar.
        const QRect sob_a_barra(0, 27, 1024, 741);
        j->ajustar_a_tela(sob_a_barra);
        QApplication::processEvents();
        EXPECT_LE(j->height() + BARRA_DE_TITULO, sob_a_barra.height());
        conferir_sem_aperto(*j, tipo);
    }
}

}  // namespace
}  // namespace certidoes::toolwindow::teste_janela
