// The page panel, offscreen, on the sample book: one page or two, the pages
// around a missing number, a missing photo, a folder without the index, and
// the panel on its own.

#include "janela_revisao_teste.h"

#include "revisao/edicao.h"
#include "revisao/painel_paginas_widget.h"
#include "revisao/visor_paginas_widget.h"

#include <gmock/gmock.h>
#include <QPlainTextEdit>

namespace certidoes::revisao::teste_revisao {
namespace {

// The sample book's fixture, under this panel's name.
class PainelPaginasTeste : public Revisao {};

using testing::HasSubstr;

// The first pending item's page, fit to the view's width with the page's
// proportions; a record over two pages shows both.
TEST_F(PainelPaginasTeste, UmaOuDuasPaginasNaLarguraDaVista) {
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "certidao_3227.txt"));
    const auto& quadros = j->findChild<VisorPaginas*>("visor_paginas")->quadros();
    ASSERT_EQ(quadros.size(), 1u);
    EXPECT_EQ(quadros[0].titulo.toStdString(), "Folha 1V · página esquerda · foto 2.jpg + 2a.jpg");
    EXPECT_FALSE(quadros[0].imagem.isNull());
    // Fit to the view's width, with the page's proportions (1350 × 1850 as sent).
    EXPECT_NEAR(static_cast<double>(quadros[0].imagem.height()) / quadros[0].imagem.width(), 1850.0 / 1350, 0.01);

    ASSERT_TRUE(mostrar(*j, "certidao_3226.txt"));
    EXPECT_EQ(j->findChild<VisorPaginas*>("visor_paginas")->quadros().size(), 2u);
}

TEST_F(PainelPaginasTeste, NumeroAusenteMostraAsPaginasDasVizinhasEFotoAusenteUmAviso) {
    // 3230's file and its (error) row gone: its number has no record at all.
    fs::remove(txt("certidao_3230.txt"));
    for (const auto& e : fs::directory_iterator(livro()))
        if (e.path().extension() == ".csv") {
            std::string csv = teste::ler(e.path());
            const auto inicio = csv.find("certidao_3230.txt");
            ASSERT_NE(inicio, std::string::npos);
            csv.erase(inicio, csv.find("\r\n", inicio) + 2 - inicio);
            teste::gravar(e.path(), csv);
        }
    fs::rename(livro() / "4.jpg", livro() / "4.jpg.guardada");
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "TERMO 3230"));
    const auto& q = j->findChild<VisorPaginas*>("visor_paginas")->quadros();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].titulo.toStdString(), "Fim de certidao_3229: Folha 2 · página direita · foto 2.jpg + 2a.jpg");
    EXPECT_EQ(q[1].titulo.toStdString(), "Início de certidao_3231: Folha 3V · página esquerda · foto 4.jpg");
    EXPECT_FALSE(q[0].imagem.isNull());
    EXPECT_TRUE(q[1].imagem.isNull());
    EXPECT_THAT(q[1].aviso.toStdString(), HasSubstr("A foto 4.jpg não está na pasta."));
    EXPECT_TRUE(editor(*j).isReadOnly());

    // The record of the missing photo still opens and can be edited.
    ASSERT_TRUE(mostrar(*j, "certidao_3231.txt"));
    EXPECT_THAT(j->findChild<VisorPaginas*>("visor_paginas")->quadros()[0].aviso.toStdString(), HasSubstr("4.jpg"));
    EXPECT_FALSE(editor(*j).isReadOnly());
}

TEST_F(PainelPaginasTeste, PastaSemIndiceAchaAPaginaPeloTexto) {
    fs::remove(livro() / "paginas_brutas" / "indice_certidoes.json");
    fs::remove(livro() / "paginas_brutas" / "manifesto.json");
    auto j = abrir();
    ASSERT_TRUE(mostrar(*j, "certidao_3229.txt"));
    auto* visor = j->findChild<VisorPaginas*>("visor_paginas");
    EXPECT_THAT(visor->nota().toStdString(), HasSubstr("transcrita antes do índice de páginas"));
    ASSERT_EQ(visor->quadros().size(), 1u);
    EXPECT_EQ(visor->quadros()[0].titulo.toStdString(), "Folha 2 · página direita · foto 2.jpg + 2a.jpg");
    EXPECT_FALSE(visor->quadros()[0].imagem.isNull());
}

// On its own, as a window that only shows a book's record uses it.
TEST_F(PainelPaginasTeste, ForaDaRevisao) {
    const LivroRevisao livro = carregar_livro(shell::perfil_por_codigo("casamento"), this->livro());
    PainelPaginas painel;
    painel.resize(700, 800);
    painel.show();
    bool exibida = false;
    QObject::connect(&painel, &PainelPaginas::paginas_exibidas, [&] { exibida = true; });
    const ItemRevisao& item = *livro.item("certidao_3226.txt");
    painel.mostrar(item, livro, abrir_certidao(item.caminho).texto);
    ASSERT_TRUE(QTest::qWaitFor([&] { return exibida; }, 20000));
    const auto& quadros = painel.visor().quadros();
    ASSERT_EQ(quadros.size(), 2u);
    EXPECT_EQ(quadros[0].titulo.toStdString(), "Folha 1 · página direita · foto 1.jpg");
    EXPECT_FALSE(quadros[0].imagem.isNull());
    EXPECT_FALSE(quadros[1].imagem.isNull());
}

}  // namespace
}  // namespace certidoes::revisao::teste_revisao
