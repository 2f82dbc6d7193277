#pragma once

// HTTP(S) transport on libcurl. TLS verification is always on; plain http://
// is allowed only to loopback hosts. Loopback hosts are always reached
// directly; other hosts through the proxy of the usual environment variables
// (https_proxy, all_proxy, no_proxy, ... as libcurl reads them), which never
// sees the request headers.

#include "base/segredos.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::base::http {

struct Pedido {
    std::string metodo = "GET";  // "GET", "POST" or "DELETE"
    std::string url;
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;  // sent for POST
    // Time to establish the connection (TCP and TLS).
    std::chrono::milliseconds tempo_conexao{20000};
    // Longest stretch without any byte moving once connected.
    std::chrono::milliseconds tempo_inatividade{300000};
    // Longest the whole request may take, connection included, however the
    // bytes trickle in (a peer sending one byte a second never trips the
    // inactivity limit); its end is Falha::prazo_total. 0 for none.
    std::chrono::milliseconds tempo_total{0};
    // Extra CA bundle (PEM file) trusted besides the system's; empty for none.
    std::string ca_extra;
    // Values that must never appear in a failure description, nor any run of
    // JANELA_SEGREDO of their bytes (blanked).
    Segredos segredos;
    // Most bytes of answer body kept; a longer body ends the transfer with
    // Falha::corpo_excedido. 0 for no limit.
    std::size_t limite_corpo = 0;
};

// endereco_recusado: nothing was sent (an invalid address, or plain http to
// another computer); trying again cannot help.
// tempo_esgotado: the connection or a wait on the peer took too long;
// prazo_total: the request as a whole outlasted Pedido::tempo_total.
enum class Falha { nenhuma, tempo_esgotado, transporte, corpo_excedido, endereco_recusado, prazo_total };

struct Resposta {
    Falha falha = Falha::nenhuma;
    long status = 0;
    std::string corpo;
    std::string descricao;  // failure description, secrets blanked
    // Response headers, names in lower case (the last value of a repeated one).
    std::vector<std::pair<std::string, std::string>> cabecalhos;

    // The value of a response header (name in any case), or empty.
    std::string cabecalho(std::string_view nome) const;
};

// Sends a request. Never throws for network failures: they come back as
// `falha` with a description.
Resposta enviar(const Pedido& pedido);

// Whether `url` may be used: https://, or http:// to a loopback host.
// On refusal, `motivo` says why.
bool url_permitida(const std::string& url, std::string& motivo);

// `texto` with the secrets blanked (Segredos::ocultar) and any "key=" query
// value replaced with "***".
std::string ocultar_segredos(std::string_view texto, const Segredos& segredos);

}  // namespace certidoes::base::http
