#include "revisao/paginas_certidao.h"

#include "apoio/apoio.h"
#include "base/indice_certidoes.h"
#include "transcription/retomada.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::revisao {
namespace {

using testing::ElementsAre;

// A book of three openings (the second with a complementary photo), first
// page 0V: 1.jpg holds 0V and 1, 2.jpg + 2a.jpg hold 1V and 2, 3.jpg holds 2V
// and 3. The photo files only need to exist.
class Paginas : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* f : {"1.jpg", "2.jpg", "2a.jpg", "3.jpg"})
            teste::gravar(pasta_ / f, "foto");
        bruta("0V.jpg__esquerda_.txt", "TERMO DE ABERTURA");
        bruta("1.jpg__direita_.txt", "<<<MATRICULA 3225>>>\nAos vinte e dois dias do mês de março\nfim da 3225");
        bruta("1V.jpg__esquerda_.txt", "Aos vinte e nove dias do mês de março\ncontinua na outra folha");
        bruta("2.jpg__direita_.txt", "e termina aqui a certidão de março\n<<<MATRICULA 3227>>>\nAos cinco dias");
        bruta("2V.jpg__esquerda_.txt", "(vazia)");
        bruta("3.jpg__direita_.txt", "Aos vinte dias do mês de abril");
    }
    void bruta(const std::string& nome, const std::string& texto) {
        teste::gravar(pasta_ / "paginas_brutas" / nome, texto);
    }
    fs::path foto(const std::string& n) const { return pasta_ / n; }

    teste::PastaTemporaria pasta_;
};

TEST_F(Paginas, DoIndiceComAsFotosDoManifesto) {
    base::IndiceCertidoes i(pasta_.caminho());
    i.registrar("certidao_3226.txt", {"1V.jpg [esquerda]", "2.jpg [direita]"}, "x");
    i.salvar();
    transcription::Manifesto m(pasta_ / "paginas_brutas");
    m.registrar("1V.jpg [esquerda]", {{{"2.jpg", 4, "h"}, {"2a.jpg", 4, "h2"}}, "esquerda", "modelo", "p"},
                "1V.jpg__esquerda_.txt", "t");
    const LocalizadorDePaginas l(pasta_.caminho());
    EXPECT_TRUE(l.tem_indice());
    const PaginasDaCertidao p = l.paginas_de("certidao_3226.txt", "qualquer conteúdo");
    EXPECT_FALSE(p.pelo_texto);
    // From the manifest, and without it from the designations counted from the batch's first page.
    EXPECT_THAT(p.paginas,
                ElementsAre(PaginaDaCertidao{"1V.jpg [esquerda]", "esquerda", {foto("2.jpg"), foto("2a.jpg")}},
                            PaginaDaCertidao{"2.jpg [direita]", "direita", {foto("2.jpg"), foto("2a.jpg")}}));
    EXPECT_EQ(descrever_pagina(p.paginas[0]), "Folha 1V · página esquerda · foto 2.jpg + 2a.jpg");
    EXPECT_EQ(l.pagina("3.jpg [direita]").fotos, std::vector<fs::path>{foto("3.jpg")});
    EXPECT_EQ(l.pagina("0V.jpg [esquerda]").fotos, std::vector<fs::path>{foto("1.jpg")});
    EXPECT_EQ(l.pagina("2V.jpg [inteira]").fotos, std::vector<fs::path>{foto("3.jpg")});
    EXPECT_TRUE(l.pagina("9.jpg [direita]").fotos.empty());  // beyond the photos
    EXPECT_EQ(descrever_pagina(l.pagina("2V.jpg [inteira]")), "Folha 2V · foto inteira · foto 3.jpg");
}

TEST_F(Paginas, SemIndicePeloTextoNasPaginasBrutas) {
    const LocalizadorDePaginas l(pasta_.caminho());
    EXPECT_FALSE(l.tem_indice());
    struct Caso {
        std::string conteudo;
        std::vector<std::string> ids;
    };
    const std::vector<Caso> casos = {
        {"<<<MATRICULA 3225>>>\n<<<FOLHA 1>>>\nAos vinte e dois dias do mês de março\nfim da 3225",
         {"1.jpg [direita]"}},
        {"<<<MATRICULA 3226>>>\nAos vinte e nove dias do mês de março\ncontinua na outra folha\ne termina aqui a "
         "certidão de março",
         {"1V.jpg [esquerda]", "2.jpg [direita]"}},
        {"<<<MATRICULA 3230>>>\nnada disto foi transcrito", {}},
        {"", {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.conteudo);
        const PaginasDaCertidao p = l.paginas_de("certidao_x.txt", c.conteudo);
        EXPECT_TRUE(p.pelo_texto);
        std::vector<std::string> ids;
        for (const auto& pg : p.paginas)
            ids.push_back(pg.id);
        EXPECT_EQ(ids, c.ids);
    }
    EXPECT_EQ(l.paginas_de("certidao_x.txt", casos[0].conteudo).paginas[0].fotos, std::vector<fs::path>{foto("1.jpg")});
}

}  // namespace
}  // namespace certidoes::revisao
