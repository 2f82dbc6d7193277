#include "base/http.h"

#include "base/padroes.h"
#include "base/texto.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace certidoes::base::http {

namespace {

using Relogio = std::chrono::steady_clock;

// How much later than the total time libcurl's own limit stops a request.
constexpr std::chrono::milliseconds FOLGA_PRAZO{1000};

void iniciar_curl() {
    static std::once_flag feito;
    std::call_once(feito, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle per thread: libcurl keeps its connections alive, so the
// calls of one worker reuse them.
CURL* manipulador_da_thread() {
    struct Dono {
        CURL* h = curl_easy_init();
        ~Dono() { curl_easy_cleanup(h); }
    };
    iniciar_curl();
    thread_local Dono dono;
    return dono.h;
}

struct Progresso {
    std::chrono::milliseconds limite;
    CURL* h;
    std::optional<Relogio::time_point> prazo;  // end of the total time, if any
    bool conectado = false;
    curl_off_t ultimo_total = -1;
    Relogio::time_point ultima_atividade{};
    bool estourou = false;
    bool prazo_estourado = false;
};

int ao_progredir(void* dados, curl_off_t, curl_off_t baixado, curl_off_t, curl_off_t enviado) {
    auto* p = static_cast<Progresso*>(dados);
    const auto agora = Relogio::now();
    if (p->prazo && agora >= *p->prazo) {
        p->prazo_estourado = true;
        return 1;  // aborts the transfer
    }
    if (!p->conectado) {
        curl_off_t pre = 0;
        curl_easy_getinfo(p->h, CURLINFO_PRETRANSFER_TIME_T, &pre);
        if (pre <= 0) return 0;  // still connecting: the connection time-out applies
        p->conectado = true;
        p->ultima_atividade = agora;
    }
    const curl_off_t total = baixado + enviado;
    if (total != p->ultimo_total) {
        p->ultimo_total = total;
        p->ultima_atividade = agora;
        return 0;
    }
    if (agora - p->ultima_atividade > p->limite) {
        p->estourou = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

struct Recepcao {
    std::string* corpo;
    std::size_t limite;
    bool excedeu = false;
};

std::size_t ao_receber(char* dados, std::size_t tam, std::size_t n, void* destino) {
    auto* r = static_cast<Recepcao*>(destino);
    if (r->limite != 0 && r->corpo->size() + tam * n > r->limite) {
        r->excedeu = true;
        return 0;  // aborts the transfer
    }
    r->corpo->append(dados, tam * n);
    return tam * n;
}

// Response header lines: "Name: value" kept with the name in lower case; the
// status line and the blank end line are skipped.
std::size_t ao_receber_cabecalho(char* dados, std::size_t tam, std::size_t n, void* destino) {
    auto* lista = static_cast<std::vector<std::pair<std::string, std::string>>*>(destino);
    const std::string_view linha(dados, tam * n);
    const auto dois_pontos = linha.find(':');
    if (dois_pontos != std::string_view::npos && !linha.starts_with("HTTP/")) {
        std::string nome = minusculas(aparar_view(linha.substr(0, dois_pontos)));
        std::string valor = aparar(linha.substr(dois_pontos + 1));
        // A header repeated (or a 100 Continue's before the answer's) keeps its last value.
        std::erase_if(*lista, [&](const auto& par) { return par.first == nome; });
        lista->emplace_back(std::move(nome), std::move(valor));
    }
    return tam * n;
}

CURLcode ao_preparar_tls(CURL*, void* ctx, void* caminho) {
    X509_STORE* loja = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
    if (!loja || X509_STORE_load_file(loja, static_cast<const char*>(caminho)) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

struct ListaCabecalhos {
    curl_slist* lista = nullptr;
    ~ListaCabecalhos() { curl_slist_free_all(lista); }
    void adicionar(const std::string& linha) { lista = curl_slist_append(lista, linha.c_str()); }
    // "Name;" is how libcurl sends a header with an empty value ("Name:" removes it).
    void adicionar(const std::string& nome, const std::string& valor) {
        adicionar(valor.empty() ? nome + ";" : nome + ": " + valor);
    }
};

bool host_local(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    host = minusculas(host);
    if (host == "localhost" || host == "::1") return true;
    static const Padrao ipv4_loopback(R"(127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})");
    return ipv4_loopback.casa_inteiro(host);
}

struct Destino {
    std::string esquema;
    std::string host;
    bool local = false;
};

// The scheme and host of `url` when it may be used (see url_permitida).
std::optional<Destino> destino_permitido(const std::string& url, std::string& motivo) {
    iniciar_curl();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        motivo = fmt::format("endereço inválido: {}", url);
        return std::nullopt;
    }
    char* esquema = nullptr;
    char* host = nullptr;
    curl_url_get(u.get(), CURLUPART_SCHEME, &esquema, 0);
    curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
    Destino d{esquema ? esquema : "", host ? host : ""};
    curl_free(esquema);
    curl_free(host);
    d.local = host_local(d.host);
    if (d.esquema == "https" || (d.esquema == "http" && d.local)) return d;
    if (d.esquema == "http")
        motivo = fmt::format("endereço http:// recusado ({}): fora do computador local só HTTPS é aceito", d.host);
    else
        motivo = fmt::format("esquema não suportado no endereço: {}", d.esquema);
    return std::nullopt;
}

std::mutex trava_fonte;
std::function<Proxy()> fonte_proxy;
thread_local std::optional<Proxy> proxy_da_thread;

std::string ambiente(std::initializer_list<const char*> nomes) {
    for (const char* nome : nomes)
        if (const char* v = std::getenv(nome); v && *v) return v;
    return "";
}

Proxy proxy_em_vigor(const Pedido& pedido) {
    if (pedido.proxy) return *pedido.proxy;
    if (proxy_da_thread) return *proxy_da_thread;
    std::function<Proxy()> fonte;
    {
        std::lock_guard l(trava_fonte);
        fonte = fonte_proxy;
    }
    return fonte ? fonte() : proxy_do_ambiente();
}

// Whether `host` is one of the NO_PROXY names (or under one).
bool excecao(const std::string& host, std::string_view lista) {
    const std::string h = minusculas(host);
    std::size_t inicio = 0;
    while (inicio <= lista.size()) {
        const std::size_t fim = std::min(lista.find(',', inicio), lista.size());
        std::string nome = minusculas(aparar_view(lista.substr(inicio, fim - inicio)));
        inicio = fim + 1;
        if (nome == "*") return true;
        if (!nome.empty() && nome.front() == '.') nome.erase(0, 1);
        if (!nome.empty() && (h == nome || (h.size() > nome.size() && h.ends_with("." + nome)))) return true;
    }
    return false;
}

// A proxy a request goes through: the address handed to libcurl, and the
// credentials in it, which no description may show.
struct ProxyUsado {
    std::string endereco;
    std::string nome;  // host:port
    bool credenciais = false;
    Segredos segredos;
};

// The proxy a request to `destino` goes through (none: direct), or why the
// proxy's address cannot be used.
std::optional<ProxyUsado> proxy_para(const Destino& destino, const Proxy& proxy, std::string& motivo) {
    const std::string endereco = aparar(proxy.endereco);
    if (destino.local || endereco.empty() || excecao(destino.host, proxy.excecoes)) return std::nullopt;
    const std::string completo = endereco.find("://") == std::string::npos ? "http://" + endereco : endereco;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    const auto parte = [&](CURLUPart qual) {
        char* v = nullptr;
        std::string r;
        if (curl_url_get(u.get(), qual, &v, qual == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) == CURLUE_OK && v) r = v;
        curl_free(v);
        return r;
    };
    ProxyUsado p;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, completo.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        motivo = "o proxy configurado (HTTPS_PROXY) tem um endereço inválido";
        return p;  // nome empty: refused
    }
    const std::string esquema = minusculas(parte(CURLUPART_SCHEME));
    static const std::vector<std::string> esquemas = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(esquemas.begin(), esquemas.end(), esquema) == esquemas.end() || parte(CURLUPART_HOST).empty()) {
        motivo =
            "o proxy configurado (HTTPS_PROXY) tem um endereço inválido: use http://[usuário:senha@]servidor:porta";
        return p;
    }
    const std::string usuario = parte(CURLUPART_USER), senha = parte(CURLUPART_PASSWORD);
    p.endereco = completo;
    p.nome = parte(CURLUPART_HOST) + ":" + parte(CURLUPART_PORT);
    p.credenciais = !usuario.empty();
    std::vector<std::string> segredos = {senha};
    if (!usuario.empty()) segredos.push_back(usuario + ":" + senha);
    p.segredos = Segredos(segredos);
    return p;
}

// The proxy's part in a failed transfer, when it had one: its refusal of the
// tunnel, a name that does not resolve, a connection it did not accept.
std::optional<std::string> falha_no_proxy(CURL* h, CURLcode rc, const ProxyUsado& proxy, long& status, Falha& falha) {
    long connect = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect);
    if (connect >= 300) {
        status = connect;
        falha = connect >= 400 && connect < 500 ? Falha::endereco_recusado : Falha::transporte;
        std::string porque;
        if (connect == 407) porque = proxy.credenciais ? ": usuário ou senha recusados" : ": exige usuário e senha";
        if (connect == 403) porque = ": não libera este endereço";
        if (connect >= 500) porque = ": não alcançou o serviço";
        return fmt::format("o proxy {} recusou a conexão ({}{})", proxy.nome, connect, porque);
    }
    if (rc == CURLE_COULDNT_RESOLVE_PROXY)
        return fmt::format("o proxy {} não foi encontrado (nome desconhecido)", proxy.nome);
    if (rc == CURLE_COULDNT_CONNECT)
        return fmt::format("o proxy {} não aceitou a conexão ({})", proxy.nome, curl_easy_strerror(rc));
    return std::nullopt;
}

}  // namespace

std::string ocultar_segredos(std::string_view texto, const Segredos& segredos) {
    static const Padrao chave_na_url(R"((?<=[?&]key=)[^&#\s'"]+)", Padrao::ignorar_caixa);
    return chave_na_url.substituir(segredos.ocultar(texto), "***");
}

std::string Resposta::cabecalho(std::string_view nome) const {
    const std::string procurado = minusculas(nome);
    for (const auto& [n, v] : cabecalhos)
        if (n == procurado) return v;
    return "";
}

Proxy proxy_do_ambiente() {
    return {ambiente({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}), ambiente({"no_proxy", "NO_PROXY"})};
}

void definir_fonte_proxy(std::function<Proxy()> fonte) {
    std::lock_guard l(trava_fonte);
    fonte_proxy = std::move(fonte);
}

ProxyNestaThread::ProxyNestaThread(Proxy proxy) : anterior_(std::move(proxy_da_thread)) {
    proxy_da_thread = std::move(proxy);
}

ProxyNestaThread::~ProxyNestaThread() {
    proxy_da_thread = std::move(anterior_);
}

bool e_falha_do_proxy(std::string_view texto) {
    return texto.find("o proxy ") != std::string_view::npos;
}

bool url_permitida(const std::string& url, std::string& motivo) {
    return destino_permitido(url, motivo).has_value();
}

namespace {

// What one transfer's callbacks fill in, and libcurl's own error text.
struct Transferencia {
    explicit Transferencia(const Pedido& pedido, CURL* h, Resposta& r)
        : progresso{pedido.tempo_inatividade, h, std::nullopt}, recepcao{&r.corpo, pedido.limite_corpo} {}
    char erro[CURL_ERROR_SIZE] = {};
    Progresso progresso;
    Recepcao recepcao;
    ListaCabecalhos cabecalhos;
    Relogio::time_point inicio = Relogio::now();
};

// libcurl's options of one request on a reset handle, the proxy's apart.
void preparar(CURL* h, const Pedido& pedido, Transferencia& t, Resposta& r) {
    for (const auto& [nome, valor] : pedido.cabecalhos)
        t.cabecalhos.adicionar(nome, valor);
    t.cabecalhos.adicionar("Expect:");  // no 100-continue round trip for large bodies
    curl_easy_setopt(h, CURLOPT_URL, pedido.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.erro);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(pedido.tempo_conexao.count()));
    if (pedido.tempo_total.count() > 0) {
        // Enforced by the progress callback; libcurl's own limit, a little
        // later, only backs it up (its clock starts at another moment).
        t.progresso.prazo = t.inicio + pedido.tempo_total;
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>((pedido.tempo_total + FOLGA_PRAZO).count()));
    }
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ao_progredir);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t.progresso);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ao_receber);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t.recepcao);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ao_receber_cabecalho);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.cabecalhos);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.cabecalhos.lista);
    // Our headers (the key among them) go to the server only, never to a proxy.
    curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    if (pedido.metodo == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, pedido.corpo.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pedido.corpo.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        if (pedido.metodo == "DELETE") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    if (!pedido.ca_extra.empty()) {
        curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, ao_preparar_tls);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<char*>(pedido.ca_extra.c_str()));
    }
}

