/*
 * Implements the Qt helpers the menu tests share. A global environment creates the QApplication
 * before the first test and deletes it after the last, while the free functions fire timers, pump
 * events until a condition holds, and gather label texts or log contents for comparison.
 */
#include "qt_apoio.h"

#include "menu/informativos.h"

#include <QApplication>
#include <QLabel>
#include <QMetaObject>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace certidoes::teste {

namespace {

// One application object for the whole test program, made inside main.
class AmbienteQt final : public testing::Environment {
  public:
    void SetUp() override {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these are
        // static, not locals.
        static int argc = 1;
        static char nome[] = "menu_test";
        static char* argv[] = {nome, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        // Workers must end while the application still exists.
        aguardar_buscas();
        delete app_;
    }

  private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const ambiente = testing::AddGlobalTestEnvironment(new AmbienteQt);

}  // namespace

void disparar(QTimer& temporizador) {
    // Stopped first so that the real timeout cannot fire as well; a repeating timer stays stopped
    // afterwards.
    temporizador.stop();
    QMetaObject::invokeMethod(&temporizador, "timeout", Qt::DirectConnection);
}

bool processar_ate(const std::function<bool()>& condicao) {
    return QTest::qWaitFor(condicao, 20000);
}

bool aguardar_buscas() {
    return processar_ate([] { return menu::buscas_encerradas(); });
}

std::vector<std::string> textos(const QWidget* w) {
    std::vector<std::string> r;
    for (const QLabel* l : w->findChildren<QLabel*>())
        r.push_back(l->text().toStdString());
    return r;
}

QLabel* rotulo_com(const QWidget* w, const QString& texto) {
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->text() == texto) return l;
    return nullptr;
}

std::string log_diario(const fs::path& programa) {
    std::string r;
    std::error_code ec;
    // A missing folder gives an empty text; the error_code overload keeps the check from throwing.
    if (!fs::is_directory(programa / "logs", ec)) return r;
    for (const auto& nome : nomes_em(programa / "logs"))
        r += ler(programa / "logs" / nome);
    return r;
}

}  // namespace certidoes::teste
