#include "ai/politica.h"

#include "ai/limites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace certidoes::ai {
namespace {

TEST(Politica, CadaDesfechoLevaASuaAcao) {
    struct Caso {
        std::string nome;
        Desfecho desfecho;
        Gasto gasto;
        Acao acao;
        bool gasta;
    };
    const Gasto primeira{1, 0, false};
    const Gasto ultima{TENTATIVAS, 0, false};
    const std::vector<Caso> casos = {
        {"resposta", Desfecho::resposta, primeira, Acao::devolver, true},
        {"resposta na última", Desfecho::resposta, ultima, Acao::devolver, true},
        {"503 repete", Desfecho::transitorio, primeira, Acao::repetir, true},
        {"503 na última esgota", Desfecho::transitorio, ultima, Acao::esgotar, true},
        {"tempo esgotado", Desfecho::tempo_esgotado, primeira, Acao::repetir, true},
        {"rede", Desfecho::rede, {3, 0, false}, Acao::repetir, true},
        {"200 sem JSON", Desfecho::corpo_invalido, ultima, Acao::esgotar, true},
        {"cota repete até esgotar", Desfecho::cota, {2, 0, false}, Acao::repetir, true},
        {"cota na última", Desfecho::cota, ultima, Acao::esgotar, true},
        {"por minuto pausa", Desfecho::limite_por_minuto, primeira, Acao::pausar, false},
        {"por minuto pausa mesmo na última", Desfecho::limite_por_minuto, ultima, Acao::pausar, false},
        {"por minuto sem pausas", Desfecho::limite_por_minuto, {1, PAUSAS_POR_CHAMADA, false}, Acao::repetir, true},
        {"por minuto sem pausas na última",
         Desfecho::limite_por_minuto,
         {TENTATIVAS, PAUSAS_POR_CHAMADA, false},
         Acao::esgotar,
         true},
        {"thinking recusado", Desfecho::thinking_recusado, primeira, Acao::remendar, true},
        {"thinking recusado na última", Desfecho::thinking_recusado, ultima, Acao::esgotar, true},
        {"arquivo sumiu", Desfecho::referencia_recusada, primeira, Acao::remendar, false},
        {"arquivo sumiu de novo", Desfecho::referencia_recusada, {1, 0, true}, Acao::desistir, true},
        {"400 desiste", Desfecho::recusa, primeira, Acao::desistir, true},
        {"endereço recusado", Desfecho::endereco_recusado, primeira, Acao::desistir, true},
        {"resposta grande", Desfecho::resposta_grande, primeira, Acao::desistir, true},
        {"429 sem detalhes recua", Desfecho::limite_sem_detalhes, primeira, Acao::pausar, false},
        {"429 sem detalhes recua mesmo na última", Desfecho::limite_sem_detalhes, ultima, Acao::pausar, false},
        {"429 sem detalhes no fim do recuo",
         Desfecho::limite_sem_detalhes,
         {1, 0, false, RECUO_MAXIMO},
         Acao::esgotar,
         true},
        {"pedido grande vai por arquivo", Desfecho::pedido_grande, primeira, Acao::remendar, false},
        {"pedido grande de novo", Desfecho::pedido_grande, {1, 0, true}, Acao::desistir, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Acao a = decidir(c.desfecho, c.gasto);
        EXPECT_EQ(a, c.acao);
        EXPECT_EQ(gasta_tentativa(c.desfecho, a), c.gasta);
    }
}

}  // namespace
}  // namespace certidoes::ai
