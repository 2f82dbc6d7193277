#include "qualidade/estatistica.h"

#include <gtest/gtest.h>

#include <set>

namespace certidoes::qualidade {
namespace {

TEST(Estatistica, IntervaloDeWilson) {
    struct Caso {
        std::uint64_t acertos, total;
        double inferior, superior;
    };
    // 0 % and 100 %: the interval reaches the bound, z²/(n + z²) away on the other side.
    const std::vector<Caso> casos = {
        {0, 10, 0.0, 0.277533},         {10, 10, 0.722467, 1.0}, {5, 10, 0.236593, 0.763407},
        {297, 308, 0.937190, 0.979943}, {1, 1, 0.206549, 1.0},   {0, 1000, 0.0, 0.003827},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::Message() << c.acertos << " de " << c.total);
        const auto ic = wilson(c.acertos, c.total);
        ASSERT_TRUE(ic);
        EXPECT_NEAR(ic->inferior, c.inferior, 1e-5);
        EXPECT_NEAR(ic->superior, c.superior, 1e-5);
        EXPECT_GE(ic->inferior, 0.0);
        EXPECT_LE(ic->superior, 1.0);
    }
    EXPECT_FALSE(wilson(0, 0));
}

TEST(Estatistica, TamanhoDaAmostraComESemCorrecaoFinita) {
    EXPECT_NEAR(tamanho_sem_correcao(), 1067.07, 0.01);  // 1,96² · ¼ / 0,03²
    EXPECT_NEAR(tamanho_sem_correcao(0.05), 384.15, 0.01);
    struct Caso {
        std::size_t populacao, esperado;
    };
    const std::vector<Caso> casos = {
        {0, 0}, {1, 1}, {10, 10}, {100, 92}, {212, 178}, {1000, 517}, {50000, 1045}, {100000000, 1068},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.populacao);
        EXPECT_EQ(tamanho_da_amostra(c.populacao), c.esperado);
    }
    EXPECT_EQ(tamanho_da_amostra(1000, 0.05), 278u);
}

TEST(Estatistica, SorteioEspalhadoEReprodutivel) {
    const auto a = sortear_posicoes(1000, 30, 42);
    ASSERT_EQ(a.size(), 30u);
    EXPECT_EQ(a, sortear_posicoes(1000, 30, 42));
    EXPECT_NE(a, sortear_posicoes(1000, 30, 43));
    // One in each run of the positions, so the pages of the whole book are in it.
    for (std::size_t s = 0; s < a.size(); ++s) {
        EXPECT_GE(a[s], s * 1000 / 30) << s;
        EXPECT_LT(a[s], (s + 1) * 1000 / 30) << s;
    }
    EXPECT_EQ(sortear_posicoes(5, 9, 1), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(sortear_posicoes(0, 3, 1).empty());
    EXPECT_TRUE(sortear_posicoes(3, 0, 1).empty());
    // Every position can be drawn: over many seeds each of 3 in a run of 3 shows up.
    std::set<std::size_t> vistas;
    for (std::uint64_t semente = 0; semente < 200; ++semente)
        vistas.insert(sortear_posicoes(3, 1, semente).front());
    EXPECT_EQ(vistas, (std::set<std::size_t>{0, 1, 2}));
    EXPECT_LT(nova_semente(), std::uint64_t{1} << 53);
}

}  // namespace
}  // namespace certidoes::qualidade
