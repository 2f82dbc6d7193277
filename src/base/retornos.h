#pragma once

// Callback types shared by the long operations (both stages and the run control).

#include <functional>
#include <string>
#include <string_view>

namespace certidoes::base {

// Progress: percentage 0..100 and a short message; called on the run's thread.
using Progresso = std::function<void(int pct, const std::string& mensagem)>;

// Answers whether the run is to stop (Stop pressed, or the quota is exhausted).
using TestaParada = std::function<bool()>;

// Receives one log line (a run log's, or a level of the diagnostic log): how
// the lower layers log without knowing where to.
using LinhaDeLog = std::function<void(std::string_view linha)>;

}  // namespace certidoes::base
