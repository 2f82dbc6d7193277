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

// The rows of the record-number cells, visited, and their audit order.
struct Numeros {
    explicit Numeros(const std::vector<std::string>& celulas) {
        std::string texto = "TERMO\r\n";
        for (const std::string& c : celulas)
            texto += c + ";x\r\n";  // a second cell, so that an empty number cell still makes a row
        FonteCsv fonte = FonteCsv::de_texto(texto);
        fonte.percorrer([&](const Linha& l) { numeros.ver(l); });
    }
    NumerosDoCsv numeros{0};
};

TEST(NumerosDoCsv, OrdemDeAuditoriaComOuSemLinhasForaDeOrdem) {
    const struct {
        std::vector<std::string> celulas;
        std::vector<std::size_t> ordem;  // the rows in audit order
        std::vector<std::string> distintos;
    } casos[] = {
        {{}, {}, {}},
        {{"1", "2", "3"}, {0, 1, 2}, {"1", "2", "3"}},
        {{"1", "", "2", "2", "s/n", "4"}, {0, 2, 3, 5, 1, 4}, {"1", "2", "4"}},
        {{"", "", ""}, {0, 1, 2}, {}},
        {{"2", "1"}, {1, 0}, {"1", "2"}},
        // Out of order after rows without a number and repeated ones: a code per row from there on.
        {{"5", "", "5", "7", "", "6", "5", "1"}, {7, 0, 2, 6, 5, 3, 1, 4}, {"1", "5", "6", "7"}},
        {{"1", "99999999999999999999999", "99999999999999999999999", "3", "100000000000000000000000"},
         {0, 3, 1, 2, 4},
         {"1", "3", "99999999999999999999999", "100000000000000000000000"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.celulas));
        Numeros n(c.celulas);
        const OrdemDeAuditoria ordem = n.numeros.ordem();
        ASSERT_EQ(ordem.size(), c.ordem.size());
        std::deque<std::int16_t> por_linha;
        for (std::size_t i = 0; i < c.ordem.size(); ++i)
            por_linha.push_back(static_cast<std::int16_t>(i));
        const std::vector<std::int16_t> em_ordem = ordem.em_ordem(por_linha);
        for (std::size_t p = 0; p < c.ordem.size(); ++p) {
            EXPECT_EQ(ordem.linha(p), c.ordem[p]) << p;
            EXPECT_EQ(static_cast<std::size_t>(em_ordem[p]), c.ordem[p]) << p;
            for (std::size_t q = 0; q < c.ordem.size(); ++q)
                EXPECT_EQ(n.numeros.antes(c.ordem[p], c.ordem[q]), p < q) << p << " " << q;
        }
        const Codigos distintos = n.numeros.tirar_distintos();
        EXPECT_EQ(ListaTermos(distintos, n.numeros.codificacao()).textos(), c.distintos);
    }
}

}  // namespace
}  // namespace certidoes::auditoria_termos
