#include "gui/traducoes.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCoreApplication>

namespace certidoes::gui {
namespace {

// Qt's own texts come in Portuguese once the translation is loaded (the
// install script installs qt6-translations-l10n).
TEST(Traducoes, TextosDoQtEmPortugues) {
    static int argc = 1;
    static char nome[] = "gui_test";
    static char* argv[] = {nome, nullptr};
    if (!qApp) new QApplication(argc, argv);
    ASSERT_TRUE(carregar_traducoes_qt());
    EXPECT_TRUE(carregar_traducoes_qt());  // once per application object
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), "Procurar em:");
}

}  // namespace
}  // namespace certidoes::gui
