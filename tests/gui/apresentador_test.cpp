#include "gui/apresentador.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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
    // The ending dialog reaches its `mostrar` with the main text, closed without a button.
    EXPECT_EQ(apresentador().mostrar_fim({TipoDialogo::erro, "Erro", "causa", "detalhe", true, true}, nullptr),
              AcaoFim::fechar);
    EXPECT_EQ(g.ultimo.texto, "causa");
    EXPECT_EQ(g.ultimo.tipo, TipoDialogo::erro);
    apresentador().abrir("/nada");  // opens nothing
    definir_apresentador(nullptr);
    EXPECT_NE(&apresentador(), &g);
}

// The ending dialog as the program shows it: plain text, the details box, and
// "Abrir pasta" / "Abrir CSV" only when asked for, OK the default.
TEST(Apresentador, DialogoDoFim) {
    garantir_app();
    struct Caso {
        bool pasta, csv;
        std::string detalhes;
    };
    for (const Caso& c : std::vector<Caso>{{true, true, "Situação: HTTP 400"}, {true, false, ""}, {false, false, ""}}) {
        SCOPED_TRACE(c.detalhes + (c.pasta ? " pasta" : "") + (c.csv ? " csv" : ""));
        QMessageBox caixa;
        montar_dialogo_fim(caixa, {TipoDialogo::aviso, "Interrompido na Etapa 2", "<b>não</b> é marcação", c.detalhes,
                                   c.pasta, c.csv});
        EXPECT_EQ(caixa.windowTitle(), "Interrompido na Etapa 2");
        EXPECT_EQ(caixa.textFormat(), Qt::PlainText);
        EXPECT_EQ(caixa.icon(), QMessageBox::Warning);
        EXPECT_EQ(caixa.detailedText().toStdString(), c.detalhes);
        EXPECT_EQ(caixa.findChild<QAbstractButton*>(NOME_BOTAO_PASTA) != nullptr, c.pasta);
        EXPECT_EQ(caixa.findChild<QAbstractButton*>(NOME_BOTAO_CSV) != nullptr, c.csv);
        if (c.pasta) {
            EXPECT_EQ(caixa.findChild<QAbstractButton*>(NOME_BOTAO_PASTA)->text(), "Abrir pasta");
        }
        if (c.csv) {
            EXPECT_EQ(caixa.findChild<QAbstractButton*>(NOME_BOTAO_CSV)->text(), "Abrir CSV");
        }
        EXPECT_EQ(static_cast<QAbstractButton*>(caixa.defaultButton()), caixa.button(QMessageBox::Ok));
    }
}

}  // namespace
}  // namespace certidoes::gui
