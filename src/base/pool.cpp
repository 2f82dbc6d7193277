/*
 * Worker threads take tasks from one shared queue in the order they were queued, and a task ends
 * in one call: its work, or its cancel action when it is dropped or the stop test says so. The
 * queue, the running count and the shutdown flag change only under one mutex, while task code runs
 * outside it, so a task may queue more work. A blocking memory budget and a count of usable cores
 * complete the set.
 */
#include "base/pool.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace certidoes::base {

PoolTrabalho::PoolTrabalho(std::size_t trabalhadores, TestaParada parar) : parar_(std::move(parar)) {
    if (trabalhadores == 0) trabalhadores = 1;
    threads_.reserve(trabalhadores);
    for (std::size_t i = 0; i < trabalhadores; ++i)
        threads_.emplace_back([this] { trabalhar(); });
}

PoolTrabalho::~PoolTrabalho() {
    // The queue is emptied first because a worker leaves only when it finds it empty: tasks still
    // queued would otherwise be handled before the joins end.
    cancelar_pendentes();
    {
        std::lock_guard l(trava_);
        encerrando_ = true;
    }
    tem_tarefa_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void PoolTrabalho::rodar(const std::function<void()>& f) {
    if (!f) return;
    try {
        f();
    } catch (...) {
        // Tasks report their own failures; nothing may escape a worker.
    }
}

void PoolTrabalho::submeter(std::function<void()> tarefa, std::function<void()> ao_cancelar) {
    {
        std::lock_guard l(trava_);
        fila_.push_back({std::move(tarefa), std::move(ao_cancelar)});
    }
    tem_tarefa_.notify_one();
}

std::size_t PoolTrabalho::cancelar_pendentes() {
    std::deque<Tarefa> descartadas;
    {
        std::lock_guard l(trava_);
        // The swap takes the whole queue under the lock and the cancel actions run without it; one
        // that calls submeter would otherwise lock the mutex twice on this thread.
        descartadas.swap(fila_);
    }
    for (const auto& t : descartadas)
        rodar(t.cancelar);
    ocioso_.notify_all();
    return descartadas.size();
}

void PoolTrabalho::aguardar() {
    std::unique_lock l(trava_);
    ocioso_.wait(l, [&] { return fila_.empty() && em_execucao_ == 0; });
}

void PoolTrabalho::trabalhar() {
    for (;;) {
        Tarefa tarefa;
        {
            std::unique_lock l(trava_);
            tem_tarefa_.wait(l, [&] { return encerrando_ || !fila_.empty(); });
            if (fila_.empty()) return;  // shutting down
            tarefa = std::move(fila_.front());
            fila_.pop_front();
            // Counted in the same locked section as the pop, so aguardar cannot see an empty queue
            // and a zero count while this task is still to run.
            ++em_execucao_;
        }
        // The stop test is asked here, as the task would begin: a stop requested
        // while other tasks were running lets no further task start.
        const bool parado = parar_ && parar_();
        rodar(parado ? tarefa.cancelar : tarefa.executar);
        {
            std::lock_guard l(trava_);
            --em_execucao_;
        }
        ocioso_.notify_all();
    }
}

void OrcamentoMemoria::reservar(std::size_t bytes) {
    std::unique_lock l(trava_);
    // With a total of 100 and 80 in use, a request for 30 waits until at most 70 are in use. A
    // request for 250 waits for 0 and then holds the budget alone.
    cv_.wait(l, [&] { return usado_ == 0 || usado_ + bytes <= total_; });
    usado_ += bytes;
}

void OrcamentoMemoria::liberar(std::size_t bytes) {
    {
        std::lock_guard l(trava_);
        usado_ -= std::min(bytes, usado_);
    }
    cv_.notify_all();
}

namespace {

// The cgroup v2 CPU limit ("quota period" in cpu.max), rounded up; 0 when none.
std::size_t limite_cgroup() {
    std::ifstream f("/sys/fs/cgroup/cpu.max");
    std::string cota;
    double periodo = 0;
    if (!(f >> cota >> periodo) || cota == "max" || periodo <= 0) return 0;
    try {
        // "150000 100000" gives 1.5, rounded up to 2 cores.
        const double n = std::ceil(std::stod(cota) / periodo);
        return n >= 1 ? static_cast<std::size_t>(n) : 1;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::size_t nucleos_disponiveis() {
    std::size_t n = 0;
    cpu_set_t conjunto;
    CPU_ZERO(&conjunto);
    if (sched_getaffinity(0, sizeof conjunto, &conjunto) == 0) n = static_cast<std::size_t>(CPU_COUNT(&conjunto));
    if (n == 0) n = std::thread::hardware_concurrency();
    if (const std::size_t limite = limite_cgroup(); limite > 0 && limite < n) n = limite;
    return n == 0 ? 1 : n;
}

}  // namespace certidoes::base
