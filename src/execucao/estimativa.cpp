#include "execucao/estimativa.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace certidoes::execucao {

std::optional<Estimativa> estimar(base::Contagem c, double segundos) {
    if (c.feitas == 0 || c.total == 0 || !(segundos > 0)) return std::nullopt;
    const auto feitas = static_cast<double>(c.feitas);
    const auto faltam = static_cast<double>(c.total > c.feitas ? c.total - c.feitas : 0);
    return Estimativa{feitas * 60.0 / segundos, std::lround(faltam * segundos / feitas)};
}

int percentual(int pct, base::Contagem c) {
    if (c.total == 0) return pct;
    return static_cast<int>(std::min(c.feitas, c.total) * 100 / c.total);
}

std::string texto_faltam(const Estimativa& e) {
    return fmt::format("faltam ~{}min{:02}s", e.segundos_restantes / 60, e.segundos_restantes % 60);
}

std::string texto_estimativa(base::Contagem c, double segundos) {
    const auto e = estimar(c, segundos);
    if (!e) return "";
    return fmt::format(" · {:.1f}/min · {}", e->por_minuto, texto_faltam(*e));
}

}  // namespace certidoes::execucao
