#include "base/http.h"

#include "apoio/apoio.h"
#include "apoio/proxy.h"
#include "apoio/servidor.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace certidoes::base::http {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// A stand-in proxy on 127.0.0.1: keeps the request head of every connection it
// gets, then hangs up.
class ProxyFalso {
  public:
    ProxyFalso() {
        escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in endereco{};
        endereco.sin_family = AF_INET;
        endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t tamanho = sizeof endereco;
        if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
            ::listen(escuta_, 8) != 0 || ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
            throw std::runtime_error("proxy de teste não abriu porta");
        porta_ = ntohs(endereco.sin_port);
        thread_ = std::thread([this] { atender(); });
    }
    ~ProxyFalso() {
        ::shutdown(escuta_, SHUT_RDWR);  // wakes the blocked accept
        thread_.join();
        ::close(escuta_);
    }
    std::string endereco() const { return "http://127.0.0.1:" + std::to_string(porta_); }
    std::vector<std::string> pedidos() const {
        std::lock_guard l(trava_);
        return pedidos_;
    }

  private:
    void atender() {
        for (;;) {
            const int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EINTR) continue;
                return;
            }
            std::string cabeca;
            char buf[4096];
            while (cabeca.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                cabeca.append(buf, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard l(trava_);  // before hanging up, so the client's failure finds it recorded
                pedidos_.push_back(std::move(cabeca));
            }
            ::close(c);
        }
    }

    int escuta_ = -1;
    int porta_ = 0;
    std::thread thread_;
    mutable std::mutex trava_;
    std::vector<std::string> pedidos_;
};

// Points the given proxy variables at `proxy` and exempts no host.
std::vector<std::unique_ptr<teste::VariavelAmbiente>> proxy_no_ambiente(const std::string& proxy,
                                                                        std::initializer_list<const char*> nomes) {
    std::vector<std::unique_ptr<teste::VariavelAmbiente>> vars;
    for (const char* nome : nomes)
        vars.push_back(std::make_unique<teste::VariavelAmbiente>(nome, proxy));
    for (const char* nome : {"no_proxy", "NO_PROXY"})
        vars.push_back(std::make_unique<teste::VariavelAmbiente>(nome, std::nullopt));
    return vars;
}

TEST(Http, SoLoopbackPodeUsarHttp) {
    struct Caso {
        const char* url;
        bool permitida;
    };
    for (const Caso& c : std::vector<Caso>{{"https://generativelanguage.googleapis.com/v1beta", true},
                                           {"http://127.0.0.1:8080/v1beta", true},
                                           {"http://localhost/x", true},
                                           {"http://[::1]:9/x", true},
                                           {"http://10.0.0.5/v1beta", false},
                                           {"http://exemplo.com.br/x", false},
                                           {"ftp://127.0.0.1/x", false},
                                           {"nada", false}}) {
        SCOPED_TRACE(c.url);
        std::string motivo;
        EXPECT_EQ(url_permitida(c.url, motivo), c.permitida);
        EXPECT_EQ(motivo.empty(), c.permitida);
    }
    Pedido p;
    p.url = "http://exemplo.com.br/v1beta/models";
    const auto r = enviar(p);
    EXPECT_EQ(r.falha, Falha::endereco_recusado);
    EXPECT_THAT(r.descricao, StartsWith("endereço http:// recusado (exemplo.com.br)"));
}

