#pragma once

// The bridge from worker threads to a window: what a thread sends runs on the
// UI thread, in the order it was sent, and only while the window lives.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace certidoes::gui {

// Runs `f` on the thread of `alvo` (the UI thread for a widget) when its event
// loop gets there, after what was posted to it before; Qt drops it when `alvo`
// is destroyed first. Any thread may call it while `alvo` lives.
template <typename F>
void postar(QObject* alvo, F&& f) {
    QMetaObject::invokeMethod(alvo, std::forward<F>(f), Qt::QueuedConnection);
}

// Held by a window and by the threads that report to it (through a
// std::shared_ptr, so it outlives whichever ends last). The window unhooks it
// first thing in its destructor (desligar); from then on nothing more reaches
// the window, and Qt drops what was posted and not yet delivered.
template <typename Janela>
class Ponte {
  public:
    explicit Ponte(Janela* janela) : janela_(janela) {}
    Ponte(const Ponte&) = delete;
    Ponte& operator=(const Ponte&) = delete;

    // Posts `f` to run on the UI thread with the window; false once it is gone.
    bool postar(std::function<void(Janela&)> f) {
        std::lock_guard l(trava_);
        if (!janela_) return false;
        Janela* alvo = janela_.data();
        gui::postar(alvo, [alvo, f = std::move(f)] { f(*alvo); });
        return true;
    }

    // A value read on the UI thread, waited for here (never call it from the
    // UI thread). Fails when the window is gone before it answers.
    template <typename T>
    T perguntar(std::function<T(Janela&)> ler) {
        auto promessa = std::make_shared<std::promise<T>>();
        std::future<T> resposta = promessa->get_future();
        const bool postado = postar([promessa, ler = std::move(ler)](Janela& j) {
            try {
                promessa->set_value(ler(j));
            } catch (...) {
                promessa->set_exception(std::current_exception());
            }
        });
        if (!postado) throw std::runtime_error("a janela foi fechada");
        return resposta.get();  // a broken promise when the window goes first
    }

    // Unhooks the window (its destructor calls this first).
    void desligar() {
        std::lock_guard l(trava_);
        janela_ = nullptr;
    }

  private:
    std::mutex trava_;
    QPointer<Janela> janela_;
};

}  // namespace certidoes::gui
