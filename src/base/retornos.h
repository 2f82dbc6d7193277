#pragma once

// Callback types shared by the long operations (both stages and the run control).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace certidoes::base {

// How far a counted step is: `feitas` of `total` units (pages, records), as
// far as the total is known. A total of 0: nothing is being counted.
struct Contagem {
    std::size_t feitas = 0;
    std::size_t total = 0;
    bool operator==(const Contagem&) const = default;
};

// Progress: percentage 0..100, a short message and the count it reports (if
// any); called on the run's thread.
using Progresso = std::function<void(int pct, const std::string& mensagem, Contagem contagem)>;

// Answers whether the run is to stop (Stop pressed, or the quota is exhausted).
using TestaParada = std::function<bool()>;

// Kinds of the message dialogs a front end shows (a refused start, the endings).
enum class TipoDialogo { informacao, aviso, erro };

// Receives one log line (a run log's, or a level of the diagnostic log): how
// the lower layers log without knowing where to.
using LinhaDeLog = std::function<void(std::string_view linha)>;

}  // namespace certidoes::base