// The proxy, or none: a loopback address never goes through one (plain http://
// would hand it the key in the clear), nor does a host of its exceptions.
// The environment is not read again by libcurl: what is in force was decided here.
void aplicar_proxy(CURL* h, const std::optional<ProxyUsado>& proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->endereco.c_str() : "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    if (!proxy) return;
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
    // The proxy's own answer to CONNECT is not the service's.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

// The failure of a transfer that did not end well.
void descrever_falha(CURL* h, CURLcode rc, const Pedido& pedido, const Transferencia& t,
                     const std::optional<ProxyUsado>& proxy, Resposta& r) {
    r.corpo.clear();
    r.cabecalhos.clear();
    if (t.recepcao.excedeu) {
        r.falha = Falha::corpo_excedido;
        r.descricao = fmt::format("resposta maior que {} bytes", pedido.limite_corpo);
        return;
    }
    // libcurl says "timed out" for the connection limit and its backup of the
    // total alike: the total is the one that ended it when that much time went by.
    const auto duracao = Relogio::now() - t.inicio;
    if ((rc == CURLE_ABORTED_BY_CALLBACK && t.progresso.prazo_estourado) ||
        (rc == CURLE_OPERATION_TIMEDOUT && t.progresso.prazo && duracao >= pedido.tempo_total)) {
        r.falha = Falha::prazo_total;
        r.descricao = fmt::format("prazo total de {} ms esgotado", pedido.tempo_total.count());
        return;
    }
    const bool tempo = rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && t.progresso.estourou);
    r.falha = tempo ? Falha::tempo_esgotado : Falha::transporte;
    std::string descricao = curl_easy_strerror(rc);
    if (t.progresso.estourou)
        descricao = fmt::format("nenhum dado recebido em {} ms", pedido.tempo_inatividade.count());
    else if (t.erro[0])
        descricao += fmt::format(": {}", t.erro);
    if (proxy) {
        if (auto no_proxy = falha_no_proxy(h, rc, *proxy, r.status_proxy, r.falha))
            descricao = std::move(*no_proxy);
        else
            descricao += fmt::format(" (pelo proxy {})", proxy->nome);
        descricao = proxy->segredos.ocultar(descricao);
    }
    r.descricao = ocultar_segredos(descricao, pedido.segredos);
}

}  // namespace

Resposta enviar(const Pedido& pedido) {
    Resposta r;
    std::string motivo;
    const std::optional<Destino> destino = destino_permitido(pedido.url, motivo);
    std::optional<ProxyUsado> proxy;
    if (destino && !destino->local) proxy = proxy_para(*destino, proxy_em_vigor(pedido), motivo);
    if (!destino || (proxy && proxy->nome.empty())) {
        r.falha = Falha::endereco_recusado;
        r.descricao = ocultar_segredos(motivo, pedido.segredos);
        return r;
    }

    CURL* h = manipulador_da_thread();
    if (!h) {
        r.falha = Falha::transporte;
        r.descricao = "libcurl não pôde ser iniciada";
        return r;
    }
    curl_easy_reset(h);
    Transferencia t(pedido, h, r);
    preparar(h, pedido, t, r);
    aplicar_proxy(h, proxy);

    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
        return r;
    }
    descrever_falha(h, rc, pedido, t, proxy, r);
    return r;
}

}  // namespace certidoes::base::http
