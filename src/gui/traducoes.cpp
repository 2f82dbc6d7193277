#include "gui/traducoes.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVariant>

#include <stdexcept>

namespace certidoes::gui {

namespace {

constexpr char PROPRIEDADE[] = "certidoes_traducao_qt";

}  // namespace

bool carregar_traducoes_qt() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    if (app->property(PROPRIEDADE).isValid()) return app->property(PROPRIEDADE).toBool();
    auto* tradutor = new QTranslator(app);  // lives with the application object
    const bool carregada =
        tradutor->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(tradutor);
    if (!carregada) delete tradutor;
    app->setProperty(PROPRIEDADE, carregada);
    return carregada;
}

std::unique_ptr<QApplication> aplicacao_da_janela() {
    std::unique_ptr<QApplication> propria;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char nome[] = "certidoes";
        static char* argv[] = {nome, nullptr};
        propria = std::make_unique<QApplication>(argc, argv);
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        throw std::runtime_error("a janela precisa de uma aplicacao com interface grafica");
    }
    carregar_traducoes_qt();
    return propria;
}

}  // namespace certidoes::gui
