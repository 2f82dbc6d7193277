#include "busca/busca.h"

#include "apoio/apoio.h"
#include "busca/indexacao.h"
#include "livros_exemplo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::busca {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// A marriage book (31) whose grooms are written in every way José Batista
// can be, and a birth book (5) with an abbreviated mother, a record set
// apart and a record of two files.
class Busca : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        pasta_ = new certidoes::teste::PastaTemporaria;
        const auto noivos = [](std::string termo, std::string noivo, std::string noiva) {
            return teste::CertidaoExemplo{std::move(termo),
                                          {{"Livro", "31"},
                                           {"Folha", "12V"},
                                           {"Nome_Noivo_Solteiro", std::move(noivo)},
                                           {"Nome_Noiva_Solteira", std::move(noiva)},
                                           {"Data_Registro", "12/05/1934"},
                                           {"Data_Casamento", "10/05/1934"}}};
        };
        teste::gravar_livro(
            pasta_->caminho() / "acervo" / "Casamentos 31", "casamento",
            {noivos("201", "José Batista", "Maria Aparecida"), noivos("202", "Jose Batista", "Rosa Lima"),
             noivos("203", "José Baptista", "Rosa Lima"), noivos("204", "José Batistão", "Rosa Lima"),
             noivos("205", "José Souza", "Ana Batista"), noivos("206", "Pedro Batista", "Rosa Lima")});
        teste::CertidaoExemplo separada{"8", {{"NOME", "Theodoro Luiz"}, {"DATA DO NASCIMENTO", "01/01/1950"}}, true};
        teste::CertidaoExemplo partes{"9", {{"NOME", "Benedicto Souza"}}};
        partes.partes = 2;
        teste::gravar_livro(pasta_->caminho() / "acervo" / "Nascimentos 5", "nascimento",
                            {{"7",
                              {{"LIVRO", "5"},
                               {"FOLHAS", "3V"},
                               {"NOME", "Joanna Baptista"},
                               {"FILIAÇÃO 1", "Luiz Baptista"},
                               {"FILIAÇÃO 2", "Ma. da Conceição"},
                               {"DATA REGISTRO", "05/03/1940"},
                               {"DATA DO NASCIMENTO", "02/03/1940"}}},
                             separada,
                             partes});
        OpcoesIndexacao o;
        o.indice = indice();
        indexar({pasta_->caminho() / "acervo"}, o);
    }
    static void TearDownTestSuite() {
        delete pasta_;
        pasta_ = nullptr;
    }
    static fs::path indice() { return pasta_->caminho() / "acervo.sqlite"; }

    RespostaBusca resposta(std::string_view texto, const Filtros& f = {}, std::size_t limite = 50) {
        return busca_.buscar(texto, f, limite);
    }
    std::vector<std::string> termos(std::string_view texto, const Filtros& f = {}) {
        std::vector<std::string> r;
        for (const Resultado& x : resposta(texto, f).resultados)
            r.push_back(x.certidao.termo);
        return r;
    }

    static certidoes::teste::PastaTemporaria* pasta_;
    BuscaAcervo busca_{indice()};
};

certidoes::teste::PastaTemporaria* Busca::pasta_ = nullptr;

TEST_F(Busca, OrdemPelaQualidadeDepoisPelaMesmaPessoa) {
    const RespostaBusca r = resposta("José Batista");
    struct Esperado {
        std::string termo;
        Qualidade qualidade;
        std::size_t mesmo_nome;
    };
    // Pedro Batista and Joanna Baptista lack José: they are no result.
    const std::vector<Esperado> esperados = {
        {"201", Qualidade::exato, 2},      {"205", Qualidade::exato, 1},  // José the groom, Batista the bride
        {"202", Qualidade::sem_acento, 2}, {"203", Qualidade::fonetico, 2}, {"204", Qualidade::prefixo, 2},
    };
    ASSERT_EQ(r.resultados.size(), esperados.size());
    for (std::size_t i = 0; i < esperados.size(); ++i) {
        SCOPED_TRACE(esperados[i].termo);
        EXPECT_EQ(r.resultados[i].certidao.termo, esperados[i].termo);
        EXPECT_EQ(r.resultados[i].qualidade, esperados[i].qualidade);
        EXPECT_EQ(r.resultados[i].palavras_no_mesmo_nome, esperados[i].mesmo_nome);
    }
    EXPECT_FALSE(r.ha_mais);
}

