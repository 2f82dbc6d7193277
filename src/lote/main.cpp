// certidoes-lote: the headless batch runner.

#include "lote/lote.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace {

std::atomic<bool> parar{false};
std::atomic<int> interrupcoes{0};

// Ctrl-C asks for a stop like the Stop button; a second one ends at once.
extern "C" void ao_interromper(int) {
    if (interrupcoes.fetch_add(1) > 0) std::_Exit(130);
    parar.store(true);
    static const char aviso[] = ">> Solicitado parar...\n";
    [[maybe_unused]] const auto n = ::write(STDOUT_FILENO, aviso, sizeof aviso - 1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace certidoes::lote;
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
    const auto opcoes = interpretar(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* erro = std::get_if<std::string>(&opcoes)) {
        std::cerr << "certidoes-lote: " << *erro << "\n\n" << AJUDA;
        return SAIDA_FALHA;
    }
    const Opcoes& o = std::get<Opcoes>(opcoes);
    if (o.ajuda) {
        std::cout << AJUDA;
        return SAIDA_NORMAL;
    }

    struct sigaction acao {};
    acao.sa_handler = ao_interromper;
    sigemptyset(&acao.sa_mask);
    sigaction(SIGINT, &acao, nullptr);

    Console console(std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
    return executar(o, console, parar);
}
