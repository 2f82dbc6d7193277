#pragma once

// Fixed-size worker pool. Tasks not yet started can be cancelled; tasks in
// flight always run to their end.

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
    explicit PoolTrabalho(std::size_t trabalhadores);
    // Cancels what has not started and waits for the running tasks.
    ~PoolTrabalho();
    PoolTrabalho(const PoolTrabalho&) = delete;
    PoolTrabalho& operator=(const PoolTrabalho&) = delete;

    // Queues a task. A task must not throw: an escaping exception is swallowed.
    void submeter(std::function<void()> tarefa);
    // Drops every queued task that has not started; returns how many.
    std::size_t cancelar_pendentes();
    // Waits until the queue is empty and no task runs.
    void aguardar();

    std::size_t tamanho() const { return threads_.size(); }

  private:
    void trabalhar();

    std::mutex trava_;
    std::condition_variable tem_tarefa_;
    std::condition_variable ocioso_;
    std::deque<std::function<void()>> fila_;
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

  private:
    std::mutex trava_;
    std::condition_variable cv_;
    std::deque<T> itens_;
};

// Number of hardware threads, at least one.
std::size_t nucleos_da_maquina();

}  // namespace certidoes::base