TEST(Http, LoopbackNuncaPassaPeloProxy) {
    ProxyFalso proxy;
    teste::PastaTemporaria pasta;
    const auto certs = teste::gerar_certificados(pasta.caminho());
    for (const teste::CertificadosTeste* tls : {static_cast<const teste::CertificadosTeste*>(nullptr), &certs}) {
        SCOPED_TRACE(tls ? "https" : "http");
        teste::ServidorTeste servidor(tls);
        servidor.roteirizar({{200, "{}"}});
        const auto ambiente = proxy_no_ambiente(
            proxy.endereco(), {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
        Pedido p;
        p.url = servidor.base() + "/models";
        p.cabecalhos = {{"x-goog-api-key", "CHAVE-SECRETA"}};
        if (tls) p.ca_extra = tls->ca.string();
        const Resposta r = enviar(p);
        EXPECT_EQ(r.falha, Falha::nenhuma) << r.descricao;
        EXPECT_EQ(r.status, 200);
        ASSERT_EQ(servidor.pedidos().size(), 1u);
        EXPECT_EQ(servidor.pedidos()[0].cabecalhos.at("x-goog-api-key"), "CHAVE-SECRETA");
    }
    EXPECT_EQ(proxy.pedidos(), std::vector<std::string>{});
}

TEST(Http, HttpsForaDoComputadorUsaOProxySemOsCabecalhos) {
    ProxyFalso proxy;
    const auto ambiente = proxy_no_ambiente(proxy.endereco(), {"https_proxy"});
    Pedido p;
    p.url = "https://certidoes.invalid/v1beta/models";  // resolved by the proxy only
    p.cabecalhos = {{"x-goog-api-key", "CHAVE-SECRETA"}};
    const Resposta r = enviar(p);
    EXPECT_EQ(r.falha, Falha::transporte);
    const auto pedidos = proxy.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_THAT(pedidos[0], StartsWith("CONNECT certidoes.invalid:443 HTTP/1.1\r\n"));
    EXPECT_THAT(pedidos[0], Not(HasSubstr("CHAVE-SECRETA")));
}

// The service's name goes to the proxy in a CONNECT; the TLS inside the
// tunnel keeps the key from it. What each proxy does is named as its own.
TEST(Http, PeloProxyDasConfiguracoes) {
    teste::PastaTemporaria pasta;
    const auto certs = teste::gerar_certificados(pasta.caminho());
    teste::ServidorTeste servidor(&certs);
    servidor.roteirizar({{200, "{}"}});
    const auto sem_ambiente = proxy_no_ambiente("", {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    using Modo = teste::ProxyTeste::Modo;
    struct Caso {
        const char* nome;
        Modo modo;
        std::string credenciais;  // in the proxy's address
        Falha falha;
        long status_proxy;
        std::string descricao;
    };
    const std::vector<Caso> casos = {
        {"aceita", Modo::aceitar, "", Falha::nenhuma, 0, ""},
        {"com usuário e senha", Modo::exigir_credenciais, "maria:s3nh4-do-proxy", Falha::nenhuma, 0, ""},
        {"sem usuário e senha", Modo::exigir_credenciais, "", Falha::endereco_recusado, 407,
         "recusou a conexão (407: exige usuário e senha)"},
        {"senha errada", Modo::exigir_credenciais, "maria:errada-do-proxy", Falha::endereco_recusado, 407,
         "recusou a conexão (407: usuário ou senha recusados)"},
        {"recusa", Modo::recusar, "", Falha::endereco_recusado, 403,
         "recusou a conexão (403: não libera este endereço)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::ProxyTeste proxy(c.modo, "maria:s3nh4-do-proxy");
        const std::string endereco = c.credenciais.empty()
                                         ? proxy.endereco()
                                         : "http://" + c.credenciais + "@127.0.0.1:" + std::to_string(proxy.porta());
        definir_fonte_proxy([endereco] { return Proxy{endereco, "outro.teste"}; });
        Pedido p;
        p.url = fmt::format("https://servico.teste:{}/v1beta/models", servidor.porta());
        p.cabecalhos = {{"x-goog-api-key", "CHAVE-SECRETA-DO-CARTORIO"}};
        p.corpo = "corpo com CHAVE-SECRETA-DO-CARTORIO";
        p.metodo = "POST";
        p.ca_extra = certs.ca.string();
        const Resposta r = enviar(p);
        definir_fonte_proxy({});
        EXPECT_EQ(r.falha, c.falha) << r.descricao;
        EXPECT_EQ(r.status_proxy, c.status_proxy);
        const std::string nome = "o proxy 127.0.0.1:" + std::to_string(proxy.porta()) + " ";
        EXPECT_EQ(r.descricao, c.descricao.empty() ? "" : nome + c.descricao);
        EXPECT_EQ(e_falha_do_proxy(r.descricao), !c.descricao.empty());
        EXPECT_EQ(proxy.tuneis(), c.falha == Falha::nenhuma ? 1u : 0u);
        for (const auto& pedido : proxy.pedidos()) {
            EXPECT_THAT(pedido, StartsWith(fmt::format("CONNECT servico.teste:{} HTTP/1.1\r\n", servidor.porta())));
            EXPECT_THAT(pedido, Not(HasSubstr("CHAVE-SECRETA")));
        }
        EXPECT_THAT(proxy.trafego(), Not(HasSubstr("CHAVE-SECRETA")));
        EXPECT_THAT(r.descricao, Not(HasSubstr("s3nh4")));
        EXPECT_THAT(r.descricao, Not(HasSubstr("errada-do-proxy")));
        EXPECT_EQ(proxy.trafego().empty(), c.falha != Falha::nenhuma);
    }
    // Everything passed through the tunnels: the service saw the key and the body.
    ASSERT_EQ(servidor.pedidos().size(), 2u);
    EXPECT_EQ(servidor.pedidos()[1].cabecalhos.at("x-goog-api-key"), "CHAVE-SECRETA-DO-CARTORIO");
}

TEST(Http, ProxyDeQuemPedeEExcecoesEEnderecoInvalido) {
    teste::ProxyTeste proxy;
    const auto sem_ambiente = proxy_no_ambiente("", {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    Pedido p;
    p.url = "https://certidoes.invalid/v1beta/models";
    p.tempo_conexao = std::chrono::milliseconds(3000);
    // An exception goes straight out (and fails to resolve): the proxy sees nothing.
    p.proxy = Proxy{proxy.endereco(), "x.teste, .invalid"};
    EXPECT_EQ(enviar(p).falha, Falha::transporte);
    EXPECT_TRUE(proxy.pedidos().empty());
    {
        const ProxyNestaThread nesta(Proxy{"ftp://p:1", ""});  // the request's own wins over the thread's
        EXPECT_EQ(enviar(p).falha, Falha::transporte);
    }
    p.proxy.reset();
    {
        const ProxyNestaThread nesta(Proxy{"ftp://maria:segredo@p:1", ""});
        const Resposta r = enviar(p);
        EXPECT_EQ(r.falha, Falha::endereco_recusado);
        EXPECT_THAT(r.descricao, StartsWith("o proxy configurado (HTTPS_PROXY) tem um endereço inválido"));
        EXPECT_THAT(r.descricao, Not(HasSubstr("segredo")));
    }
    // Nothing listens on the proxy's port: named as the proxy's.
    int porta_livre = 0;
    {
        teste::ProxyTeste fechado;
        porta_livre = fechado.porta();
    }
    p.proxy = Proxy{"127.0.0.1:" + std::to_string(porta_livre), ""};
    const Resposta r = enviar(p);
    EXPECT_EQ(r.falha, Falha::transporte);
    EXPECT_THAT(r.descricao, StartsWith("o proxy 127.0.0.1:" + std::to_string(porta_livre) + " não aceitou a conexão"));
}

TEST(Http, CorpoAcimaDoLimiteEUmaFalhaPropria) {
    constexpr std::size_t K = std::size_t{64} * 1024;
    constexpr std::size_t MIB8 = std::size_t{8} * 1024 * 1024;
    struct Caso {
        const char* nome;
        std::size_t limite;
        teste::RespostaRoteirizada resposta;
        Falha falha;
    };
    // An octet-stream body goes as it is, with its length announced; a JSON
    // body goes compressed, so only its decoded size can exceed the limit.
    const std::vector<Caso> casos = {
        {"no limite", K, {200, std::string(K, 'a'), "application/octet-stream"}, Falha::nenhuma},
        {"um byte acima", K, {200, std::string(K + 1, 'a'), "application/octet-stream"}, Falha::corpo_excedido},
        {"comprimido, acima depois de descomprimido",
         K,
         {200, "[\"" + std::string(4 * K, 'a') + "\"]"},
         Falha::corpo_excedido},
        {"comprimido, abaixo", 8 * K, {200, "[\"" + std::string(4 * K, 'a') + "\"]"}, Falha::nenhuma},
        {"erro HTTP acima do limite", K, {500, std::string(2 * K, 'e'), "text/plain"}, Falha::corpo_excedido},
        {"sem limite", 0, {200, std::string(4 * K, 'a'), "application/octet-stream"}, Falha::nenhuma},
        {"8 MiB e um byte", MIB8, {200, std::string(MIB8 + 1, 'a'), "application/octet-stream"}, Falha::corpo_excedido},
    };
    teste::ServidorTeste servidor;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servidor.roteirizar({c.resposta});
        Pedido p;
        p.url = servidor.base() + "/x";
        p.limite_corpo = c.limite;
        const Resposta r = enviar(p);
        EXPECT_EQ(r.falha, c.falha) << r.descricao;
        if (c.falha == Falha::nenhuma) {
            EXPECT_EQ(r.corpo, c.resposta.corpo);
        } else {
            EXPECT_EQ(r.corpo, "");
            EXPECT_EQ(r.descricao, fmt::format("resposta maior que {} bytes", c.limite));
        }
    }
}

TEST(Http, PrazoTotalValeMesmoComBytesChegando) {
    teste::ServidorTeste servidor;
    // 20 bytes, one every 30 ms: never 2 s without a byte.
    servidor.roteirizar({{200, std::string(20, 'a'), "application/octet-stream", std::chrono::milliseconds(0),
                          std::chrono::milliseconds(30)}});
    Pedido p;
    p.url = servidor.base() + "/x";
    p.tempo_inatividade = std::chrono::milliseconds(2000);
    Resposta r = enviar(p);  // no total limit: the drip completes
    EXPECT_EQ(r.falha, Falha::nenhuma) << r.descricao;
    EXPECT_EQ(r.corpo, std::string(20, 'a'));

    p.tempo_total = std::chrono::milliseconds(200);
    r = enviar(p);
    EXPECT_EQ(r.falha, Falha::prazo_total) << r.descricao;
    EXPECT_EQ(r.descricao, "prazo total de 200 ms esgotado");
    EXPECT_EQ(r.corpo, "");
}

TEST(Http, OcultarSegredos) {
    EXPECT_EQ(ocultar_segredos("a S3GR3D0 b S3GR3D0", Segredos({"S3GR3D0"})), "a *** b ***");
    EXPECT_EQ(ocultar_segredos("GET https://h/x?pageSize=1&key=ABC&y=2 falhou", Segredos()),
              "GET https://h/x?pageSize=1&key=***&y=2 falhou");
}

}  // namespace
}  // namespace certidoes::base::http
