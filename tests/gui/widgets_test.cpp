// The shared widget helpers: plain text, colours, buttons, layouts.

#include "gui/widgets.h"

#include "gui/fontes.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace certidoes::gui {
namespace {

class Widgets : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char nome[] = "widgets_test";
        static char* argv[] = {nome, nullptr};
        if (!qApp) new QApplication(argc, argv);
    }
};

TEST_F(Widgets, QsGuardaOUtf8) {
    EXPECT_EQ(qs("Certidão — óbito").toStdString(), "Certidão — óbito");
    EXPECT_EQ(qs("").size(), 0);
}

TEST_F(Widgets, RotuloEmTextoSimplesNaFonteENaCor) {
    // Markup from a file or the model is shown as it is, never read.
    const std::unique_ptr<QLabel> r(rotulo(QStringLiteral("<b>certidao_12.txt</b>"), fonte_texto(9), "#a00000"));
    EXPECT_EQ(r->textFormat(), Qt::PlainText);
    EXPECT_EQ(r->text(), QStringLiteral("<b>certidao_12.txt</b>"));
    EXPECT_EQ(r->font(), fonte_texto(9));
    EXPECT_EQ(r->palette().color(QPalette::WindowText), QColor("#a00000"));

    const std::unique_ptr<QLabel> sem_cor(rotulo(QStringLiteral("x"), fonte_texto(9)));
    EXPECT_EQ(sem_cor->palette().color(QPalette::WindowText), QLabel().palette().color(QPalette::WindowText));

    // The same, wrapping at the width it gets.
    const std::unique_ptr<QLabel> quebrado(texto_quebrado(fonte_texto(8), "#555"));
    EXPECT_EQ(quebrado->textFormat(), Qt::PlainText);
    EXPECT_TRUE(quebrado->wordWrap());
    EXPECT_EQ(quebrado->font(), fonte_texto(8));
    EXPECT_EQ(quebrado->palette().color(QPalette::WindowText), QColor("#555"));
}

TEST_F(Widgets, RotuloQuebradoNaoPassaDaLargura) {
    const QString longo = QStringLiteral("Um aviso comprido o bastante para ocupar mais de uma linha na largura.");
    const std::unique_ptr<QLabel> r(rotulo_quebrado(longo, fonte_texto(12), 120));
    r->setContentsMargins(5, 0, 7, 0);
    EXPECT_EQ(r->textFormat(), Qt::PlainText);
    EXPECT_TRUE(r->wordWrap());
    EXPECT_LE(r->sizeHint().width(), 120 + 12);
    // At a wider cell the height is still the one of the capped width.
    EXPECT_EQ(r->heightForWidth(1000), r->heightForWidth(120 + 12));
    EXPECT_GT(r->heightForWidth(1000), QFontMetrics(fonte_texto(12)).height());
}

TEST_F(Widgets, BotaoNuncaEPadraoDaJanela) {
    const std::unique_ptr<QPushButton> b(botao(QStringLiteral("Fechar")));
    EXPECT_FALSE(b->autoDefault());
    EXPECT_FALSE(b->isDefault());
    EXPECT_EQ(b->text(), QStringLiteral("Fechar"));
    EXPECT_EQ(largura_caracteres(b.get(), 12), b->fontMetrics().horizontalAdvance(QStringLiteral("000000000000")));
}

// Fields and buttons sized in characters of their own font, named for the tests.
TEST_F(Widgets, TamanhosEmCaracteresNaFonteDada) {
    const QFont fonte = fonte_texto(11, true);
    const std::unique_ptr<QLineEdit> fixo(nomeado(campo_texto(fonte, 8), "folha"));
    EXPECT_EQ(fixo->objectName(), QStringLiteral("folha"));
    EXPECT_EQ(fixo->font(), fonte);
    EXPECT_EQ(fixo->minimumWidth(), fixo->maximumWidth());
    EXPECT_GE(fixo->minimumWidth(), largura_caracteres(fixo.get(), 8));
    const std::unique_ptr<QLineEdit> estica(campo_texto(fonte, 8, true));
    EXPECT_EQ(estica->minimumWidth(), fixo->minimumWidth());
    EXPECT_GT(estica->maximumWidth(), estica->minimumWidth());

    const std::unique_ptr<QPushButton> curto(botao(QStringLiteral("Parar"), fonte, 10));
    EXPECT_FALSE(curto->autoDefault());
    EXPECT_EQ(curto->font(), fonte);
    EXPECT_GE(curto->minimumWidth(), largura_caracteres(curto.get(), 10));
    // Never narrower than its text.
    const QString texto = QStringLiteral("Iniciar Transcricao + Extracao (Nascimento)");
    const std::unique_ptr<QPushButton> longo(botao(texto, fonte, 4));
    EXPECT_GE(longo->minimumWidth(), longo->fontMetrics().horizontalAdvance(texto));

    const std::unique_ptr<QGroupBox> g(grupo(QStringLiteral("  Log  "), fonte_texto(9)));
    EXPECT_EQ(g->title(), QStringLiteral("  Log  "));
    EXPECT_EQ(g->font(), fonte_texto(9));
}

TEST_F(Widgets, LinhaCentradaTemEspacoDosDoisLados) {
    QWidget w;
    auto* a = new QLabel(QStringLiteral("a"), &w);
    auto* b = new QLabel(QStringLiteral("b"), &w);
    const std::unique_ptr<QHBoxLayout> l(linha_centrada({a, b}, 12));
    ASSERT_EQ(l->count(), 4);
    EXPECT_NE(l->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(l->itemAt(1)->widget(), a);
    EXPECT_EQ(l->itemAt(2)->widget(), b);
    EXPECT_NE(l->itemAt(3)->spacerItem(), nullptr);
    EXPECT_EQ(l->spacing(), 12);
}

TEST_F(Widgets, CaixaComMargensEEspaco) {
    QWidget w;
    auto* v = caixa<QVBoxLayout>(&w, 1, 2, 3, 4);
    EXPECT_EQ(w.layout(), v);
    EXPECT_EQ(v->contentsMargins(), QMargins(1, 2, 3, 4));
    EXPECT_EQ(v->spacing(), 0);
    // The style's spacing, as a layout made without the helper has it.
    const std::unique_ptr<QHBoxLayout> h(caixa<QHBoxLayout>(nullptr, 0, 0, 0, 0, ESPACO_DO_ESTILO));
    QHBoxLayout sem_ajuda;
    EXPECT_EQ(h->spacing(), sem_ajuda.spacing());
    EXPECT_EQ(h->parent(), nullptr);
}

TEST_F(Widgets, EsperaAteAJanelaSeFechar) {
    auto* janela = new QWidget;
    janela->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QWidget> guarda(janela);
    janela->show();
    QTimer::singleShot(0, janela, &QWidget::close);
    esperar_sinal(janela, &QObject::destroyed);
    EXPECT_TRUE(guarda.isNull());
}

}  // namespace
}  // namespace certidoes::gui
