#pragma once

// One owner for a window's background work: the thread, its bridge to the UI
// thread (Ponte), its stop flag, and one rule for when the window goes first.
//
// The rule: closing never waits for the work. The owner's destructor unhooks
// the bridge (nothing more reaches the window), sets the stop flag, and hands
// a thread still running to the process, which joins it once it has ended.
// Why not stop and join: a call to the service in flight runs to its end, and
// the service may take up to 300 s to answer, so a join could freeze a closing
// window for minutes. The price of not waiting is that the work owns all it
// uses: it gets the bridge and the flag from the owner and keeps everything
// else by value or by shared pointer, never a pointer into the window. A
// process that ends while work still runs either waits for it
// (esperar_segundo_plano) or leaves at once (std::_Exit) when
// segundo_plano_encerrado() says no, never tearing down what a thread is still
// inside.

#include "gui/ponte.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace certidoes::gui {

// The thread of an owner, whatever its window's type.
class FioDeFundo {
  public:
    FioDeFundo() = default;
    // The closing rule: sets the stop flag, joins a thread that has ended and
    // hands one still running to the process.
    ~FioDeFundo();
    FioDeFundo(const FioDeFundo&) = delete;
    FioDeFundo& operator=(const FioDeFundo&) = delete;

    // Runs `corpo` on a thread of its own, with `parar` as the stop flag (a new
    // one when null). The thread of earlier work is joined first: start anew
    // only once that work has posted its end. An exception that escapes `corpo`
    // ends the work quietly. Fails with std::system_error when no thread can be
    // started (nothing runs then).
    void iniciar(std::function<void()> corpo, std::shared_ptr<std::atomic<bool>> parar = nullptr);
    // Sets the stop flag of the current work (the work decides when it stops).
    void parar();
    // The stop flag of the current work (null before the first).
    const std::shared_ptr<std::atomic<bool>>& flag() const { return parar_; }
    // Whether the thread of the last work has not ended yet.
    bool em_andamento() const;

  private:
    std::thread fio_;
    std::shared_ptr<std::atomic<bool>> terminou_;
    std::shared_ptr<std::atomic<bool>> parar_;
};

// The owner a window holds: the work it starts reports through the bridge and
// reads the stop flag; see the rule above for when the window goes first.
template <typename Janela>
class SegundoPlano {
  public:
    // The work, on its own thread: what it sends the window goes through
    // `ponte`; `parar` is its stop flag.
    using Trabalho = std::function<void(const std::shared_ptr<Ponte<Janela>>& ponte, const std::atomic<bool>& parar)>;

    explicit SegundoPlano(Janela* janela) : ponte_(std::make_shared<Ponte<Janela>>(janela)) {}
    // Unhooks the bridge first, then lets the thread go (FioDeFundo).
    ~SegundoPlano() { ponte_->desligar(); }
    SegundoPlano(const SegundoPlano&) = delete;
    SegundoPlano& operator=(const SegundoPlano&) = delete;

    // Starts `trabalho` (FioDeFundo::iniciar says when and how it fails).
    void iniciar(Trabalho trabalho, std::shared_ptr<std::atomic<bool>> parar = nullptr) {
        if (!parar) parar = std::make_shared<std::atomic<bool>>(false);
        fio_.iniciar([ponte = ponte_, parar, trabalho = std::move(trabalho)] { trabalho(ponte, *parar); }, parar);
    }
    void parar() { fio_.parar(); }
    // Whether the current work was asked to stop.
    bool parada() const { return fio_.flag() && fio_.flag()->load(); }
    bool em_andamento() const { return fio_.em_andamento(); }

  private:
    std::shared_ptr<Ponte<Janela>> ponte_;
    FioDeFundo fio_;
};

// Whether no background work of any window is running in the process (it joins
// the threads handed over that have ended).
bool segundo_plano_encerrado();
// Waits until every thread handed over by a window that went first has ended
// (call it after the windows are gone: a live owner's thread is not waited for).
void esperar_segundo_plano();

}  // namespace certidoes::gui
