// Gaps between record numbers, and how a range is counted and listed.

#include "auditoria_termos/lacunas.h"
#include "apoio_auditoria.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::auditoria_termos {
namespace {

using namespace teste_auditoria;
using testing::ElementsAre;
using testing::IsEmpty;

TEST(DetectarLacunas, IntervalosEntreVizinhos) {
    EXPECT_THAT(_detectar_lacunas({1, 2, 4}), ElementsAre(Lacuna{3, 3}));
    EXPECT_THAT(_detectar_lacunas({10, 15, 16, 20}), ElementsAre(Lacuna{11, 14}, Lacuna{17, 19}));
    EXPECT_THAT(_detectar_lacunas({5}), IsEmpty());
    EXPECT_THAT(_detectar_lacunas({}), IsEmpty());
    EXPECT_THAT(_detectar_lacunas({1, MAXIMO}), ElementsAre(Lacuna{2, Numero(MAXIMO).antecessor()}));
    EXPECT_THAT(_detectar_lacunas({MAXIMO, ALEM}), IsEmpty());  // neighbours across 2^64
    EXPECT_THAT(_detectar_lacunas({1, MUITO_ALEM}), ElementsAre(Lacuna{2, MUITO_ALEM.antecessor()}));
}

TEST(Lacunas, ContamNumerosEListamSoAsCurtas) {
    EXPECT_EQ(tamanho({3, 3}), 1u);
    EXPECT_THAT(numeros_da_lacuna({13, 14}), ElementsAre("13", "14"));
    EXPECT_EQ(numeros_da_lacuna({1, MAX_LACUNA_NUMERO_A_NUMERO}).size(), MAX_LACUNA_NUMERO_A_NUMERO);
    EXPECT_THAT(numeros_da_lacuna({1, MAX_LACUNA_NUMERO_A_NUMERO + 1}), IsEmpty());
    EXPECT_THAT(numeros_da_lacuna({MAXIMO, ALEM}), ElementsAre("18446744073709551615", "18446744073709551616"));
    EXPECT_EQ(tamanho({2, MUITO_ALEM}), MUITO_ALEM.antecessor());  // beyond 64 bits: counted, not listed
    EXPECT_THAT(numeros_da_lacuna({2, MUITO_ALEM}), IsEmpty());
    ResultadoAuditoria r;
    r.faltando_real = {{3, 3}, {301, 19580311}};
    EXPECT_EQ(total_faltando(r), 19580012u);
    r.faltando_real.push_back({1, MAXIMO});
    EXPECT_EQ(total_faltando(r), *Numero::de_digitos("18446744073729131627"));
}

}  // namespace
}  // namespace certidoes::auditoria_termos
