#include "base/arquivo_certidao.h"

#include <gtest/gtest.h>

namespace certidoes::base {
namespace {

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

}  // namespace
}  // namespace certidoes::base
