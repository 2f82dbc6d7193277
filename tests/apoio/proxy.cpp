#include "apoio/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace certidoes::teste {

namespace {

std::string base64(const std::string& texto) {
    std::string r(4 * ((texto.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                  reinterpret_cast<const unsigned char*>(texto.data()), static_cast<int>(texto.size()));
    r.resize(static_cast<std::size_t>(n));
    return r;
}

void enviar_tudo(int fd, const std::string& dados) {
    std::size_t feito = 0;
    while (feito < dados.size()) {
        const ssize_t n = ::send(fd, dados.data() + feito, dados.size() - feito, MSG_NOSIGNAL);
        if (n <= 0) return;
        feito += static_cast<std::size_t>(n);
    }
}

int conectar_local(int porta) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(porta));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

ProxyTeste::ProxyTeste(Modo modo, std::string usuario_senha) : modo_(modo), credencial_(base64(usuario_senha)) {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0 ||
        ::listen(escuta_, 16) != 0 || ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        throw std::runtime_error("proxy de teste não abriu porta");
    porta_ = ntohs(endereco.sin_port);
    thread_ = std::thread([this] { escutar(); });
}

ProxyTeste::~ProxyTeste() {
    parando_ = true;
    ::shutdown(escuta_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    for (auto& t : conexoes_)
        t.join();
    ::close(escuta_);
}

std::string ProxyTeste::endereco() const {
    return "http://127.0.0.1:" + std::to_string(porta_);
}

std::vector<std::string> ProxyTeste::pedidos() const {
    std::lock_guard l(trava_);
    return pedidos_;
}

std::size_t ProxyTeste::tuneis() const {
    std::lock_guard l(trava_);
    return tuneis_;
}

std::string ProxyTeste::trafego() const {
    std::lock_guard l(trava_);
    return trafego_;
}

void ProxyTeste::escutar() {
    for (;;) {
        const int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR) continue;
            return;
        }
        conexoes_.emplace_back([this, c] {
            atender(c);
            ::close(c);
        });
    }
}

void ProxyTeste::atender(int cliente) {
    // One request head per connection: a 407 closes it, and the client asks again on a new one.
    std::string cabeca;
    char buf[16384];
    while (cabeca.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(cliente, buf, sizeof buf, 0);
        if (n <= 0) return;
        cabeca.append(buf, static_cast<std::size_t>(n));
    }
    const std::string resto = cabeca.substr(cabeca.find("\r\n\r\n") + 4);
    cabeca.resize(cabeca.find("\r\n\r\n") + 4);
    {
        std::lock_guard l(trava_);
        pedidos_.push_back(cabeca);
    }
    if (modo_ == Modo::recusar) return enviar_tudo(cliente, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    if (modo_ == Modo::exigir_credenciais &&
        cabeca.find("Proxy-Authorization: Basic " + credencial_ + "\r\n") == std::string::npos)
        return enviar_tudo(cliente,
                           "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"teste\"\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
    // "CONNECT host:porta HTTP/1.1": any host is this computer.
    const std::size_t dois_pontos = cabeca.rfind(':', cabeca.find(" HTTP/"));
    const int porta = cabeca.starts_with("CONNECT ") ? std::atoi(cabeca.c_str() + dois_pontos + 1) : 0;
    const int servidor = porta > 0 ? conectar_local(porta) : -1;
    if (servidor < 0) return enviar_tudo(cliente, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    {
        std::lock_guard l(trava_);
        ++tuneis_;
        trafego_ += resto;
    }
    enviar_tudo(cliente, "HTTP/1.1 200 Connection established\r\n\r\n");
    enviar_tudo(servidor, resto);
    pollfd fds[2] = {{cliente, POLLIN, 0}, {servidor, POLLIN, 0}};
    while (!parando_) {
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
        bool fim = false;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                fim = true;
                break;
            }
            if (i == 0) {
                std::lock_guard l(trava_);
                trafego_.append(buf, static_cast<std::size_t>(n));
            }
            enviar_tudo(fds[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)));
        }
        if (fim) break;
    }
    ::close(servidor);
}

}  // namespace certidoes::teste