TEST_F(Busca, OQueUmResultadoTrazParaAbrirACertidao) {
    const auto r = resposta("Joana Batista").resultados;
    ASSERT_EQ(r.size(), 1u);
    const CertidaoDoAcervo& c = r[0].certidao;
    EXPECT_EQ(r[0].qualidade, Qualidade::fonetico);
    EXPECT_EQ(c.tipo, "nascimento");
    EXPECT_EQ(c.pasta, pasta_->caminho() / "acervo" / "Nascimentos 5");
    EXPECT_EQ(c.arquivo, "certidao_7.txt");
    EXPECT_EQ(c.caminho(), c.pasta / "arquivos" / "certidao_7.txt");
    EXPECT_EQ(c.livro, "5");
    EXPECT_EQ(c.folha, "3V");
    EXPECT_EQ(c.termo, "7");
    EXPECT_EQ(c.data(), "02/03/1940");
    EXPECT_THAT(c.paginas, ElementsAre("7.jpg [direita]"));
    EXPECT_THAT(c.nomes, ElementsAre(ColunaValor{"NOME", "Joanna Baptista"}, ColunaValor{"FILIAÇÃO 1", "Luiz Baptista"},
                                     ColunaValor{"FILIAÇÃO 2", "Ma. da Conceição"}));
    EXPECT_TRUE(r[0].disponivel);

    const auto separada = resposta("Theodoro").resultados;
    ASSERT_EQ(separada.size(), 1u);
    EXPECT_TRUE(separada[0].certidao.em_arquivos_n);
    EXPECT_EQ(separada[0].certidao.caminho(), separada[0].certidao.pasta / "arquivos_N" / "certidao_8_N.txt");
    EXPECT_EQ(separada[0].certidao.termo, "8");

    // A record of two files is one result, under its first file.
    const auto partes = resposta("Benedito").resultados;
    ASSERT_EQ(partes.size(), 1u);
    EXPECT_EQ(partes[0].certidao.arquivo, "certidao_9.txt");
}

TEST_F(Busca, AbreviaturaDoLivroAchadaPeloNomeInteiro) {
    EXPECT_THAT(termos("Maria Conceição"), ElementsAre("7"));
    EXPECT_THAT(termos("Maria Conceicao"), ElementsAre("7"));
    EXPECT_THAT(termos("Mª Conceição"), ElementsAre("7"));
}

TEST_F(Busca, Filtros) {
    struct Caso {
        std::string nome;
        std::string texto;
        Filtros filtros;
        std::vector<std::string> termos;
    };
    const auto anos = [](int de, int ate) {
        Filtros f;
        f.ano_de = de;
        f.ano_ate = ate;
        return f;
    };
    const auto com = [](std::string Filtros::*campo, std::string valor) {
        Filtros f;
        f.*campo = std::move(valor);
        return f;
    };
    for (const Caso& c : std::vector<Caso>{
             {"tipo", "Batista", com(&Filtros::tipo, "nascimento"), {"7"}},
             {"tipo sem nome", "", com(&Filtros::tipo, "nascimento"), {"7", "8", "9"}},
             {"ano", "Batista", anos(1939, 1941), {"7"}},
             {"ano de outra data", "Luiz", anos(1950, 1950), {"8"}},
             {"ano sem certidão", "Batista", anos(1900, 1910), {}},
             {"livro", "Batista", com(&Filtros::livro, "031"), {"201", "202", "205", "206", "203", "204"}},
             {"termo", "", com(&Filtros::termo, "0007"), {"7"}},
             {"termo e nome", "Pedro", com(&Filtros::termo, "206"), {"206"}},
             {"nada pedido", "", {}, {}},
         }) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(termos(c.texto, c.filtros), c.termos);
    }
}

TEST_F(Busca, LimiteDizQueHaMais) {
    const RespostaBusca r = resposta("Rosa", {}, 2);
    EXPECT_EQ(r.resultados.size(), 2u);
    EXPECT_TRUE(r.ha_mais);
    EXPECT_FALSE(resposta("Rosa", {}, 4).ha_mais);
}

TEST_F(Busca, TextoHostilEDadoNuncaSintaxe) {
    struct Caso {
        std::string texto;
        std::vector<std::string> termos;
    };
    for (const Caso& c : std::vector<Caso>{
             {"\"Pedro\"", {"206"}},
             {"Pedro*", {"206"}},
             {"Pedro\"", {"206"}},
             {"NEAR(Pedro Rosa)", {}},  // "near" is a word no record has
             {"Pedro -Rosa", {"206"}},
             {"-", {}},
             {"\"", {}},
             {"*", {}},
             {"Pedro OR Theodoro", {}},
             {"'; DROP TABLE certidoes; --", {}},
             {"Pedro\" OR \"1\"=\"1", {}},
             {"{Nome_Noivo_Solteiro}: Pedro", {}},
             {"^Pedro", {"206"}},
             {"Pedro AND", {}},
             {std::string(20000, 'a'), {}},
             {"Pe\x01"
              "dro\n\xFF\xFE",
              {}},
         }) {
        SCOPED_TRACE(c.texto.substr(0, 60));
        EXPECT_EQ(termos(c.texto), c.termos);
    }
    EXPECT_EQ(termos("Batista").size(), 7u);  // the index is as it was
}

}  // namespace
}  // namespace certidoes::busca
