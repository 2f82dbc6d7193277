#pragma once

// The time left of a counted step (pages, records) from its pace so far: one
// estimate for the batch runner's progress line and the window's status line.

#include "base/relogio.h"
#include "base/retornos.h"

#include <optional>
#include <string>

namespace certidoes::execucao {

struct Estimativa {
    double por_minuto = 0;        // units finished per minute so far
    long segundos_restantes = 0;  // at that pace, for the units left
};

// The estimate once something is done, from the seconds since the step began;
// none before (or without a total or any time).
std::optional<Estimativa> estimar(base::Contagem contagem, double segundos);

// The percentage a progress line shows beside its count: that of the count
// (pages or records done of the total) when there is one, so that "50%" and
// "(4/8)" never disagree; `pct` otherwise.
int percentual(int pct, base::Contagem contagem);

// "faltam ~{m}min{ss}s".
std::string texto_faltam(const Estimativa& estimativa);
// The batch runner's progress-line tail: " · {ritmo}/min · faltam ~{m}min{ss}s";
// empty without an estimate.
std::string texto_estimativa(base::Contagem contagem, double segundos);

// Time since a step began, through the clock seam (base::agora).
class Cronometro {
  public:
    Cronometro() : inicio_(base::agora()) {}
    void reiniciar() { inicio_ = base::agora(); }
    double segundos() const { return base::Segundos(base::agora() - inicio_).count(); }

  private:
    base::Instante inicio_;
};

}  // namespace certidoes::execucao
