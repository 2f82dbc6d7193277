#include "ai/politica.h"

#include "ai/limites.h"

namespace certidoes::ai {

namespace {

Acao seguinte(const Gasto& g) {
    return g.tentativas < TENTATIVAS ? Acao::repetir : Acao::esgotar;
}

}  // namespace

Acao decidir(Desfecho d, const Gasto& g) {
    switch (d) {
        case Desfecho::resposta: return Acao::devolver;
        case Desfecho::endereco_recusado:
        case Desfecho::resposta_grande:
        case Desfecho::recusa: return Acao::desistir;
        case Desfecho::referencia_recusada:
        case Desfecho::pedido_grande: return g.remendada ? Acao::desistir : Acao::remendar;
        case Desfecho::thinking_recusado: return g.tentativas < TENTATIVAS ? Acao::remendar : Acao::esgotar;
        case Desfecho::limite_por_minuto: return g.pausas < PAUSAS_POR_CHAMADA ? Acao::pausar : seguinte(g);
        case Desfecho::limite_sem_detalhes: return g.recuo < RECUO_MAXIMO ? Acao::pausar : Acao::esgotar;
        case Desfecho::corpo_invalido:
        case Desfecho::tempo_esgotado:
        case Desfecho::rede:
        case Desfecho::cota:
        case Desfecho::transitorio: break;
    }
    return seguinte(g);
}

bool gasta_tentativa(Desfecho d, Acao a) {
    if (a == Acao::pausar) return false;
    return !(a == Acao::remendar && d != Desfecho::thinking_recusado);
}

}  // namespace certidoes::ai
