#include "menu/card_widget.h"

#include "menu/estilo_widget.h"
#include "qt_apoio.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace certidoes::menu {
namespace {

Programa disponivel(std::string descricao = "Descrição") {
    Programa p;
    p.nome = "Certidão de Casamento";
    p.app = "casamento";
    p.icone = "💍";
    p.descricao = std::move(descricao);
    p.disponivel = true;
    return p;
}

Programa indisponivel() {
    Programa p;
    p.nome = "Externo";
    p.arquivo = "falta.exe";
    p.icone = "📦";
    p.descricao = "não aparece";
    return p;
}

// Sends the pointer into the card, then out of it onto `destino`, and runs the 40 ms check.
void entrar_e_sair(ProgramCard& card, QWidget* destino) {
    QEnterEvent entrada(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&card, &entrada);
    QEvent saida(QEvent::Leave);
    QApplication::sendEvent(&card, &saida);
    EXPECT_TRUE(card.verificacao_saida().isActive());
    EXPECT_EQ(card.verificacao_saida().interval(), 40);
    ProgramCard::definir_sob_o_ponteiro([destino] { return destino; });
    teste::disparar(card.verificacao_saida());
    ProgramCard::definir_sob_o_ponteiro(nullptr);
}

TEST(ProgramCard, AparenciaDisponivelEIndisponivel) {
    ProgramCard ok(nullptr, disponivel(), "Cat", nullptr);
    EXPECT_STREQ(ok.cor_atual(), COLOR_CARD);
    EXPECT_EQ(teste::textos(&ok), (std::vector<std::string>{"💍", "Certidão de Casamento", "Descrição"}));
    EXPECT_EQ(ok.categoria(), "Cat");

    ProgramCard off(nullptr, indisponivel(), "Cat", nullptr);
    EXPECT_STREQ(off.cor_atual(), COLOR_CARD_OFF);
    EXPECT_EQ(teste::textos(&off),
              (std::vector<std::string>{"📦", "Externo", "Programa não encontrado nesta pasta", "⚠"}));
    EXPECT_TRUE(teste::rotulo_com(&off, "Externo")->styleSheet().contains(COLOR_TEXT_OFF));
    EXPECT_TRUE(teste::rotulo_com(&off, "⚠")->styleSheet().contains(COLOR_GOLD));

    ProgramCard sem_descricao(nullptr, disponivel(""), "Cat", nullptr);
    EXPECT_EQ(teste::textos(&sem_descricao), (std::vector<std::string>{"💍", "Certidão de Casamento"}));
}

TEST(ProgramCard, IconeDeImagemAusenteUsaOPadrao) {
    teste::PastaPrograma programa;
    Programa p = disponivel();
    p.icone = "img/nao_existe.png";
    ProgramCard card(nullptr, p, "Cat", nullptr);
    EXPECT_NE(teste::rotulo_com(&card, "📦"), nullptr);

    QImage imagem(68, 50, QImage::Format_RGB32);
    imagem.fill(Qt::red);
    ASSERT_TRUE(imagem.save(QString::fromStdString((programa.caminho() / "icone.png").string())));
    p.icone = "icone.png";
    ProgramCard com_imagem(nullptr, p, "Cat", nullptr);
    const QLabel* icone = com_imagem.findChildren<QLabel*>().front();
    EXPECT_EQ(icone->pixmap().size(), QSize(ICON_SIZE, ICON_SIZE));
}

TEST(ProgramCard, PonteiroDentroEForaDoCartao) {
    ProgramCard card(nullptr, disponivel(), "Cat", nullptr);
    QWidget fora;
    // From the title to the description: still inside, the hover colour stays.
    entrar_e_sair(card, teste::rotulo_com(&card, "Descrição"));
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD_HOVER);
    entrar_e_sair(card, &fora);
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD);
    entrar_e_sair(card, nullptr);
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD);

    card.set_selected(true);
    entrar_e_sair(card, &fora);
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD_SELECTED) << "selecionado não perde a cor";
    card.set_selected(false);
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD);
}

TEST(ProgramCard, IndisponivelNuncaTomaACorDeFocoMasPodeSerSelecionado) {
    ProgramCard card(nullptr, indisponivel(), "Cat", nullptr);
    QEnterEvent entrada(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&card, &entrada);
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD_OFF);
    card.set_selected(true);
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD_SELECTED);
    card.set_selected(false);
    EXPECT_STREQ(card.cor_atual(), COLOR_CARD_OFF);
}

TEST(ProgramCard, CliqueEsquerdoEmQualquerPonto) {
    int lancamentos = 0;
    ProgramCard card(nullptr, disponivel(), "Cat", [&] { ++lancamentos; });
    card.resize(500, 80);
    card.show();
    QTest::mouseClick(&card, Qt::RightButton);
    EXPECT_EQ(lancamentos, 0);
    QWidget* titulo = teste::rotulo_com(&card, "Certidão de Casamento");
    ASSERT_TRUE(titulo->testAttribute(Qt::WA_TransparentForMouseEvents)) << "o clique no título chega ao cartão";
    QTest::mouseClick(&card, Qt::LeftButton, {}, titulo->geometry().center());
    EXPECT_EQ(lancamentos, 1);
    // Qt delivers the second press of a double click as a double-click event: no second launch.
    QTest::mouseDClick(&card, Qt::LeftButton);
    EXPECT_EQ(lancamentos, 1);
}

}  // namespace
}  // namespace certidoes::menu
