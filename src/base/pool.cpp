#include "base/pool.h"

namespace certidoes::base {

PoolTrabalho::PoolTrabalho(std::size_t trabalhadores) {
    if (trabalhadores == 0) trabalhadores = 1;
    threads_.reserve(trabalhadores);
    for (std::size_t i = 0; i < trabalhadores; ++i)
        threads_.emplace_back([this] { trabalhar(); });
}

PoolTrabalho::~PoolTrabalho() {
    {
        std::lock_guard l(trava_);
        fila_.clear();
        encerrando_ = true;
    }
    tem_tarefa_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void PoolTrabalho::submeter(std::function<void()> tarefa) {
    {
        std::lock_guard l(trava_);
        fila_.push_back(std::move(tarefa));
    }
    tem_tarefa_.notify_one();
}

std::size_t PoolTrabalho::cancelar_pendentes() {
    std::deque<std::function<void()>> descartadas;
    {
        std::lock_guard l(trava_);
        descartadas.swap(fila_);
    }
    ocioso_.notify_all();
    return descartadas.size();
}

void PoolTrabalho::aguardar() {
    std::unique_lock l(trava_);
    ocioso_.wait(l, [&] { return fila_.empty() && em_execucao_ == 0; });
}

void PoolTrabalho::trabalhar() {
    for (;;) {
        std::function<void()> tarefa;
        {
            std::unique_lock l(trava_);
            tem_tarefa_.wait(l, [&] { return encerrando_ || !fila_.empty(); });
            if (fila_.empty()) return;  // shutting down
            tarefa = std::move(fila_.front());
            fila_.pop_front();
            ++em_execucao_;
        }
        try {
            tarefa();
        } catch (...) {
            // Tasks report their own failures; nothing may escape a worker.
        }
        {
            std::lock_guard l(trava_);
            --em_execucao_;
        }
        ocioso_.notify_all();
    }
}

std::size_t nucleos_da_maquina() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace certidoes::base
