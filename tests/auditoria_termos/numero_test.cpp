// Record numbers: read from a cell or a file name, compared and added as digits.

#include "auditoria_termos/numero.h"
#include "apoio_auditoria.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace certidoes::auditoria_termos {
namespace {

using namespace teste_auditoria;

TEST(ExtrairOrdem, PrimeiraSequenciaDeDigitos) {
    const struct {
        std::string texto;
        std::optional<Termo> numero;
    } casos[] = {
        {"26", 26},
        {"26V", 26},
        {"TERMO 26v", 26},
        {"026", 26},
        {"000125", 125},
        {"12 e 13", 12},
        {"0000000000000000000000000007", 7},
        {"18446744073709551615", MAXIMO},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"", std::nullopt},
        {"s/n", std::nullopt},
        {"SEM EFEITO", std::nullopt},
        {"18446744073709551616", ALEM},  // beyond 64 bits: kept, digit for digit
        {"TERMO 00099999999999999999999999V", MUITO_ALEM},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(_extrair_ordem(c.texto), c.numero);
    }
}

TEST(Numero, ComparaESomaComoDigitos) {
    const auto n = [](const char* d) { return *Numero::de_digitos(d); };
    EXPECT_EQ(n("0007").texto(), "7");
    EXPECT_EQ(n("000").texto(), "0");
    EXPECT_EQ(Numero::de_digitos(""), std::nullopt);
    EXPECT_EQ(Numero::de_digitos("12a"), std::nullopt);
    EXPECT_LT(n("9"), n("10"));  // by length first, not as text
    EXPECT_LT(n("123"), n("124"));
    EXPECT_GT(MUITO_ALEM, ALEM);
    EXPECT_EQ(Numero(MAXIMO).sucessor(), ALEM);
    EXPECT_EQ(ALEM.antecessor(), MAXIMO);
    EXPECT_EQ(n("1000").antecessor(), 999u);
    EXPECT_EQ(Numero(0).antecessor(), 0u);
    EXPECT_EQ(MUITO_ALEM - ALEM, n("99981553255926290448383"));
    EXPECT_EQ((MUITO_ALEM - ALEM) + ALEM, MUITO_ALEM);
    EXPECT_EQ(Numero(3) - Numero(5), 0u);
    EXPECT_EQ(fmt::format("{}", ALEM), "18446744073709551616");
}

TEST(TermoDoArquivo, NomesDaEtapa2) {
    EXPECT_EQ(termo_do_arquivo("certidao_3230.txt"), Termo(3230));
    EXPECT_EQ(termo_do_arquivo(" CERTIDAO_0125.TXT "), Termo(125));
    EXPECT_EQ(termo_do_arquivo("certidao_3227.txt (+2 parte(s))"), Termo(3227));
    for (const char* outro : {"certidao_32_N.txt", "certidao_N.txt", "notas.txt", "certidao_3230.txt x"})
        EXPECT_FALSE(termo_do_arquivo(outro)) << outro;
}

TEST(Codificacao, CodigosComparamComoOsNumeros) {
    Codificacao c;
    const auto n = [&](const char* texto) { return c.codificar_texto(texto); };
    const Codificacao::Codigo um = n("1"), maximo_curto = n("999999999999999999"), longo = n("1000000000000000000"),
                              longo_de_novo = n("TERMO 0001000000000000000000V"), maior = n(MUITO_ALEM.texto().c_str());
    EXPECT_TRUE(Codificacao::curto(maximo_curto));
    EXPECT_FALSE(Codificacao::curto(longo));
    EXPECT_EQ(n("s/n"), Codificacao::NENHUM);
    EXPECT_EQ(n("000"), Codificacao::NENHUM);
    const std::vector<Codificacao::Codigo> ascendentes = {um, maximo_curto, longo, maior, Codificacao::NENHUM};
    for (std::size_t i = 0; i < ascendentes.size(); ++i)
        for (std::size_t j = 0; j < ascendentes.size(); ++j) {
            EXPECT_EQ(c.menor(ascendentes[i], ascendentes[j]), i < j) << i << " " << j;
            EXPECT_EQ(c.igual(ascendentes[i], ascendentes[j]), i == j) << i << " " << j;
        }
    EXPECT_NE(longo, longo_de_novo);  // two codes of one number
    EXPECT_TRUE(c.igual(longo, longo_de_novo));
    EXPECT_EQ(c.numero(longo_de_novo).texto(), "1000000000000000000");
    EXPECT_EQ(c.numero(maximo_curto), *Numero::de_digitos("999999999999999999"));
    std::vector<Codificacao::Codigo> v = {maior, longo, um, longo_de_novo, um, maximo_curto};
    c.ordenar(v);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(c.numero(v[0]), 1u);
    EXPECT_EQ(c.numero(v[3]), MUITO_ALEM);
}

TEST(ListaTermos, OitoBytesPorNumeroEORestoAParte) {
    ListaTermos l = {"1", "2", "007", "18446744073709551616", "abc", "999999999999999999"};
    EXPECT_EQ(l.size(), 6u);
    EXPECT_EQ(l.textos(),
              (std::vector<std::string>{"1", "2", "007", "18446744073709551616", "abc", "999999999999999999"}));
    EXPECT_EQ(l.front(), "1");
    EXPECT_EQ(l.back(), "999999999999999999");
    l.definir(0, "***");
    l.definir(2, "7");
    EXPECT_EQ(l[0], "***");
    EXPECT_EQ(l[2], "7");
    EXPECT_EQ(l, (ListaTermos{"***", "2", "7", "18446744073709551616", "abc", "999999999999999999"}));
    EXPECT_TRUE(ListaTermos().empty());
}

}  // namespace
}  // namespace certidoes::auditoria_termos
