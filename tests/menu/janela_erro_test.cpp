/*
 * Checks the error dialog in two ways. Two tests build DialogoErro over a hidden launcher widget
 * and read back its size, position, labels and button; the third calls show_error_dialog and looks
 * at what reached the recorder from qt_apoio.h. Geometry is set on the launcher before the dialog
 * is built, because the expected position derives from it.
 */
#include "menu/janela_erro.h"

#include "menu/estilo_widget.h"
#include "qt_apoio.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace certidoes::menu {
namespace {

TEST(DialogoErro, ConteudoTamanhoELugar) {
    QWidget lancador;
    lancador.setGeometry(100, 50, 620, 720);
    DialogoErro d(&lancador, "Programa indisponível", "O programa interno \"xyz\" não existe nesta versão.");
    EXPECT_EQ(d.windowTitle(), "Programa indisponível");
    EXPECT_EQ(d.size(), QSize(420, 220));
    EXPECT_EQ(d.minimumSize(), d.maximumSize()) << "não redimensionável";
    // Centred over the launcher: x = 100 + (620 - 420) / 2 = 200 and y = 50 + (720 - 220) / 2 =
    // 300.
    EXPECT_EQ(d.pos(), QPoint(100 + 100, 50 + 250));
    EXPECT_EQ(d.parentWidget(), &lancador);
    EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(teste::textos(&d), (std::vector<std::string>{"⚠", "Programa indisponível",
                                                           "O programa interno \"xyz\" não existe nesta versão."}));
    for (const QLabel* l : d.findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    EXPECT_TRUE(teste::rotulo_com(&d, "⚠")->styleSheet().contains(COLOR_GOLD));

    auto* ok = d.findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(ok->width(), 120);
    d.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
}

TEST(DialogoErro, MensagemLongaCresceEmAlturaSemCortar) {
    QWidget lancador;
    lancador.setGeometry(0, 0, 620, 720);
    const char* mensagem =
        "Não foi possível localizar:\n\nferramentas/um/caminho/bem/longo.exe\n\nCopie o programa para a pasta "
        "da Central e clique em Atualizar.";
    DialogoErro d(&lancador, "Arquivo não encontrado", mensagem);
    EXPECT_EQ(d.width(), 420);
    EXPECT_GT(d.height(), 220);
    EXPECT_GE(d.height(), d.layout()->totalHeightForWidth(420));
    // Centring uses the grown height, not the 220 of a short message; the launcher sits at y = 0,
    // so no offset is added.
    EXPECT_EQ(d.y(), (720 - d.height()) / 2);
    d.show();
    const QLabel* texto = teste::rotulo_com(&d, QString::fromUtf8(mensagem));
    ASSERT_NE(texto, nullptr);
    EXPECT_LE(texto->width(), 360);
    // A label lower than its height for this width would cut the last wrapped lines.
    EXPECT_GE(texto->height(), texto->heightForWidth(texto->width()));
}

TEST(DialogoErro, PassaPeloApresentador) {
    // Must exist before the call below: its constructor installs it as the presenter, so the
    // request lands in dialogos.
    teste::GravadorDialogos gravador;
    QWidget lancador;
    show_error_dialog(&lancador, "Erro ao abrir", "Ocorreu um erro ao abrir X:\n\nfalhou");
    ASSERT_EQ(gravador.dialogos.size(), 1u);
    EXPECT_EQ(gravador.dialogos[0].tipo, gui::TipoDialogo::erro);
    EXPECT_EQ(gravador.dialogos[0].titulo, "Erro ao abrir");
    EXPECT_EQ(gravador.dialogos[0].texto, "Ocorreu um erro ao abrir X:\n\nfalhou");
    EXPECT_EQ(gravador.dialogos[0].pai, &lancador);
}

}  // namespace
}  // namespace certidoes::menu
