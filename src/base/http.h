#pragma once

// HTTP(S) transport on libcurl. TLS verification is always on; plain http://
// is allowed only to loopback hosts. Loopback hosts are always reached
// directly; other hosts through the request's proxy (Pedido::proxy, else the
// one in force: see definir_fonte_proxy), which gets a CONNECT tunnel and
// never sees the request headers.

#include "base/segredos.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::base::http {

// How requests to other computers go out.
struct Proxy {
    // "[http://|https://|socks5h://...]host[:port]", with "user:password@"
    // before the host when the proxy asks for them (kept like the key: never
    // in a description); empty: straight to the service.
    std::string endereco;
    // Hosts reached directly, as NO_PROXY lists them: comma-separated names
    // (a name covers its subdomains, a leading '.' is the same), or "*" for all.
    std::string excecoes;
};

// The proxy of the usual environment variables: https_proxy, HTTPS_PROXY,
// all_proxy, ALL_PROXY (the first one set), no_proxy or NO_PROXY.
Proxy proxy_do_ambiente();
// Where a request without its own proxy takes one: the programs hand the
// settings reader here (shell::usar_proxy_das_configuracoes); nothing restores
// proxy_do_ambiente. Called at every such request, from any thread.
void definir_fonte_proxy(std::function<Proxy()> fonte);
// While it lives, requests of this thread without their own proxy use
// `proxy` instead of the source (a check of values typed but not yet saved).
class ProxyNestaThread {
  public:
    explicit ProxyNestaThread(Proxy proxy);
    ~ProxyNestaThread();
    ProxyNestaThread(const ProxyNestaThread&) = delete;
    ProxyNestaThread& operator=(const ProxyNestaThread&) = delete;

  private:
    std::optional<Proxy> anterior_;
};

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
    // The proxy of this request; none: the one in force (definir_fonte_proxy).
    std::optional<Proxy> proxy;
};

// endereco_recusado: nothing reached the service and trying again cannot help:
// an invalid address (the proxy's too), plain http to another computer, or a
// proxy that refused the tunnel with a 4xx (credentials missing or refused,
// a host it does not let through).
// tempo_esgotado: the connection or a wait on the peer took too long;
// prazo_total: the request as a whole outlasted Pedido::tempo_total.
enum class Falha { nenhuma, tempo_esgotado, transporte, corpo_excedido, endereco_recusado, prazo_total };

struct Resposta {
    Falha falha = Falha::nenhuma;
    long status = 0;
    std::string corpo;
    // Failure description, secrets blanked. A failure at the proxy begins with
    // "o proxy <host:port> " (e_falha_do_proxy) and says what the proxy did.
    std::string descricao;
    long status_proxy = 0;  // the proxy's answer to CONNECT when it refused the tunnel
    // Response headers, names in lower case (the last value of a repeated one).
    std::vector<std::pair<std::string, std::string>> cabecalhos;

    // The value of a response header (name in any case), or empty.
    std::string cabecalho(std::string_view nome) const;
};

// Sends a request. Never throws for network failures: they come back as
// `falha` with a description.
Resposta enviar(const Pedido& pedido);

// Whether a failure text is (or quotes) the description of a failure at the proxy.
bool e_falha_do_proxy(std::string_view texto);

// Whether `url` may be used: https://, or http:// to a loopback host.
// On refusal, `motivo` says why.
bool url_permitida(const std::string& url, std::string& motivo);

// `texto` with the secrets blanked (Segredos::ocultar) and any "key=" query
// value replaced with "***".
std::string ocultar_segredos(std::string_view texto, const Segredos& segredos);

}  // namespace certidoes::base::http
