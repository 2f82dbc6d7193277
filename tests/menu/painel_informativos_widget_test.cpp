/*
 * Fills the announcements panel once and checks that markup stays literal text, that title and
 * message wrap, and that the rotation timer is configured but idle.
 */
#include "menu/painel_informativos_widget.h"

#include "menu/estilo_widget.h"
#include "qt_apoio.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace certidoes::menu {
namespace {

TEST(PainelInformativos, TextosSimplesERotacaoFilhaDoPainel) {
    PainelInformativos painel(nullptr);
    painel.mostrar("<b>Título</b>", "<a href=\"http://x\">link</a>", "●  ○");
    // The tags come back unchanged and in creation order, with the fixed heading first.
    EXPECT_EQ(teste::textos(&painel),
              (std::vector<std::string>{"INFORMATIVO", "<b>Título</b>", "<a href=\"http://x\">link</a>", "●  ○"}));
    for (const QLabel* l : painel.findChildren<QLabel*>()) {
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
        EXPECT_FALSE(l->openExternalLinks());
    }
    EXPECT_TRUE(painel.titulo()->wordWrap());
    EXPECT_TRUE(painel.mensagem()->wordWrap());
    EXPECT_TRUE(teste::rotulo_com(&painel, "INFORMATIVO")->styleSheet().contains(COLOR_GOLD));

    // As a child of the panel, the timer is destroyed along with it.
    EXPECT_EQ(painel.rotacao().parent(), &painel);
    EXPECT_TRUE(painel.rotacao().isSingleShot());
    EXPECT_EQ(painel.rotacao().interval(), 6000);
    EXPECT_FALSE(painel.rotacao().isActive()) << "a janela decide quando girar";
}

}  // namespace
}  // namespace certidoes::menu
