#include "base/arquivo_certidao.h"

#include "apoio/apoio.h"
#include "base/texto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::base {
namespace {

using testing::Contains;
using testing::StartsWith;

// The lines a move or the sanitiser logs.
struct Linhas {
    std::vector<std::string> v;
    LinhaDeLog registrar() {
        return [this](std::string_view l) { v.emplace_back(l); };
    }
};

TEST(ArquivoCertidao, CabecalhoSoComOQueTemValor) {
    EXPECT_EQ(conteudo_certidao({"3227", "12V", "31"}, {"Aos dez dias", "3227"}),
              "<<<MATRICULA 3227>>>\n<<<FOLHA 12V>>>\n<<<LIVRO 31>>>\nAos dez dias\n3227");
    EXPECT_EQ(conteudo_certidao({"", "2", ""}, {"texto"}), "<<<FOLHA 2>>>\ntexto");
    EXPECT_EQ(conteudo_certidao({}, {}), "");
    EXPECT_EQ(linhas_certidao("a\r\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(linhas_certidao("  a  \n"), (std::vector<std::string>{"  a  ", ""}));
}

TEST(ArquivoCertidao, Nomes) {
    struct Caso {
        std::string matricula, parcial, nome, segundo;
    };
    const Caso casos[] = {
        {"3227", "", "certidao_3227.txt", "certidao_3227_2.txt"},
        {"3229", "323?", "certidao_3229.txt", "certidao_3229_2.txt"},  // inferred: the number names it
        {"", "323?", "certidao_323_N.txt", "certidao_323_N_2.txt"},
        {"", "????", "certidao_N.txt", "certidao_N_2.txt"},
        {"", "", "certidao_N.txt", "certidao_N_2.txt"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string tronco = tronco_certidao(c.matricula, c.parcial);
        EXPECT_EQ(nome_certidao(tronco), c.nome);
        EXPECT_EQ(nome_certidao(tronco, 2), c.segundo);
        EXPECT_EQ(RX_TXT_PROBLEMA_N.contem(c.nome), c.matricula.empty());
        EXPECT_EQ(RX_TXT_PROBLEMA_N.contem(c.segundo), c.matricula.empty());
    }
    EXPECT_EQ(tronco_sem_nome("certidao_3227"), "certidao_3227_N");
    EXPECT_EQ(tronco_sem_nome("certidao_323_n"), "certidao_323_n");
    EXPECT_EQ(nome_certidao(tronco_sem_nome("000125"), 3, ".TXT"), "000125_N_3.TXT");
    EXPECT_TRUE(RX_TXT_PROBLEMA_N.contem("CERTIDAO_N.TXT"));
    EXPECT_FALSE(RX_TXT_PROBLEMA_N.contem("certidao_N.txt.bak"));
}

TEST(ArquivoCertidao, PastaDosSeparados) {
    EXPECT_EQ(pasta_arquivos_n("/livro/arquivos"), std::filesystem::path("/livro/arquivos_N"));
    EXPECT_EQ(pasta_arquivos_n("/livro/arquivos/"), std::filesystem::path("/livro/arquivos_N"));
    EXPECT_EQ(pasta_arquivos_n("/livro/Arquivos"), std::filesystem::path("/livro/Arquivos/arquivos_N"));
    EXPECT_EQ(pasta_arquivos_n("/livro/txt"), std::filesystem::path("/livro/txt/arquivos_N"));
}

TEST(ArquivoCertidao, SanitizadorDoNCursivo) {
    struct Caso {
        std::string entrada, saida;
    };
    const std::vector<Caso> casos = {
        {"509", "9"},         {"5010", "10"},   {"4011", "11"}, {"50125", "125"}, {"5099", "99"},
        {"4099", "99"},       {"5000", "5000"}, {"5012", "12"}, {"5001", "01"},   {"512", "12"},
        {"450", "50"},        {"500", "500"},   {"400", "400"}, {"45", "45"},     {"3227", "3227"},
        {"501234", "501234"}, {"322?", "322?"}, {" 509 ", "9"}, {"", ""},         {" 5?9 ", " 5?9 "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE("'" + c.entrada + "'");
        EXPECT_EQ(_sanitizar_matricula_no(c.entrada, {}), c.saida);
    }
    Linhas info;
    _sanitizar_matricula_no("5010", info.registrar());
    _sanitizar_matricula_no("512", info.registrar());
    _sanitizar_matricula_no("3227", info.registrar());
    EXPECT_EQ(info.v, (std::vector<std::string>{
                          "SANITIZADOR Nº: matrícula 5010 → 10 (prefixo '50' removido = 'Nº' cursivo fantasma)",
                          "SANITIZADOR Nº: matrícula 512 → 12 (prefixo '5' removido = 'N' cursivo fantasma)"}));
}

TEST(ArquivoCertidao, MoverProblemaParaArquivosN) {
    const teste::PastaTemporaria p;
    std::filesystem::create_directories(p / "arquivos");
    teste::gravar(p / "arquivos" / "certidao_N.txt", "novo");
    std::filesystem::create_directories(p / "arquivos_N");
    teste::gravar(p / "arquivos_N" / "certidao_N.txt", "de uma execução anterior");
    Linhas log;
    EXPECT_TRUE(_mover_txt_problema(p / "arquivos" / "certidao_N.txt", log.registrar()));
    EXPECT_EQ(teste::ler(p / "arquivos_N" / "certidao_N.txt"), "novo");
    EXPECT_FALSE(std::filesystem::exists(p / "arquivos" / "certidao_N.txt"));
    EXPECT_EQ(log.v, std::vector<std::string>{"CERTIDÃO COM PROBLEMA — certidao_N.txt movido de arquivos/ para "
                                              "arquivos_N/"});

    const teste::PastaTemporaria q;
    std::filesystem::create_directories(q / "arquivos");
    teste::gravar(q / "arquivos_N", "não é pasta");
    teste::gravar(q / "arquivos" / "certidao_N.txt", "x");
    Linhas falha;
    EXPECT_FALSE(_mover_txt_problema(q / "arquivos" / "certidao_N.txt", falha.registrar()));
    EXPECT_THAT(falha.v, Contains(StartsWith("⚠️ Não foi possível mover certidao_N.txt para arquivos_N/: ")));
    EXPECT_TRUE(std::filesystem::exists(q / "arquivos" / "certidao_N.txt"));
}

TEST(ArquivoCertidao, MoverSemNomeNomesEConflitos) {
    teste::PastaTemporaria p;
    const auto arq = p / "arquivos";
    const auto n = p / "arquivos_N";
    std::filesystem::create_directories(arq);
    Linhas log;

    EXPECT_FALSE(_mover_txt_sem_nome(arq / "nao-existe.txt", "SEM NOME", log.registrar()));
    EXPECT_TRUE(log.v.empty());

    teste::gravar(arq / "certidao_323_N.txt", "a");
    EXPECT_TRUE(_mover_txt_sem_nome(arq / "certidao_323_N.txt", "SEM NOME", log.registrar()));
    EXPECT_TRUE(std::filesystem::exists(n / "certidao_323_N.txt"));
    EXPECT_THAT(log.v, Contains("SEM NOME — certidao_323_N.txt movido para arquivos_N/certidao_323_N.txt"));

    teste::gravar(p / "000125.txt", "b");  // a file outside arquivos: arquivos_N goes beside it
    EXPECT_TRUE(_mover_txt_sem_nome(p / "000125.txt", "SEM NOME DO OBITUADO", log.registrar()));
    EXPECT_EQ(teste::ler(n / "000125_N.txt"), "b");

    // The same record set apart before (same header): replaced.
    teste::gravar(n / "certidao_3227_N.txt", "<<<MATRICULA 3227>>>\nleitura de uma execução anterior");
    teste::gravar(arq / "certidao_3227.txt", "<<<MATRICULA 3227>>>\nnoivo sem nome");
    EXPECT_TRUE(_mover_txt_sem_nome(arq / "certidao_3227.txt", "SEM NOME DO NOIVO", log.registrar()));
    EXPECT_EQ(teste::ler(n / "certidao_3227_N.txt"), "<<<MATRICULA 3227>>>\nnoivo sem nome");

    // Another record under that name (stage 1 set the reading 3228? apart there), of this run or an
    // earlier one: kept, and the record goes under the first name that is free or holds it.
    teste::gravar(n / "certidao_3228_N.txt", "<<<FOLHA 2>>>\nregistro lido 3228?");
    for (int vez = 0; vez < 2; ++vez) {
        teste::gravar(arq / "certidao_3228.txt", "<<<MATRICULA 3228>>>\noutro registro " + std::to_string(vez));
        EXPECT_TRUE(_mover_txt_sem_nome(arq / "certidao_3228.txt", "SEM NOME DO NOIVO", log.registrar()));
    }
    EXPECT_EQ(teste::ler(n / "certidao_3228_N.txt"), "<<<FOLHA 2>>>\nregistro lido 3228?");
    EXPECT_EQ(teste::ler(n / "certidao_3228_N_2.txt"), "<<<MATRICULA 3228>>>\noutro registro 1");
    EXPECT_FALSE(std::filesystem::exists(n / "certidao_3228_N_3.txt"));
    EXPECT_THAT(log.v, Contains("SEM NOME DO NOIVO — certidao_3228.txt movido para arquivos_N/certidao_3228_N_2.txt "
                                "(arquivos_N/certidao_3228_N.txt é outra certidão; mantido)"));

    // A first line this module does not write is no header: different texts are different records.
    teste::gravar(n / "certidao_3230_N.txt", "MATRICULA 3230\numa certidão");
    teste::gravar(arq / "certidao_3230.txt", "MATRICULA 3230\noutra certidão");
    EXPECT_TRUE(_mover_txt_sem_nome(arq / "certidao_3230.txt", "SEM NOME DO NOIVO", log.registrar()));
    EXPECT_EQ(teste::ler(n / "certidao_3230_N.txt"), "MATRICULA 3230\numa certidão");
    EXPECT_EQ(teste::ler(n / "certidao_3230_N_2.txt"), "MATRICULA 3230\noutra certidão");
}

TEST(ArquivoCertidao, MoverSemNomeQueFalhaAvisaEDevolveNao) {
    teste::PastaTemporaria p;
    std::filesystem::create_directories(p / "arquivos");
    teste::gravar(p / "arquivos_N", "não é pasta");
    teste::gravar(p / "arquivos" / "certidao_1.txt", "x");
    Linhas log;
    EXPECT_FALSE(_mover_txt_sem_nome(p / "arquivos" / "certidao_1.txt", "SEM NOME", log.registrar()));
    EXPECT_THAT(log.v, Contains(StartsWith("Não foi possível mover " + (p / "arquivos" / "certidao_1.txt").string() +
                                           " para arquivos_N: ")));
    EXPECT_TRUE(std::filesystem::exists(p / "arquivos" / "certidao_1.txt"));
}

TEST(CabecalhoDaCertidao, NumeroPostoOuTrocado) {
    struct Caso {
        std::string antes, depois;
    };
    const std::vector<Caso> casos = {
        {"<<<FOLHA 3>>>\ntexto", "<<<MATRICULA 7>>>\n<<<FOLHA 3>>>\ntexto"},
        {"<<<MATRICULA 5>>>\n<<<FOLHA 3>>>\ntexto", "<<<MATRICULA 7>>>\n<<<FOLHA 3>>>\ntexto"},
        {"<<<FOLHA 3>>>\n<<<MATRICULA 5>>>\ntexto", "<<<FOLHA 3>>>\n<<<MATRICULA 7>>>\ntexto"},
        {"", "<<<MATRICULA 7>>>"},
        {"a\nb\nc\n<<<MATRICULA 5>>>", "<<<MATRICULA 7>>>\na\nb\nc\n<<<MATRICULA 5>>>"},  // only the header counts
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.antes);
        EXPECT_EQ(com_matricula(c.antes, "7"), c.depois);
        EXPECT_EQ(matricula_do_cabecalho(c.depois), "7");
    }
    EXPECT_EQ(matricula_do_cabecalho("texto sem cabeçalho"), "");
}

// One number however many zeros lead it; what is not a number has no value.
TEST(CabecalhoDaCertidao, NumeroPorValor) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"3225", "3225"}, {"03225", "3225"}, {" 003225 ", "3225"}, {"10", "10"}, {"0", ""},
        {"000", ""},      {"", ""},          {"32a5", ""},         {"-5", ""},   {"3225V", ""},
    };
    for (const auto& [numero, valor] : casos)
        EXPECT_EQ(matricula_por_valor(numero), valor) << numero;
}

TEST(CabecalhoDaCertidao, TextoEditadoViraConteudoDoArquivo) {
    EXPECT_EQ(conteudo_editado("a\r\nb\rc\n\n  \n"), juntar({"a", "b", "c"}, QUEBRA_LINHA));
    EXPECT_EQ(conteudo_editado(""), "");
    EXPECT_EQ(conteudo_editado("  x  "), "  x  ");  // a line keeps its blanks
}

}  // namespace
}  // namespace certidoes::base
