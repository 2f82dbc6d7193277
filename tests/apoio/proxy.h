#pragma once

// A CONNECT proxy on 127.0.0.1 for tests: it opens the tunnels a client asks
// for (to 127.0.0.1, whatever host is named, on the port named), relays them
// and counts what passes; it may ask for credentials (407) or refuse (403).

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace certidoes::teste {

class ProxyTeste {
  public:
    enum class Modo { aceitar, exigir_credenciais, recusar };
    // With exigir_credenciais, a tunnel opens only for "usuario:senha" (Basic).
    explicit ProxyTeste(Modo modo = Modo::aceitar, std::string usuario_senha = "");
    ~ProxyTeste();
    ProxyTeste(const ProxyTeste&) = delete;
    ProxyTeste& operator=(const ProxyTeste&) = delete;

    int porta() const { return porta_; }
    // "http://127.0.0.1:<porta>"
    std::string endereco() const;
    // The request head of every connection, in order of arrival.
    std::vector<std::string> pedidos() const;
    // Tunnels opened, and every byte the clients sent through them.
    std::size_t tuneis() const;
    std::string trafego() const;

  private:
    void escutar();
    void atender(int cliente);

    Modo modo_;
    std::string credencial_;  // the Basic value expected
    int escuta_ = -1;
    int porta_ = 0;
    mutable std::mutex trava_;
    std::vector<std::string> pedidos_;
    std::size_t tuneis_ = 0;
    std::string trafego_;
    std::atomic<bool> parando_{false};
    std::vector<std::thread> conexoes_;
    std::thread thread_;
};

}  // namespace certidoes::teste
