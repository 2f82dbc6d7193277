#pragma once

// What a Gemini call brings back: the reading of a 200 answer, the failure
// text of any other, and the tests callers make on a call's result.

#include "base/segredos.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::ai {

// What a call gives back: the answer text, empty when the call failed, and
// the warning that says why (or what is odd about an answer).
struct Resultado {
    std::string texto;
    std::string aviso;
    bool operator==(const Resultado&) const = default;
};

inline const std::vector<std::string> ERRO_COTA_MARCAS = {"quota", "billing", "exceeded your current",
                                                          "resource_exhausted", "insufficient"};

// Reads a 200 answer. Fails with std::runtime_error when the JSON does not have
// the answer's shape. An answer the service cut (a finish reason other than
// STOP or MAX_TOKENS: SAFETY, RECITATION, OTHER, ...) gives no text, whatever
// part of it came, and a warning that names the reason.
Resultado _parsear_resposta(const nlohmann::json& dados);

// Whether a call ended without any answer of the model (network, HTTP or key
// failure, attempts used up), as opposed to an answer that was read and found
// empty or blocked.
bool chamada_falhou(const Resultado& r);

// Whether a failure text marks quota or billing exhaustion.
bool _e_erro_de_cota(std::string_view texto);

// No cut: the whole text (recorte).
inline constexpr std::size_t INTEIRO = std::string::npos;

// The first `caracteres` characters of `texto` with the key blanked out (every
// piece of it, base::Segredos). The only cut of a text that may quote the key:
// the key is blanked in the whole text before it is cut, so a key straddling
// the cut cannot survive in part.
std::string recorte(std::string_view texto, std::size_t caracteres, const base::Segredos& chave);

// The failure of a non-200 answer.
struct FalhaHttp {
    std::string texto;             // "HTTP {status}: {msg}", key blanked
    bool recusa_thinking = false;  // a 400 that names the thinking configuration
};
// Classified on the server's own words (blanking a short key could break
// them); only the blanked text leaves here.
FalhaHttp falha_http(long status, const std::string& corpo, const base::Segredos& chave);

}  // namespace certidoes::ai
