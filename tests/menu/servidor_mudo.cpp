/*
 * Runs a loopback TCP listener whose single thread accepts connections and stores their bytes
 * without replying. The constructor opens the sockets and a wake-up pipe before starting the
 * thread; the destructor writes to the pipe, joins, then closes them. The received texts are
 * shared with the caller's thread under trava_.
 */
#include "servidor_mudo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace certidoes::teste {

ServidorMudo::ServidorMudo() {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one at bind; getsockname then reads it back
    // into this structure.
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tamanho = sizeof endereco;
    auto* generico = reinterpret_cast<sockaddr*>(&endereco);
    if (escuta_ < 0 || ::bind(escuta_, generico, tamanho) != 0 || ::listen(escuta_, 16) != 0 ||
        ::getsockname(escuta_, generico, &tamanho) != 0 || ::pipe2(despertar_, O_CLOEXEC) != 0)
        throw std::runtime_error("servidor mudo não abriu porta");
    porta_ = ntohs(endereco.sin_port);
    thread_ = std::thread([this] { escutar(); });
}

ServidorMudo::~ServidorMudo() {
    (void)!::write(despertar_[1], "x", 1);
    // Join before closing, since the thread still polls these descriptors.
    thread_.join();
    ::close(despertar_[0]);
    ::close(despertar_[1]);
    ::close(escuta_);
}

std::vector<std::string> ServidorMudo::recebido() const {
    std::lock_guard l(trava_);
    return recebido_;
}

void ServidorMudo::escutar() {
    // Slots 0 and 1 are fixed, so connection i lives in fds[i] and its text in recebido_[i - 2];
    // removing a slot would break that pairing.
    std::vector<pollfd> fds = {{despertar_[0], POLLIN, 0}, {escuta_, POLLIN, 0}};
    while (::poll(fds.data(), fds.size(), -1) >= 0) {
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                fds.push_back({c, POLLIN, 0});
                std::lock_guard l(trava_);
                recebido_.emplace_back();
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            // A connection accepted in this round has revents 0 and waits for the next poll.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char bloco[4096];
            const ssize_t n = ::read(fds[i].fd, bloco, sizeof bloco);
            if (n <= 0) {
                fds[i].events = 0;  // closed by the peer: keep the slot, stop watching it
                continue;
            }
            std::lock_guard l(trava_);
            recebido_[i - 2].append(bloco, static_cast<std::size_t>(n));
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i)
        ::close(fds[i].fd);
}

}  // namespace certidoes::teste
