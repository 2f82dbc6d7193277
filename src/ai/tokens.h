#pragma once

// Token counts the API reports, their prices and the summary lines of a run log.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace certidoes::ai {

// Tokens the API reports in usageMetadata, summed over the calls of one kind
// (image calls of stage 1, text calls of stage 2) by every worker.
struct ContagemTokens {
    std::atomic<std::uint64_t> chamadas{0};    // answers that reported usage
    std::atomic<std::uint64_t> entrada{0};     // promptTokenCount
    std::atomic<std::uint64_t> em_cache{0};    // cachedContentTokenCount: the part of entrada read from the cache
    std::atomic<std::uint64_t> saida{0};       // candidatesTokenCount
    std::atomic<std::uint64_t> raciocinio{0};  // thoughtsTokenCount
    std::atomic<std::uint64_t> total{0};       // totalTokenCount

    // Adds an answer's usageMetadata; anything missing or malformed counts 0.
    void somar(const nlohmann::json& uso);
    // Adds another count.
    void somar(const ContagemTokens& outra);
};

// The price of cached input tokens as a share of the input price when the
// setting does not give its own: the service bills them at a quarter.
inline constexpr double FATOR_PRECO_CACHE_PADRAO = 0.25;

// Prices per million tokens, from GEMINI_PRECO_MILHAO_TOKENS
// ("entrada/saida[/cache]", e.g. "0.30/2.50" or "0.30/2.50/0.075"; without
// the third, cached input at FATOR_PRECO_CACHE_PADRAO of the input price);
// nothing when the setting is absent or malformed (with a warning).
struct Precos {
    double entrada = 0;
    double saida = 0;  // thinking tokens are billed as output
    std::optional<double> cache = std::nullopt;
    double preco_cache() const { return cache.value_or(FATOR_PRECO_CACHE_PADRAO * entrada); }
};
std::optional<Precos> ler_precos();

// The lines of a run log's summary on the tokens of one stage: counts, and an
// estimated cost when prices are set. `rotulo` names the stage ("Etapa 1").
std::string resumo_tokens(const ContagemTokens& c, std::string_view rotulo, const std::optional<Precos>& precos);

// The Batch API's price as a share of the interactive one: half.
inline constexpr double FATOR_PRECO_LOTE_PADRAO = 0.5;
// GEMINI_FATOR_PRECO_LOTE (a number from 0 to 1, "0,5" accepted), default
// FATOR_PRECO_LOTE_PADRAO; an unreadable value gives a warning and the default.
double ler_fator_preco_lote();
// The same lines for the answers of batch jobs, named as such, the cost at
// `fator` times the prices.
std::string resumo_tokens_lote(const ContagemTokens& c, std::string_view rotulo, const std::optional<Precos>& precos,
                               double fator);

}  // namespace certidoes::ai
