#include "gui/segundo_plano.h"

#include <mutex>
#include <vector>

namespace certidoes::gui {

namespace {

// The threads handed over by owners that went first, each with its end flag.
struct Soltos {
    std::mutex trava;
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> fios;
};

// Never destroyed: a thread handed over may still run when the process ends.
Soltos& soltos() {
    static auto* s = new Soltos;
    return *s;
}

// Threads of every owner that have not ended.
std::atomic<int> vivos{0};

}  // namespace

FioDeFundo::~FioDeFundo() {
    if (parar_) parar_->store(true);
    if (!fio_.joinable()) return;
    if (terminou_->load()) {
        fio_.join();
        return;
    }
    Soltos& s = soltos();
    std::lock_guard l(s.trava);
    s.fios.emplace_back(std::move(fio_), terminou_);
}

void FioDeFundo::iniciar(std::function<void()> corpo, std::shared_ptr<std::atomic<bool>> parar) {
    if (fio_.joinable()) fio_.join();  // the earlier work has posted its end: its thread is at its end
    parar_ = parar ? std::move(parar) : std::make_shared<std::atomic<bool>>(false);
    auto terminou = std::make_shared<std::atomic<bool>>(false);
    ++vivos;
    try {
        fio_ = std::thread([corpo = std::move(corpo), terminou]() mutable {
            try {
                corpo();
            } catch (...) {
                // Nothing escapes the work's thread.
            }
            corpo = nullptr;  // what the work captured goes before it counts as ended
            terminou->store(true);
            --vivos;
        });
    } catch (...) {
        --vivos;
        throw;
    }
    terminou_ = std::move(terminou);
}

void FioDeFundo::parar() {
    if (parar_) parar_->store(true);
}

bool FioDeFundo::em_andamento() const {
    return fio_.joinable() && !terminou_->load();
}

bool segundo_plano_encerrado() {
    Soltos& s = soltos();
    std::lock_guard l(s.trava);
    std::erase_if(s.fios, [](auto& f) {
        if (!f.second->load()) return false;
        f.first.join();
        return true;
    });
    return vivos.load() == 0;
}

void esperar_segundo_plano() {
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> fios;
    {
        Soltos& s = soltos();
        std::lock_guard l(s.trava);
        fios.swap(s.fios);
    }
    for (auto& f : fios)
        f.first.join();
}

}  // namespace certidoes::gui
