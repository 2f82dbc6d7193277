#include "base/http.h"

#include "base/padroes.h"
#include "base/texto.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

bool url_permitida(const std::string& url, std::string& motivo) {
    return destino_permitido(url, motivo).has_value();
}

Resposta enviar(const Pedido& pedido) {
    Resposta r;
    std::string motivo;
    const std::optional<Destino> destino = destino_permitido(pedido.url, motivo);
    if (!destino) {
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

    char erro[CURL_ERROR_SIZE] = {};
    Progresso progresso{pedido.tempo_inatividade, h, std::nullopt};
    ListaCabecalhos cabecalhos;
    for (const auto& [nome, valor] : pedido.cabecalhos)
        cabecalhos.adicionar(nome, valor);
    cabecalhos.adicionar("Expect:");  // no 100-continue round trip for large bodies

    curl_easy_setopt(h, CURLOPT_URL, pedido.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(pedido.tempo_conexao.count()));
    const auto inicio = Relogio::now();
    if (pedido.tempo_total.count() > 0) {
        // Enforced by the progress callback; libcurl's own limit, a little
        // later, only backs it up (its clock starts at another moment).
        progresso.prazo = inicio + pedido.tempo_total;
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>((pedido.tempo_total + FOLGA_PRAZO).count()));
    }
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ao_progredir);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progresso);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ao_receber);
    Recepcao recepcao{&r.corpo, pedido.limite_corpo};
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &recepcao);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ao_receber_cabecalho);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.cabecalhos);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos.lista);
    // Our headers (the key among them) go to the server only, never to a proxy.
    curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    // A loopback address never goes through a proxy: plain http:// would hand it
    // the key in the clear. Other addresses follow the usual proxy variables.
    if (destino->local) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (pedido.metodo == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, pedido.corpo.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(pedido.corpo.size()));
    } else if (pedido.metodo == "DELETE") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (!pedido.ca_extra.empty()) {
        curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, ao_preparar_tls);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<char*>(pedido.ca_extra.c_str()));
    }

    const CURLcode rc = curl_easy_perform(h);
    const auto duracao = Relogio::now() - inicio;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    if (rc == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
        return r;
    }

    r.corpo.clear();
    r.cabecalhos.clear();
    if (recepcao.excedeu) {
        r.falha = Falha::corpo_excedido;
        r.descricao = fmt::format("resposta maior que {} bytes", pedido.limite_corpo);
        return r;
    }
    // libcurl says "timed out" for the connection limit and its backup of the
    // total alike: the total is the one that ended it when that much time went by.
    if ((rc == CURLE_ABORTED_BY_CALLBACK && progresso.prazo_estourado) ||
        (rc == CURLE_OPERATION_TIMEDOUT && progresso.prazo && duracao >= pedido.tempo_total)) {
        r.falha = Falha::prazo_total;
        r.descricao = fmt::format("prazo total de {} ms esgotado", pedido.tempo_total.count());
        return r;
    }
    const bool tempo = rc == CURLE_OPERATION_TIMEDOUT || (rc == CURLE_ABORTED_BY_CALLBACK && progresso.estourou);
    r.falha = tempo ? Falha::tempo_esgotado : Falha::transporte;
    std::string descricao = curl_easy_strerror(rc);
    if (progresso.estourou)
        descricao = fmt::format("nenhum dado recebido em {} ms", pedido.tempo_inatividade.count());
    else if (erro[0])
        descricao += fmt::format(": {}", erro);
    r.descricao = ocultar_segredos(descricao, pedido.segredos);
    return r;
}

}  // namespace certidoes::base::http
