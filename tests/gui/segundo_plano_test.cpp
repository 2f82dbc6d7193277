// The owner of a window's background work: what the work posts, closing the
// window while the work runs, the work ending after the window is gone, and
// the stop flag.

#include "gui/segundo_plano.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace certidoes::gui {
namespace {

// Holds the work until released (bounded, so an owner that waits for its work
// fails the test instead of hanging it).
class Trava {
  public:
    // False when it was not released in time.
    bool esperar() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [this] { return liberada_; });
    }
    void liberar() {
        {
            std::lock_guard l(m_);
            liberada_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool liberada_ = false;
};

class Janela final : public QWidget {
  public:
    SegundoPlano<Janela> trabalho{this};
    std::vector<std::string> recebidas;
    bool no_fio_da_interface = true;
};

class SegundoPlanoTeste : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char nome[] = "segundo_plano_test";
        static char* argv[] = {nome, nullptr};
        if (!qApp) new QApplication(argc, argv);
    }
    static void entregar(Janela& j, const std::string& texto) {
        j.recebidas.push_back(texto);
        j.no_fio_da_interface = j.no_fio_da_interface && QThread::currentThread() == j.thread();
    }
};

TEST_F(SegundoPlanoTeste, OQueOTrabalhoEnviaChegaNoFioDaInterface) {
    Janela j;
    j.trabalho.iniciar([](const std::shared_ptr<Ponte<Janela>>& ponte, const std::atomic<bool>&) {
        for (const char* t : {"um", "dois"})
            ponte->postar([t](Janela& alvo) { entregar(alvo, t); });
    });
    while (j.trabalho.em_andamento())
        QThread::yieldCurrentThread();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(j.recebidas, (std::vector<std::string>{"um", "dois"}));
    EXPECT_TRUE(j.no_fio_da_interface);
    EXPECT_FALSE(j.trabalho.parada());
    EXPECT_TRUE(segundo_plano_encerrado());
}

// The window goes while its work holds a call: the window does not wait, the
// work sees its stop flag, ends later on its own, and reaches nothing.
TEST_F(SegundoPlanoTeste, FecharDuranteOTrabalhoNaoEspera) {
    Trava chamada;
    bool liberada = false;
    bool viu_parar = false;
    bool postou = true;
    auto guardado = std::make_shared<std::string>("o que o trabalho usa");
    std::weak_ptr<std::string> observado = guardado;
    bool entregue = false;
    {
        auto j = std::make_unique<Janela>();
        j->trabalho.iniciar([&, guardado = std::move(guardado)](const std::shared_ptr<Ponte<Janela>>& ponte,
                                                                const std::atomic<bool>& parar) {
            liberada = chamada.esperar();
            viu_parar = parar.load();
            EXPECT_EQ(*guardado, "o que o trabalho usa");  // owned by the work, alive after the window
            postou = ponte->postar([&](Janela&) { entregue = true; });
        });
        EXPECT_TRUE(j->trabalho.em_andamento());
        EXPECT_FALSE(segundo_plano_encerrado());
        j.reset();  // returns with the call still held
    }
    EXPECT_FALSE(segundo_plano_encerrado());
    chamada.liberar();
    esperar_segundo_plano();
    EXPECT_TRUE(segundo_plano_encerrado());
    EXPECT_TRUE(liberada) << "the window waited for its work";
    EXPECT_TRUE(viu_parar);
    EXPECT_FALSE(postou);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(entregue);
    EXPECT_TRUE(observado.expired()) << "what the work held went with it";
}

// What was posted before the window went, and not yet delivered, is dropped.
TEST_F(SegundoPlanoTeste, OTrabalhoTerminaDepoisQueAJanelaSeFoi) {
    Trava postado, fim;
    int entregues = 0;
    {
        Janela j;
        j.trabalho.iniciar([&](const std::shared_ptr<Ponte<Janela>>& ponte, const std::atomic<bool>&) {
            ponte->postar([&](Janela&) { ++entregues; });
            postado.liberar();
            fim.esperar();
        });
        ASSERT_TRUE(postado.esperar());
    }
    fim.liberar();
    esperar_segundo_plano();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(entregues, 0);
    EXPECT_TRUE(segundo_plano_encerrado());
}

TEST_F(SegundoPlanoTeste, PararChegaAoTrabalhoPelaFlagDele) {
    Janela j;
    // The run's own flag (the client's quota abort sets it too): the owner sets that one.
    const auto flag_da_execucao = std::make_shared<std::atomic<bool>>(false);
    Trava comecou;
    bool viu = false;
    j.trabalho.iniciar(
        [&](const std::shared_ptr<Ponte<Janela>>&, const std::atomic<bool>& parar) {
            comecou.liberar();
            while (!parar.load())
                std::this_thread::yield();
            viu = true;
        },
        flag_da_execucao);
    ASSERT_TRUE(comecou.esperar());
    EXPECT_FALSE(j.trabalho.parada());
    j.trabalho.parar();
    EXPECT_TRUE(flag_da_execucao->load());
    EXPECT_TRUE(j.trabalho.parada());
    while (j.trabalho.em_andamento())
        QThread::yieldCurrentThread();
    EXPECT_TRUE(viu);

    // A new work gets a new flag; an exception that escapes it ends it quietly.
    j.trabalho.iniciar([](const std::shared_ptr<Ponte<Janela>>&, const std::atomic<bool>& parar) {
        if (!parar.load()) throw std::runtime_error("falha do trabalho");
    });
    while (j.trabalho.em_andamento())
        QThread::yieldCurrentThread();
    EXPECT_FALSE(j.trabalho.parada());
    EXPECT_TRUE(segundo_plano_encerrado());
}

}  // namespace
}  // namespace certidoes::gui
