#include "lote/paginas_livro.h"

#include "amostra.h"
#include "apoio/apoio.h"
#include "transcription/paginas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips8>

namespace certidoes::lote {
namespace {

using testing::HasSubstr;
namespace tr = certidoes::transcription;

class PaginasLivro : public teste::ComAmostra {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(VIPS_INIT("paginas_livro_test"), 0);
        ComAmostra::SetUpTestSuite();
    }
    void SetUp() override { fs::copy(*comum_ / "livro", livro_.caminho(), fs::copy_options::recursive); }

    PaginasDoLivro paginas(std::string_view folha = "0V", std::string modelo = "modelo-t") const {
        return PaginasDoLivro(livro_.caminho(), folha, shell::VariantePrompt::casamento, std::move(modelo));
    }

    teste::PastaTemporaria livro_;
};

TEST_F(PaginasLivro, CadaAberturaComSuasPaginasNaOrdemDaFila) {
    const auto aberturas = paginas().aberturas();
    ASSERT_EQ(aberturas.size(), 4u);  // 1, 2 + 2a (complementary), 3, 4
    const AberturaDoLivro& a = aberturas[0];
    EXPECT_EQ(a.esquerda.id, "0V.jpg [esquerda]");
    EXPECT_EQ(a.direita.id, "1.jpg [direita]");
    EXPECT_EQ(a.inteira.id, "1.jpg [inteira]");
    for (const PaginaDoLivro* p : {&a.esquerda, &a.direita, &a.inteira}) {
        SCOPED_TRACE(p->id);
        EXPECT_EQ(p->fotos, std::vector<std::string>{"1.jpg"});
        EXPECT_EQ(p->mime, "image/jpeg");
        EXPECT_EQ(p->identidade.lado, p->lado);
        EXPECT_EQ(p->identidade.modelo, "modelo-t");
        ASSERT_EQ(p->identidade.fotos.size(), 1u);
        EXPECT_EQ(p->identidade.fotos[0], tr::identificar_foto(livro_.caminho() / "1.jpg"));
    }
    EXPECT_EQ(aberturas[1].esquerda.id, "1V.jpg [esquerda]");
    EXPECT_EQ(aberturas[1].inteira.fotos, (std::vector<std::string>{"2.jpg", "2a.jpg"}));
    EXPECT_EQ(aberturas[3].direita.id, "4.jpg [direita]");
    // Complementary photos get their preamble, and so another prompt.
    EXPECT_NE(aberturas[1].esquerda.identidade.prompt, a.esquerda.identidade.prompt);
    EXPECT_EQ(aberturas[2].esquerda.identidade.prompt, a.esquerda.identidade.prompt);
    // Numbered from the first page given.
    EXPECT_EQ(paginas("10").aberturas()[0].esquerda.id, "10.jpg [esquerda]");
    EXPECT_EQ(paginas("10").aberturas()[1].direita.id, "11V.jpg [direita]");
}

TEST_F(PaginasLivro, ImpressaoMudaComTudoQueFazAPagina) {
    const tr::IdentidadePagina base{{{"1.jpg", 10, "aa"}}, "esquerda", "modelo-t", "p"};
    EXPECT_EQ(impressao(base), impressao(base));
    EXPECT_EQ(impressao(base).size(), 64u);
    struct Caso {
        std::string nome;
        tr::IdentidadePagina identidade;
    };
    for (const Caso& c : {Caso{"foto", {{{"2.jpg", 10, "aa"}}, "esquerda", "modelo-t", "p"}},
                          Caso{"tamanho", {{{"1.jpg", 11, "aa"}}, "esquerda", "modelo-t", "p"}},
                          Caso{"conteúdo", {{{"1.jpg", 10, "ab"}}, "esquerda", "modelo-t", "p"}},
                          Caso{"outra foto", {{{"1.jpg", 10, "aa"}, {"1a.jpg", 5, "cc"}}, "esquerda", "modelo-t", "p"}},
                          Caso{"lado", {{{"1.jpg", 10, "aa"}}, "direita", "modelo-t", "p"}},
                          Caso{"modelo", {{{"1.jpg", 10, "aa"}}, "esquerda", "modelo-2", "p"}},
                          Caso{"prompt", {{{"1.jpg", 10, "aa"}}, "esquerda", "modelo-t", "q"}}}) {
        SCOPED_TRACE(c.nome);
        EXPECT_NE(impressao(c.identidade), impressao(base));
    }
}

TEST_F(PaginasLivro, FotoTrocadaMudaSoAIdentidadeDaSuaAbertura) {
    const auto antes = paginas().aberturas();
    teste::gravar(livro_.caminho() / "3.jpg", teste::ler(livro_.caminho() / "4.jpg"));
    const auto depois = paginas().aberturas();
    ASSERT_EQ(depois.size(), antes.size());
    for (std::size_t k = 0; k < antes.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(impressao(depois[k].esquerda.identidade) == impressao(antes[k].esquerda.identidade), k != 2);
        EXPECT_EQ(depois[k].esquerda.id, antes[k].esquerda.id);
    }
}

TEST_F(PaginasLivro, AberturaDivididaUmaVezParaAsDuasPaginas) {
    const PaginasDoLivro p = paginas();
    const auto aberturas = p.aberturas();
    const ImagensDaAbertura par = p.dividir(aberturas[1]);
    ASSERT_EQ(par.paginas.size(), 2u);
    EXPECT_EQ(par.paginas[0].id, aberturas[1].esquerda.id);
    EXPECT_EQ(par.paginas[1].id, aberturas[1].direita.id);
    ASSERT_EQ(par.imagens[0].size(), 2u);  // one image per photo of the opening
    EXPECT_EQ(par.imagens[0], p.imagens(aberturas[1].esquerda));
    EXPECT_EQ(par.imagens[1], p.imagens(aberturas[1].direita));
    EXPECT_EQ(p.imagens(aberturas[0].inteira), ai::Imagens{teste::ler(livro_.caminho() / "1.jpg")});

    // A photo that does not split goes whole: as stored when the service
    // takes its type; one that cannot even be read as an image is refused by
    // name, with nothing to upload.
    teste::gravar(livro_.caminho() / "5.jpg", "não é uma foto");
    const auto com_quebrada = p.aberturas();
    ASSERT_EQ(com_quebrada.size(), 5u);
    const ImagensDaAbertura inteira = p.dividir(com_quebrada[4]);
    ASSERT_EQ(inteira.paginas.size(), 1u);
    EXPECT_EQ(inteira.paginas[0].id, "5.jpg [inteira]");
    EXPECT_EQ(inteira.imagens, std::vector<ai::Imagens>{{}});
    EXPECT_THAT(inteira.recusa, testing::HasSubstr("a foto 5.jpg não é PNG, JPEG, WEBP, HEIC nem HEIF"));
    EXPECT_THROW(p.imagens(com_quebrada[4].inteira), transcription::FotoRecusada);
}

TEST_F(PaginasLivro, PastaQueNaoSeLeFalha) {
    const PaginasDoLivro p(livro_.caminho() / "não existe", "0V", shell::VariantePrompt::casamento, "m");
    std::vector<std::string> ilegiveis;
    EXPECT_THROW(p.aberturas(&ilegiveis), std::runtime_error);
}

}  // namespace
}  // namespace certidoes::lote
