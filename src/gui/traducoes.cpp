#include "gui/traducoes.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVariant>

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

}  // namespace certidoes::gui
