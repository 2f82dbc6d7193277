#include "gui/apresentador.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace certidoes::gui {
namespace {

class Gravador final : public Apresentador {
  public:
    void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget*) override {
        ultimo = {tipo, titulo, texto};
    }
    struct {
        TipoDialogo tipo{};
        std::string titulo, texto;
    } ultimo;
};

void garantir_app() {
    static int argc = 1;
    static char nome[] = "gui_test";
    static char* argv[] = {nome, nullptr};
    if (!qApp) new QApplication(argc, argv);
}

TEST(Apresentador, PodeSerSubstituido) {
    Gravador g;
    definir_apresentador(&g);
    apresentador().mostrar(TipoDialogo::aviso, "Aviso", "Selecione a pasta das imagens.", nullptr);
    EXPECT_EQ(g.ultimo.titulo, "Aviso");
    EXPECT_EQ(g.ultimo.tipo, TipoDialogo::aviso);
    // A presenter that only records never opens a folder chooser: as if cancelled.
    EXPECT_EQ(apresentador().escolher_pasta("Selecione a pasta das imagens JPG/TIF", "/fotos", nullptr), std::nullopt);
    // The ending dialog reaches its `mostrar` with the main text; nothing is opened.
    apresentador().mostrar_fim({TipoDialogo::erro, "Erro", "causa", "detalhe", "/livro", "/livro/c.csv", "Abrir CSV"},
                               nullptr);
    EXPECT_EQ(g.ultimo.texto, "causa");
    EXPECT_EQ(g.ultimo.tipo, TipoDialogo::erro);
    apresentador().abrir("/nada");  // opens nothing
    definir_apresentador(nullptr);
    EXPECT_NE(&apresentador(), &g);
}

// The ending dialog as the program shows it: plain text, the details box, and
// "Abrir pasta" / the file button (named for what it opens) only when asked
// for, OK the default and what Esc presses.
TEST(Apresentador, DialogoDoFim) {
    garantir_app();
    struct Caso {
        std::string pasta, arquivo, rotulo;
        std::string detalhes;
    };
    for (const Caso& c : std::vector<Caso>{{"/livro", "/livro/c.xlsx", "Abrir planilha", "Situação: HTTP 400"},
                                           {"/livro", "/livro/c.csv", "Abrir CSV", ""},
                                           {"/livro", "", "", ""},
                                           {"", "", "", ""}}) {
        SCOPED_TRACE(c.detalhes + " " + c.pasta + " " + c.arquivo);
        QMessageBox caixa;
        montar_dialogo_fim(caixa, {TipoDialogo::aviso, "Interrompido na Etapa 2", "<b>não</b> é marcação", c.detalhes,
                                   c.pasta, c.arquivo, c.rotulo});
        EXPECT_EQ(caixa.windowTitle(), "Interrompido na Etapa 2");
        EXPECT_EQ(caixa.textFormat(), Qt::PlainText);
        EXPECT_EQ(caixa.icon(), QMessageBox::Warning);
        EXPECT_EQ(caixa.detailedText().toStdString(), c.detalhes);
        auto* pasta = caixa.findChild<QAbstractButton*>(NOME_BOTAO_PASTA);
        auto* arquivo = caixa.findChild<QAbstractButton*>(NOME_BOTAO_ARQUIVO);
        EXPECT_EQ(pasta != nullptr, !c.pasta.empty());
        EXPECT_EQ(arquivo != nullptr, !c.arquivo.empty());
        if (pasta) {
            EXPECT_EQ(pasta->text(), "Abrir pasta");
        }
        if (arquivo) {
            EXPECT_EQ(arquivo->text().toStdString(), c.rotulo);
        }
        EXPECT_EQ(static_cast<QAbstractButton*>(caixa.defaultButton()), caixa.button(QMessageBox::Ok));
        EXPECT_EQ(caixa.escapeButton(), caixa.button(QMessageBox::Ok));
    }
}

// "Abrir pasta" and the file button open what they name and leave the dialog
// open, so the other one can still be used; Esc closes it, and so does the
// window's close button.
TEST(Apresentador, BotoesDoFimNaoFechamODialogo) {
    garantir_app();
    std::vector<std::string> abertos;
    const DialogoFim d{TipoDialogo::informacao, "Processamento Concluido", "OK (CSV)  : 5", "", "/livro",
                       "/livro/c.xlsx",         "Abrir planilha"};
    QMessageBox caixa;
    montar_dialogo_fim(caixa, d, [&](const std::string& c) { abertos.push_back(c); });
    caixa.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&caixa));
    caixa.findChild<QAbstractButton*>(NOME_BOTAO_PASTA)->click();
    EXPECT_TRUE(caixa.isVisible());
    caixa.findChild<QAbstractButton*>(NOME_BOTAO_ARQUIVO)->click();
    EXPECT_TRUE(caixa.isVisible());
    EXPECT_EQ(abertos, (std::vector<std::string>{"/livro", "/livro/c.xlsx"}));
    QTest::keyClick(&caixa, Qt::Key_Escape);
    EXPECT_FALSE(caixa.isVisible());

    QMessageBox outra;
    montar_dialogo_fim(outra, d);
    outra.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outra));
    EXPECT_TRUE(outra.close());
    EXPECT_FALSE(outra.isVisible());
}

}  // namespace
}  // namespace certidoes::gui
