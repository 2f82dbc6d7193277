/*
 * Checks that PoolTrabalho separates tasks that began from those still queued, through
 * cancellation, a stop condition and destruction. Promises hold the workers at known points, so
 * the counts do not depend on timing.
 */
#include "base/pool.h"

#include <gtest/gtest.h>
#include <sched.h>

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
    // Both workers must be inside a task before the cancellation; otherwise more than four could
    // still be queued.
    while (comecadas < 2)
        std::this_thread::yield();
    EXPECT_EQ(pool.cancelar_pendentes(), 4u);
    liberar.set_value();
    // The tasks use locals declared after the pool, which are destroyed before it, so they must
    // finish here.
    pool.aguardar();
    EXPECT_EQ(comecadas.load(), 2);
    EXPECT_EQ(terminadas.load(), 2);
}

TEST(Pool, TarefaQueNaoComecouAntesDaParadaNuncaComeca) {
    std::atomic<bool> parar{false};
    std::atomic<int> rodaram{0}, canceladas{0};
    std::promise<void> comecou, liberar, comecou2, liberar2;
    std::shared_future<void> liberado = liberar.get_future().share(), liberado2 = liberar2.get_future().share();
    {
        PoolTrabalho pool(1, [&] { return parar.load(); });
        pool.submeter([&] {
            comecou.set_value();
            liberado.wait();
        });
        for (int i = 0; i < 3; ++i)
            pool.submeter([&] { ++rodaram; }, [&] { ++canceladas; });
        comecou.get_future().wait();
        parar = true;  // while the first task is in flight, as a quota abort inside a call would
        liberar.set_value();
        pool.aguardar();
        EXPECT_EQ(rodaram.load(), 0);
        EXPECT_EQ(canceladas.load(), 3);

        // Cancelled and destroyed pools run the cancel action of what never began.
        parar = false;
        pool.submeter([&] {
            comecou2.set_value();
            liberado2.wait();
        });
        pool.submeter([&] { ++rodaram; }, [&] { ++canceladas; });
        pool.submeter([&] { ++rodaram; }, [&] { ++canceladas; });
        comecou2.get_future().wait();
        EXPECT_EQ(pool.cancelar_pendentes(), 2u);
        // The pool still accepts work after a cancellation. This sixth task either runs or is
        // cancelled by the destructor, so the total is 3 + 2 + 1 whichever happens.
        pool.submeter([&] { ++rodaram; }, [&] { ++canceladas; });
        liberar2.set_value();
    }
    EXPECT_LE(rodaram.load(), 1);  // the last one may begin before the pool goes away
    EXPECT_EQ(rodaram.load() + canceladas.load(), 6);
}

TEST(Pool, NucleosDisponiveisSeguemAAfinidade) {
    cpu_set_t antes;
    ASSERT_EQ(sched_getaffinity(0, sizeof antes, &antes), 0);
    cpu_set_t um;
    CPU_ZERO(&um);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &antes)) {
            // Takes the first CPU already allowed, as one outside the current set might be
            // refused.
            CPU_SET(c, &um);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof um, &um), 0);
    EXPECT_EQ(nucleos_disponiveis(), 1u);
    // Restores the mask so that later tests on this thread are not confined to one CPU.
    sched_setaffinity(0, sizeof antes, &antes);
    EXPECT_GE(nucleos_disponiveis(), 1u);
}

TEST(Pool, ExcecaoNaoEscapaEResultadosPorConclusao) {
    PoolTrabalho pool(3);
    FilaBloqueante<int> fila;
    // The exception must stay inside the pool: one that left a thread's function would terminate
    // the process.
    pool.submeter([] { throw std::runtime_error("x"); });
    for (int i = 0; i < 5; ++i)
        pool.submeter([&fila, i] { fila.colocar(i); });
    int soma = 0;
    for (int i = 0; i < 5; ++i)
        soma += fila.retirar();
    // 0 + 1 + 2 + 3 + 4, whatever order the tasks finish in.
    EXPECT_EQ(soma, 10);
    pool.aguardar();
}

}  // namespace
}  // namespace certidoes::base
