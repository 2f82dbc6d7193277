#include "base/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace certidoes::base {
namespace {

TEST(Pool, CancelaSoOQueNaoComecou) {
    PoolTrabalho pool(2);
    std::promise<void> liberar;
    std::shared_future<void> liberado = liberar.get_future().share();
    std::atomic<int> comecadas{0}, terminadas{0};
    for (int i = 0; i < 6; ++i) {
        pool.submeter([&] {
            ++comecadas;
            liberado.wait();
            ++terminadas;
        });
    }
    while (comecadas < 2)
        std::this_thread::yield();
    EXPECT_EQ(pool.cancelar_pendentes(), 4u);
    liberar.set_value();
    pool.aguardar();
    EXPECT_EQ(comecadas.load(), 2);
    EXPECT_EQ(terminadas.load(), 2);
}

TEST(Pool, ExcecaoNaoEscapaEResultadosPorConclusao) {
    PoolTrabalho pool(3);
    FilaBloqueante<int> fila;
    pool.submeter([] { throw std::runtime_error("x"); });
    for (int i = 0; i < 5; ++i)
        pool.submeter([&fila, i] { fila.colocar(i); });
    int soma = 0;
    for (int i = 0; i < 5; ++i)
        soma += fila.retirar();
    EXPECT_EQ(soma, 10);
    pool.aguardar();
}

}  // namespace
}  // namespace certidoes::base
