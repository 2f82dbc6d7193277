// The bridge from worker threads to a window.

#include "gui/ponte.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QThread>

#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace certidoes::gui {
namespace {

// Shares one QApplication among the tests, since Qt allows a single application object per
// process.
class PonteTeste : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // must be static.
        static int argc = 1;
        static char nome[] = "ponte_test";
        static char* argv[] = {nome, nullptr};
        if (!qApp) new QApplication(argc, argv);
    }
};

// Calls posted from a worker run later on the window's thread, in the order they were sent.
TEST_F(PonteTeste, EntregaNoFioDaInterfaceNaOrdemEnviada) {
    QObject janela;
    const auto ponte = std::make_shared<Ponte<QObject>>(&janela);
    std::vector<int> vistos;
    bool sempre_no_fio = true;
    std::thread fio([&] {
        for (int i = 0; i < 200; ++i)
            EXPECT_TRUE(ponte->postar([&, i](QObject& j) {
                // No lock is needed: the vector is touched only on the window's thread. The index
                // is captured by value because the loop is over by the time this runs.
                vistos.push_back(i);
                sempre_no_fio = sempre_no_fio && QThread::currentThread() == j.thread();
            }));
    });
    fio.join();
    EXPECT_TRUE(vistos.empty()) << "nothing runs on the worker";
    // Delivers the 200 waiting calls on this thread, which has run no event loop until now.
    QCoreApplication::sendPostedEvents();
    std::vector<int> esperado(200);
    std::iota(esperado.begin(), esperado.end(), 0);
    EXPECT_EQ(vistos, esperado);
    EXPECT_TRUE(sempre_no_fio);
}

TEST_F(PonteTeste, NadaChegaDepoisQueAJanelaSeDesliga) {
    auto janela = std::make_unique<QObject>();
    const auto ponte = std::make_shared<Ponte<QObject>>(janela.get());
    int entregues = 0;
    ASSERT_TRUE(ponte->postar([&](QObject&) { ++entregues; }));
    // What was posted and not yet delivered goes with the window.
    ponte->desligar();
    // The bridge is switched off before the window is destroyed, so no pending call can reach a
    // dead object.
    janela.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(entregues, 0);
    EXPECT_FALSE(ponte->postar([&](QObject&) { ++entregues; }));
    // A post can report refusal by returning false, but a question has no answer to give, so it
    // throws.
    EXPECT_THROW(ponte->perguntar<int>([](QObject&) { return 1; }), std::runtime_error);
}

TEST_F(PonteTeste, PerguntaLidaNoFioDaInterface) {
    QObject janela;
    janela.setObjectName("janela_ferramenta");
    const auto ponte = std::make_shared<Ponte<QObject>>(&janela);
    bool lida = false;
    std::string resposta;
    std::thread fio([&] {
        resposta = ponte->perguntar<std::string>([&](QObject& j) {
            lida = true;
            return j.objectName().toStdString();
        });
    });
    // The worker waits inside its question until this thread answers, so events must be processed
    // before the join; joining first would block both threads for good.
    while (!lida)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    fio.join();
    EXPECT_EQ(resposta, "janela_ferramenta");
}

TEST_F(PonteTeste, FalhaDaLeituraChegaAQuemPerguntou) {
    QObject janela;
    const auto ponte = std::make_shared<Ponte<QObject>>(&janela);
    bool lida = false;
    std::string erro;
    std::thread fio([&] {
        try {
            ponte->perguntar<int>([&](QObject&) -> int {
                // Set before the throw, or the loop below would never end. The exception is raised
                // on this thread and must come out of the worker's own call.
                lida = true;
                throw std::runtime_error("campo ausente");
            });
        } catch (const std::runtime_error& e) {
            erro = e.what();
        }
    });
    while (!lida)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    fio.join();
    EXPECT_EQ(erro, "campo ausente");
}

}  // namespace
}  // namespace certidoes::gui
