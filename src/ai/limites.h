#pragma once

// The service's rate limits: what a 429 answer's details say (a per-minute or
// per-second limit to wait out, or a daily or billing quota that stops the
// run), and the one pause that all the calls of a run wait at together.

#include "base/relogio.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace certidoes::ai {

// Longest single wait on a rate limit, whatever delay the service asks for.
inline constexpr double ESPERA_MAXIMA_LIMITE = 120.0;
// Waits on a rate limit one call may make without spending one of its four
// attempts; past them a 429 counts as an attempt, as without details.
inline constexpr int PAUSAS_POR_CHAMADA = 10;
// Wait for a per-minute (per-second) limit whose answer gives no delay.
inline constexpr double ESPERA_PADRAO_MINUTO = 60.0;
inline constexpr double ESPERA_PADRAO_SEGUNDO = 1.0;

enum class TipoRecusa {
    sem_detalhes,  // nothing readable in the details: the plain retry schedule
    por_minuto,    // a per-minute or per-second limit (or a delay the service gives): wait and go on
    diaria,        // a daily or billing quota: retrying today does not help
};

struct Recusa429 {
    TipoRecusa tipo = TipoRecusa::sem_detalhes;
    bool faturamento = false;     // the message speaks of the plan or billing (sem_detalhes)
    double espera = 0;            // seconds to wait (por_minuto), capped at ESPERA_MAXIMA_LIMITE
    double espera_pedida = 0;     // what the service asked for (RetryInfo), or the default used
    bool espera_absurda = false;  // the service asked for more than ESPERA_MAXIMA_LIMITE
    bool por_segundo = false;     // the limit is per second, not per minute
    std::string cota;             // the quotaId (or metric) that decided, or empty
};

// Reads the `error.details` of a 429 answer body: google.rpc.RetryInfo
// (retryDelay as "34s" or {seconds, nanos}), google.rpc.QuotaFailure
// violations (quotaId, quotaMetric) and a google.rpc.ErrorInfo reason. A
// billing violation or reason makes it `diaria`. A daily violation does too,
// unless a per-minute or per-second one is listed with it and the service
// asks to retry within a minute: then the short limit is the one that was hit
// (a spent daily quota would not come back in seconds) and it is `por_minuto`.
// A per-minute or per-second violation, or a RetryInfo alone, makes it
// `por_minuto`; anything else (no details, malformed JSON or values) is
// `sem_detalhes`, with `faturamento` telling whether its message speaks of
// the plan or billing. Never fails.
Recusa429 classificar_recusa(std::string_view corpo);

// Backoff on 429s without details: the wait before the n-th (from 0) repeat,
// RECUO_INICIAL doubling up to RECUO_TETO, half of it fixed and half drawn
// (`sorte` in [0, 1)), so that the workers of a run do not come back together.
inline constexpr double RECUO_INICIAL = 5.0;
inline constexpr double RECUO_TETO = 60.0;
double espera_de_recuo(int n, double sorte);

// The log line of a wait: "limite por minuto: aguardando 34 s", with the
// quota's name and, when the service asked for more, the cap.
std::string linha_de_espera(const Recusa429& r);

// One pause shared by every call of a run: a per-minute refusal seen by one
// worker holds all of them, so that they do not each hammer the service.
// Time comes from the clock seam and waits go through the sleeper seam
// (base::agora, base::dormir), so tests never sleep.
class PausaCompartilhada {
  public:
    // Holds the calls for `segundos` from now, or longer if already held
    // longer. Answers whether this extended the pause by more than a second
    // (so that a burst of refusals is reported once).
    bool pausar(double segundos);
    // Waits while the pause lasts, in steps of at most a second, asking
    // `parar` before each step (none: never). Answers false when stopped.
    bool aguardar(const std::function<bool()>& parar) const;
    // Whether a pause is in force now.
    bool em_pausa() const;

  private:
    mutable std::mutex trava_;
    std::optional<base::Instante> ate_;
    std::atomic<unsigned long long> geracao_{0};  // bumped at each extension
};

}  // namespace certidoes::ai
