// The font families of the windows and what they resolve to here.

#include "gui/fontes.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QFontInfo>

// Fontconfig keeps its font caches to the end of the process: not our leak.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace certidoes::gui {
namespace {

TEST(Fontes, FamiliasDoWindowsAntesDasEquivalentes) {
    static int argc = 1;
    static char nome[] = "fontes_test";
    static char* argv[] = {nome, nullptr};
    static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
    (void)app;
    struct Caso {
        QFont fonte;
        QStringList familias;
        int pontos;
        bool negrito;
    };
    const std::vector<Caso> casos = {
        {fonte_texto(9), {"Arial", "Liberation Sans"}, 9, false},
        {fonte_texto(20, true), {"Arial", "Liberation Sans"}, 20, true},
        {fonte_mono(8), {"Consolas", "Liberation Mono", "DejaVu Sans Mono"}, 8, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.familias.join(", ").toStdString());
        EXPECT_EQ(c.fonte.families(), c.familias);
        EXPECT_EQ(c.fonte.pointSize(), c.pontos);
        EXPECT_EQ(c.fonte.bold(), c.negrito);
        // Resolved to one of the listed faces where they are installed (the
        // install script brings the Linux ones).
        const QString resolvida = QFontInfo(c.fonte).family();
        EXPECT_TRUE(c.familias.contains(resolvida)) << resolvida.toStdString();
    }
    EXPECT_TRUE(QFontInfo(fonte_mono(8)).fixedPitch());
    // The launcher's face is the application's own, only sized.
    const QFont propria = fonte(13, true);
    EXPECT_EQ(propria.family(), QApplication::font().family());
    EXPECT_EQ(propria.pointSize(), 13);
    EXPECT_TRUE(propria.bold());
}

}  // namespace
}  // namespace certidoes::gui
