#pragma once

// Announcements (informativos) of the maker's service: the fetch, the answer
// shapes it accepts and the background worker of the launcher.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::menu {

struct Informativo {
    std::string titulo;
    std::string mensagem;
    bool operator==(const Informativo&) const = default;
};

// Limit of the connection and of each wait on the answer.
inline constexpr std::chrono::milliseconds TEMPO_LIMITE_INFORMATIVOS{6000};
// Limit of the whole fetch: a service that drips its answer a byte at a time
// never trips the per-wait limit, and the panel is worth no longer than this.
inline constexpr std::chrono::milliseconds PRAZO_TOTAL_INFORMATIVOS{15000};
// Most of an answer body that is read; a longer one is a failure.
inline constexpr std::size_t LIMITE_CORPO_INFORMATIVOS = 1024 * 1024;
// The service is outside our control: a panel shows at most this much.
inline constexpr std::size_t MAX_INFORMATIVOS = 20;
inline constexpr std::size_t MAX_TITULO = 200;     // code points
inline constexpr std::size_t MAX_MENSAGEM = 1000;  // code points

// The announcements of a parsed answer: an array of items, or an object whose
// member "informativos" (else "data") holds them. Items that are not objects or
// have neither title nor message are dropped; control characters are removed
// and over-long texts cut with "…".
std::vector<Informativo> ler_informativos(const nlohmann::json& resposta);

// "{base}/informativos?serial=..." with the identifier form-encoded.
std::string endereco_informativos(std::string_view base, std::string_view serial);

// Fetches the announcements for a customer identifier (QUORVEL_API_BASE and
// QUORVEL_API_TOKEN from the settings). Never fails: any failure gives an empty
// list and a FALHA entry in the daily log; success writes an OK entry. An
// identifier that is blank gives an empty list at once, with no entry.
// `tempo_limite` bounds the connection and each wait, `prazo_total` the whole
// fetch (tests make both short).
std::vector<Informativo> buscar_informativos(std::string_view serial,
                                             std::chrono::milliseconds tempo_limite = TEMPO_LIMITE_INFORMATIVOS,
                                             std::chrono::milliseconds prazo_total = PRAZO_TOTAL_INFORMATIVOS);

// Runs buscar_informativos on a worker thread of its own and hands the list to
// `entregar` on that thread. The worker never holds up the end of the program:
// see buscas_encerradas.
void buscar_em_segundo_plano(std::string serial, std::function<void(std::vector<Informativo>)> entregar);

// Joins the workers that have finished; true when none is still running. A
// process that ends while one runs must leave with std::_Exit (the worker may
// still be inside the TLS library, which exit() tears down).
bool buscas_encerradas();

// "●  ○  ○": one dot per announcement, the filled one at `atual`; empty for a
// single announcement.
std::string pontos_informativos(std::size_t total, std::size_t atual);

}  // namespace certidoes::menu
