// The batch runner's --indexar and --buscar: the command line, the result
// line, and end to end on a small archive of two books of different types.

#include "lote/acervo.h"

#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "base/texto.h"
#include "livros_exemplo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::lote {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

TEST(LinhaDeComandoAcervo, Opcoes) {
    const auto ok = interpretar_acervo({"--buscar", "José Batista", "--tipo", "obito", "--ano", "1930 - 1940",
                                        "--livro", "31", "--termo", "7", "--limite", "5"});
    ASSERT_TRUE(std::holds_alternative<OpcoesAcervo>(ok));
    const OpcoesAcervo& o = std::get<OpcoesAcervo>(ok);
    EXPECT_FALSE(o.indexar);
    EXPECT_EQ(o.texto, "José Batista");
    EXPECT_EQ(o.filtros.tipo, "obito");
    EXPECT_EQ(o.filtros.ano_de, 1930);
    EXPECT_EQ(o.filtros.ano_ate, 1940);
    EXPECT_EQ(o.filtros.livro, "31");
    EXPECT_EQ(o.filtros.termo, "7");
    EXPECT_EQ(o.limite, 5u);
    const auto um_ano = std::get<OpcoesAcervo>(interpretar_acervo({"--buscar", "x", "--ano", "1934"}));
    EXPECT_EQ(um_ano.filtros.ano_de, 1934);
    EXPECT_EQ(um_ano.filtros.ano_ate, 1934);
    EXPECT_EQ(um_ano.limite, LIMITE_PADRAO_BUSCA);
    const auto indexar = std::get<OpcoesAcervo>(interpretar_acervo({"--indexar", "/a", "/b c"}));
    EXPECT_TRUE(indexar.indexar);
    EXPECT_THAT(indexar.raizes, ElementsAre("/a", "/b c"));
    EXPECT_TRUE(std::get<OpcoesAcervo>(interpretar_acervo({"--indexar"})).raizes.empty());
    EXPECT_TRUE(e_comando_acervo({"--buscar"}));
    EXPECT_FALSE(e_comando_acervo({"--tipo", "casamento", "--buscar"}));

    struct Caso {
        std::vector<std::string> args;
        std::string erro;
    };
    for (const Caso& c : std::vector<Caso>{
             {{"--buscar"}, "falta o texto de --buscar"},
             {{"--buscar", "x", "--tipo", "batismo"}, "tipo desconhecido: batismo"},
             {{"--buscar", "x", "--ano", "1940-1930"}, "ano inválido: 1940-1930 (por exemplo 1934 ou 1930-1940)"},
             {{"--buscar", "x", "--ano", "trinta"}, "ano inválido: trinta (por exemplo 1934 ou 1930-1940)"},
             {{"--buscar", "x", "--limite", "0"}, "limite inválido: 0 (de 1 a 100000)"},
             {{"--buscar", "x", "--livro"}, "falta o valor de --livro"},
             {{"--buscar", "x", "--pasta", "/a"}, "opção desconhecida com --buscar: --pasta"},
             {{"--buscar", "\"*-"}, "--buscar precisa de um nome ou de um filtro (--tipo, --ano, --livro, --termo)"},
             {{"--indexar", "/a", "--tipo", "obito"}, "opção desconhecida com --indexar: --tipo"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = interpretar_acervo(c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.erro);
    }
}

TEST(LinhaDeComandoAcervo, LinhaDeUmResultado) {
    busca::Resultado r;
    r.qualidade = busca::Qualidade::fonetico;
    busca::CertidaoDoAcervo& c = r.certidao;
    c.tipo = "casamento";
    c.pasta = "/acervo/Livro 31";
    c.arquivo = "certidao_3227_N.txt";
    c.em_arquivos_n = true;
    c.livro = "31";
    c.folha = "12V";
    c.termo = "3227";
    c.nomes = {{"Nome_Noivo_Solteiro", "José\tBatista"},
               {"Novo_Nome_Noivo", "José\tBatista"},
               {"Nome_Noiva_Solteira", "Maria\nda Silva"},
               {"Novo_Nome_Noiva", ""}};
    c.datas = {{"Data_Registro", "11/05/1934"}, {"Data_Casamento", ""}};
    EXPECT_EQ(linha_de_resultado(r),
              "fonetico\tcasamento\tJosé Batista / Maria da Silva\t11/05/1934\t31\t12V\t3227\t"
              "/acervo/Livro 31\tarquivos_N/certidao_3227_N.txt");
    r.qualidade.reset();
    EXPECT_TRUE(linha_de_resultado(r).starts_with("filtro\t"));
}

// certidoes-lote in a program folder of its own, the index in a data folder of
// its own, and an archive of a marriage book and a birth book.
class AcervoPontaAPonta : public testing::Test {
  protected:
    void SetUp() override {
        lote_ = certidoes::teste::programa_isolado(LOTE, (pasta_ / "programa").string());
        busca::teste::gravar_livro(acervo() / "Casamentos 31", "casamento",
                                   {{"3227",
                                     {{"Termo", "3227"},
                                      {"Folha", "12V"},
                                      {"Livro", "31"},
                                      {"Nome_Noivo_Solteiro", "José Baptista"},
                                      {"Nome_Noiva_Solteira", "Maria Aparecida"},
                                      {"Data_Casamento", "10/05/1934"}}}});
        busca::teste::gravar_livro(acervo() / "Nascimentos 5", "nascimento",
                                   {{"7",
                                     {{"TERMO", "7"},
                                      {"NOME", "Joanna Baptista"},
                                      {"FILIAÇÃO 2", "Ma. da Conceição"},
                                      {"DATA DO NASCIMENTO", "02/03/1940"}}}});
    }

    fs::path acervo() const { return pasta_ / "acervo"; }
    fs::path indice() const { return pasta_ / "dados" / "certidoes" / "acervo.sqlite"; }

    struct Saida {
        int codigo;
        std::string saida, erros;
    };
    Saida rodar(std::vector<std::string> args, bool com_acervo = true) {
        args.insert(args.begin(), lote_);
        certidoes::teste::Processo p(args, {{"XDG_DATA_HOME", (pasta_ / "dados").string()},
                                            {"CERTIDOES_ACERVO", com_acervo ? acervo().string() : ""}});
        const int codigo = p.esperar();
        return {codigo, p.saida(), p.erros()};
    }

    certidoes::teste::PastaTemporaria pasta_;
    std::string lote_;
};

TEST_F(AcervoPontaAPonta, IndexarEBuscar) {
    // Without an index, --buscar builds it from CERTIDOES_ACERVO first.
    Saida s = rodar({"--buscar", "Jose Batista"});
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_THAT(s.erros, HasSubstr("O índice do acervo ainda não existe"));
    EXPECT_EQ(s.saida, "fonetico\tcasamento\tJosé Baptista / Maria Aparecida\t10/05/1934\t31\t12V\t3227\t" +
                           (acervo() / "Casamentos 31").string() + "\tarquivos/certidao_3227.txt\n");
    EXPECT_TRUE(fs::is_regular_file(indice()));

    s = rodar({"--indexar"});
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_THAT(s.saida, HasSubstr("Índice do acervo atualizado: 2 livro(s) — 0 novo(s), 0 atualizado(s), 2 sem "
                                   "mudança"));
    EXPECT_THAT(s.erros, HasSubstr("[acervo] 2/2 livro(s) — "));

    s = rodar({"--buscar", "Maria Conceicao", "--tipo", "nascimento", "--ano", "1939-1941"});
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_EQ(s.saida, "fonetico\tnascimento\tJoanna Baptista / Ma. da Conceição\t02/03/1940\t\t\t7\t" +
                           (acervo() / "Nascimentos 5").string() + "\tarquivos/certidao_7.txt\n");

    s = rodar({"--buscar", "", "--termo", "3227"});
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_TRUE(s.saida.starts_with("filtro\tcasamento\t")) << s.saida;

    for (const std::string hostil : {"ninguém", "\"; DROP TABLE livros; --", "Batista\" OR \"1\"=\"1", "NEAR(a b)"}) {
        SCOPED_TRACE(hostil);
        s = rodar({"--buscar", hostil});
        EXPECT_EQ(s.codigo, SAIDA_ACERVO_RESSALVA) << s.erros;
        EXPECT_EQ(s.saida, "");
        EXPECT_THAT(s.erros, HasSubstr("Nenhuma certidão encontrada."));
    }
    EXPECT_EQ(base::dividir_linhas(rodar({"--buscar", "Baptista"}).saida).size(), 2u);
}

TEST_F(AcervoPontaAPonta, PastaDoAcervoAusenteENadaConfigurado) {
    Saida s = rodar({"--indexar", acervo().string(), (pasta_ / "desligada").string()});
    EXPECT_EQ(s.codigo, SAIDA_ACERVO_RESSALVA) << s.erros;
    EXPECT_THAT(s.erros,
                HasSubstr("Pasta do acervo não encontrada (desconectada?): " + (pasta_ / "desligada").string()));
    EXPECT_THAT(s.saida, HasSubstr("2 novo(s)"));

    fs::rename(acervo() / "Nascimentos 5", pasta_ / "fora");
    s = rodar({"--indexar", acervo().string()});
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_THAT(s.saida, HasSubstr("1 indisponível(is)"));
    s = rodar({"--buscar", "Joana"});
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_THAT(s.erros, HasSubstr("Livro indisponível (a pasta não foi encontrada na última indexação): " +
                                   (acervo() / "Nascimentos 5").string()));

    fs::remove_all(pasta_ / "dados");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--indexar"}, {"--buscar", "x"}}) {
        SCOPED_TRACE(args[0]);
        s = rodar(args, false);
        EXPECT_EQ(s.codigo, SAIDA_FALHA);
        EXPECT_THAT(s.erros, HasSubstr("CERTIDOES_ACERVO"));
    }

    s = rodar({"--buscar", "x", "--ano", "abc"});
    EXPECT_EQ(s.codigo, SAIDA_FALHA);
    EXPECT_THAT(s.erros, HasSubstr("ano inválido: abc"));
    EXPECT_THAT(s.erros, HasSubstr("Código de saída"));

    s = rodar({"--help"});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_THAT(s.saida, HasSubstr("--indexar"));
    EXPECT_THAT(s.saida, HasSubstr("--buscar"));
}

}  // namespace
}  // namespace certidoes::lote
