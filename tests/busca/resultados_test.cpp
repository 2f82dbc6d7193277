// The results as the search window shows and exports them, and a result as
// the review window's panels show it.

#include "busca/resultados.h"

#include "apoio/apoio.h"
#include "apoio/leitor_xlsx.h"
#include "busca/vista_certidao.h"
#include "livros_exemplo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::busca {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

TEST(Resultados, SemelhancaEmPalavras) {
    const std::vector<std::pair<std::optional<Qualidade>, std::string_view>> casos = {
        {Qualidade::exato, "igual"},           {Qualidade::sem_acento, "sem acento"},
        {Qualidade::fonetico, "som parecido"}, {Qualidade::prefixo, "começo do nome"},
        {std::nullopt, "pelos filtros"},
    };
    for (const auto& [q, palavras] : casos) {
        SCOPED_TRACE(std::string(palavras));
        EXPECT_EQ(semelhanca(q), palavras);
    }
}

Resultado resultado(std::vector<ColunaValor> nomes, bool disponivel = true) {
    Resultado r;
    r.qualidade = Qualidade::fonetico;
    r.disponivel = disponivel;
    r.certidao.tipo = "obito";
    r.certidao.pasta = "/acervo/Óbitos 2";
    r.certidao.arquivo = "certidao_40.txt";
    r.certidao.livro = "2";
    r.certidao.folha = "7V";
    r.certidao.termo = "40";
    r.certidao.nomes = std::move(nomes);
    r.certidao.datas = {{"DATA REGISTRO", "03/04/1931"}, {"DATA DO ÓBITO", ""}};
    return r;
}

// Each different name once, in column order; empty columns left out.
TEST(Resultados, NomesNumaLinha) {
    const Resultado r =
        resultado({{"NOME", " Theodoro Luiz "}, {"FILIAÇÃO 1", ""}, {"FILIAÇÃO 2", "Ana"}, {"CÔNJUGE", "Ana"}});
    EXPECT_EQ(nomes_juntos(r.certidao), "Theodoro Luiz / Ana");
    EXPECT_EQ(nome_do_tipo("obito"), "Óbito");
}

// The same rows in a CSV and in a spreadsheet, every value as text.
TEST(Resultados, ExportaCsvEPlanilha) {
    certidoes::teste::PastaTemporaria pasta;
    const std::vector<Resultado> resultados = {resultado({{"NOME", "Theodoro Luiz"}}),
                                               resultado({{"NOME", "=SOMA(A1)"}}, false)};
    const std::vector<std::string> esperada = {
        "som parecido", "Óbito", "Theodoro Luiz", "03/04/1931",       "2",
        "7V",           "40",    "disponível",    "/acervo/Óbitos 2", "arquivos/certidao_40.txt"};

    EXPECT_TRUE(exportar_resultados(resultados, pasta.caminho() / "busca.csv").empty());
    const base::TabelaCsv csv = base::ler_csv(pasta.caminho() / "busca.csv");
    EXPECT_EQ(csv.cabecalho, COLUNAS_EXPORTACAO);
    ASSERT_EQ(csv.linhas.size(), 2u);
    for (std::size_t k = 0; k < COLUNAS_EXPORTACAO.size(); ++k)
        EXPECT_EQ(csv.linhas[0].at(COLUNAS_EXPORTACAO[k]), esperada[k]) << COLUNAS_EXPORTACAO[k];
    EXPECT_EQ(csv.linhas[1].at("Situação do livro"), "indisponível");

    EXPECT_TRUE(exportar_resultados(resultados, pasta.caminho() / "busca.XLSX", "Busca: theodoro").empty());
    const std::vector<certidoes::teste::AbaXlsx> abas = certidoes::teste::ler_xlsx(pasta.caminho() / "busca.XLSX").abas;
    ASSERT_EQ(abas.size(), 1u);
    EXPECT_EQ(abas[0].texto("A1"), "Busca: theodoro");
    EXPECT_EQ(abas[0].linha(2), COLUNAS_EXPORTACAO);
    EXPECT_EQ(abas[0].linha(3), esperada);
    EXPECT_EQ(abas[0].texto("C4"), "=SOMA(A1)");
    EXPECT_FALSE(abas[0].celulas.at("C4").formula);

    EXPECT_THROW(exportar_resultados(resultados, pasta.caminho() / "nao-existe" / "busca.csv"), std::runtime_error);
}

