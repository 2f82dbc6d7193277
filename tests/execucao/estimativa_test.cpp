#include "execucao/estimativa.h"

#include "base/relogio.h"

#include <gtest/gtest.h>

namespace certidoes::execucao {
namespace {

TEST(Estimativa, RitmoETempoQueFalta) {
    struct Caso {
        std::size_t feitas, total;
        double segundos;
        std::string texto;
    };
    for (const Caso& c : std::vector<Caso>{
             {10, 40, 60.0, " · 10.0/min · faltam ~3min00s"},
             {3, 7, 10.0, " · 18.0/min · faltam ~0min13s"},
             {5, 5, 12.0, " · 25.0/min · faltam ~0min00s"},
             {1, 61, 12.0, " · 5.0/min · faltam ~12min00s"},
             {0, 5, 12.0, ""},  // nothing done yet: no rate
             {2, 0, 12.0, ""},  // no total
             {2, 5, 0.0, ""},   // no time
         }) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(texto_estimativa({c.feitas, c.total}, c.segundos), c.texto);
    }
    EXPECT_EQ(texto_faltam(*estimar({1, 61}, 12.0)), "faltam ~12min00s");
}

// The percentage said beside a count is the count's: stage 1's 40 (four of
// eight pages, the bar's share) is said as 50, as "(4/8)" is.
TEST(Estimativa, PercentualDaContagem) {
    EXPECT_EQ(percentual(40, {4, 8}), 50);
    EXPECT_EQ(percentual(80, {8, 8}), 100);
    EXPECT_EQ(percentual(100, {}), 100);  // no count: as given
    EXPECT_EQ(percentual(100, {9, 8}), 100);
}

TEST(Estimativa, CronometroPeloRelogioInjetado) {
    auto agora = std::chrono::system_clock::from_time_t(1000);
    base::definir_relogio([&] { return agora; });
    Cronometro c;
    agora += std::chrono::seconds(90);
    EXPECT_DOUBLE_EQ(c.segundos(), 90.0);
    c.reiniciar();
    agora += std::chrono::seconds(5);
    EXPECT_DOUBLE_EQ(c.segundos(), 5.0);
    base::definir_relogio({});
}

}  // namespace
}  // namespace certidoes::execucao
