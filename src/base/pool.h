#pragma once

// Fixed-size worker pool. A task that has not begun when it is cancelled, or
// when the pool's stop test asks to stop, never begins: its cancel action runs
// instead. Tasks in flight always run to their end.

#include "base/retornos.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace certidoes::base {

class PoolTrabalho {
  public:
    // `parar` is asked by a worker right before each task would begin.
    explicit PoolTrabalho(std::size_t trabalhadores, TestaParada parar = {});
    // Cancels what has not begun and waits for the running tasks.
    ~PoolTrabalho();
    PoolTrabalho(const PoolTrabalho&) = delete;
    PoolTrabalho& operator=(const PoolTrabalho&) = delete;

    // Queues a task. `ao_cancelar`, when given, runs instead of the task if it
    // is dropped before it begins (so a caller waiting for one result per task
    // is never left waiting). Neither may throw: an escaping exception is
    // swallowed.
    void submeter(std::function<void()> tarefa, std::function<void()> ao_cancelar = {});
    // Drops every queued task that has not begun (running their cancel
    // actions on this thread); returns how many.
    std::size_t cancelar_pendentes();
    // Waits until the queue is empty and no task runs.
    void aguardar();

    std::size_t tamanho() const { return threads_.size(); }

  private:
    struct Tarefa {
        std::function<void()> executar;
        std::function<void()> cancelar;
    };
    void trabalhar();
    static void rodar(const std::function<void()>& f);

    TestaParada parar_;
    std::mutex trava_;
    std::condition_variable tem_tarefa_;
    std::condition_variable ocioso_;
    std::deque<Tarefa> fila_;
    std::size_t em_execucao_ = 0;
    bool encerrando_ = false;
    std::vector<std::thread> threads_;
};

// Unbounded blocking queue, used to collect results in completion order.
template <typename T>
class FilaBloqueante {
  public:
    void colocar(T valor) {
        {
            std::lock_guard l(trava_);
            itens_.push_back(std::move(valor));
        }
        cv_.notify_one();
    }
    T retirar() {
        std::unique_lock l(trava_);
        cv_.wait(l, [&] { return !itens_.empty(); });
        T v = std::move(itens_.front());
        itens_.pop_front();
        return v;
    }
    // The next item if there is one, without waiting.
    std::optional<T> tentar_retirar() {
        std::lock_guard l(trava_);
        if (itens_.empty()) return std::nullopt;
        std::optional<T> v(std::move(itens_.front()));
        itens_.pop_front();
        return v;
    }

  private:
    std::mutex trava_;
    std::condition_variable cv_;
    std::deque<T> itens_;
};

// A memory budget shared by tasks (bytes). A reservation waits until it fits;
// one larger than the whole budget proceeds alone, so nothing waits for ever.
class OrcamentoMemoria {
  public:
    explicit OrcamentoMemoria(std::size_t total) : total_(total) {}
    void reservar(std::size_t bytes);
    void liberar(std::size_t bytes);

    // Holds a reservation for as long as it lives.
    class Reserva {
      public:
        Reserva(OrcamentoMemoria& o, std::size_t bytes) : o_(o), bytes_(bytes) { o_.reservar(bytes_); }
        ~Reserva() { o_.liberar(bytes_); }
        Reserva(const Reserva&) = delete;
        Reserva& operator=(const Reserva&) = delete;

      private:
        OrcamentoMemoria& o_;
        std::size_t bytes_;
    };

  private:
    std::mutex trava_;
    std::condition_variable cv_;
    std::size_t total_;
    std::size_t usado_ = 0;
};

// Cores this process may run on: its CPU affinity, bounded by the cgroup's
// CPU limit where there is one; at least one. Never the hardware total.
std::size_t nucleos_disponiveis();

}  // namespace certidoes::base