// A book of the example: a record, a record of two files, a record set apart.
class Vista : public testing::Test {
  protected:
    void SetUp() override {
        teste::CertidaoExemplo partes{"9", {{"NOME", "Benedicto Souza"}}};
        partes.partes = 2;
        teste::gravar_livro(livro(), "nascimento",
                            {{"7", {{"LIVRO", "5"}, {"FOLHAS", "3V"}, {"NOME", "Joanna Baptista"}}},
                             partes,
                             {"8", {{"NOME", "Theodoro Luiz"}}, true}});
    }
    fs::path livro() const { return pasta_.caminho() / "Nascimentos 5"; }
    CertidaoDoAcervo certidao(const std::string& arquivo, bool em_n = false) const {
        CertidaoDoAcervo c;
        c.tipo = "nascimento";
        c.pasta = livro();
        c.arquivo = arquivo;
        c.em_arquivos_n = em_n;
        return c;
    }
    static std::string nome(const VistaCertidao& v) {
        const base::LinhaCsv* linha = v.livro.linha_de(v.livro.itens.at(0));
        return linha ? linha->at("NOME") : "(sem linha)";
    }

    certidoes::teste::PastaTemporaria pasta_;
};

TEST_F(Vista, UmaCertidaoComALinhaDoCsv) {
    struct Caso {
        std::string arquivo;
        bool em_n;
        std::string nome, termo;
    };
    for (const Caso& c : std::vector<Caso>{{"certidao_7.txt", false, "Joanna Baptista", "7"},
                                           {"certidao_9.txt", false, "Benedicto Souza", "9"},
                                           {"certidao_8_N.txt", true, "Theodoro Luiz", "8"}}) {
        SCOPED_TRACE(c.arquivo);
        const VistaCertidao v = vista_da_certidao(certidao(c.arquivo, c.em_n));
        ASSERT_TRUE(v.disponivel);
        ASSERT_EQ(v.livro.itens.size(), 1u);
        EXPECT_EQ(v.chave, c.arquivo);
        EXPECT_EQ(v.livro.item(c.arquivo), &v.livro.itens[0]);
        EXPECT_EQ(v.livro.itens[0].termo, c.termo);  // from the record's header
        EXPECT_EQ(v.livro.itens[0].em_arquivos_n, c.em_n);
        EXPECT_EQ(nome(v), c.nome);
        EXPECT_TRUE(v.livro.aviso.empty());
    }
    EXPECT_EQ(vista_da_certidao(certidao("certidao_7.txt")).livro.csv.filename(),
              "certidoes_nascimento_20250102_090000.csv");
}

TEST_F(Vista, PastaAusenteOuCsvIlegivel) {
    CertidaoDoAcervo ausente = certidao("certidao_7.txt");
    ausente.pasta = pasta_.caminho() / "desconectada";
    const VistaCertidao v = vista_da_certidao(ausente);
    EXPECT_FALSE(v.disponivel);
    EXPECT_TRUE(v.livro.itens.empty());

    // Broken quoting: the record still opens, without its row, and says why.
    certidoes::teste::gravar(livro() / "certidoes_nascimento_20250102_090000.csv",
                             "Arquivo;NOME\r\ncertidao_7.txt;\"Joanna\r\n");
    const VistaCertidao sem_linha = vista_da_certidao(certidao("certidao_7.txt"));
    ASSERT_TRUE(sem_linha.disponivel);
    EXPECT_EQ(nome(sem_linha), "(sem linha)");
    EXPECT_THAT(sem_linha.livro.aviso,
                HasSubstr("Não foi possível ler o CSV certidoes_nascimento_20250102_090000.csv"));
}

}  // namespace
}  // namespace certidoes::busca
