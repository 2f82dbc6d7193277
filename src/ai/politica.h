#pragma once

// The retry policy of a Gemini call, apart from the sending: what each outcome
// of one attempt leads to (the answer back, the next attempt of the schedule,
// a pause that spends no attempt, a mend of what is sent, giving up).

namespace certidoes::ai {

// Attempts of one call (the schedules ESPERAS_IMAGEM and ESPERAS_TEXTO).
inline constexpr int TENTATIVAS = 4;
// A 429 without details (what a paid key gets when the service is loaded) is
// a passing limit first: the call backs off, with jitter, for at most this
// many seconds in all before it counts the refusals as the quota's.
inline constexpr double RECUO_MAXIMO = 600.0;

// What one attempt came to.
enum class Desfecho {
    resposta,             // 200 with a JSON body
    corpo_invalido,       // 200 whose body is not JSON
    tempo_esgotado,       // the connection or response time-out
    rede,                 // any other transport failure
    endereco_recusado,    // an address the client will not use: a setting to correct
    resposta_grande,      // an answer over the limit read: another would cost as much again
    thinking_recusado,    // 400 naming the thinking configuration
    referencia_recusada,  // the service no longer has a file the call refers to
    limite_por_minuto,    // 429 whose details give a per-minute (per-second) limit to wait out
    limite_sem_detalhes,  // 429 with neither details nor words of the plan or billing: a passing limit
    cota,                 // any other 429 (a daily or billing quota)
    transitorio,          // 500, 502, 503, 504
    recusa,               // any other status
    pedido_grande,        // a body over the service's inline limit: not sent
};

enum class Acao {
    devolver,  // the answer goes back to the caller
    repetir,   // the next attempt, after its wait in the schedule
    pausar,    // every call of the run waits (the limit's delay, or a backoff); then the same attempt goes again
    remendar,  // something else is sent: the thinking configuration (an attempt spent) or the files (none)
    desistir,  // the call ends now with this failure, without another attempt
    esgotar,   // the attempts are used up: the call ends (a quota failure then stops the run)
};

// What a call has spent so far.
struct Gasto {
    int tentativas = 0;      // attempts made, the one just answered included
    int pausas = 0;          // waits on a rate limit
    bool remendada = false;  // the one mend by sending the files again
    double recuo = 0;        // seconds of backoff on 429s without details
};

// The action for the outcome `d` of the attempt just made. Pure: the caller
// counts what it spends (a pause or a mend of the files gives its attempt back).
Acao decidir(Desfecho d, const Gasto& g);

// Whether the action spends the attempt just made.
bool gasta_tentativa(Desfecho d, Acao a);

}  // namespace certidoes::ai
