#include "app/identidade.h"

#include "apoio/apoio.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QIcon>
#include <QImage>

namespace certidoes::app {
namespace {

TEST(Identidade, IdDaEntradaDoMenu) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> casos = {
        {std::nullopt, "br.com.quorvel.certidoes"},     {"casamento", "br.com.quorvel.certidoes.casamento"},
        {"  Obito ", "br.com.quorvel.certidoes.obito"}, {"nascimento", "br.com.quorvel.certidoes.nascimento"},
        {"desconhecido", "br.com.quorvel.certidoes"},   {"../casamento", "br.com.quorvel.certidoes"},
        {"busca", "br.com.quorvel.certidoes.busca"},
    };
    for (const auto& [app, id] : casos) {
        SCOPED_TRACE(app.value_or("(lançador)"));
        EXPECT_EQ(id_desktop(app), id);
    }
}

// The icon from the theme, else the file beside the program, else none.
TEST(Identidade, IconeDoTemaOuDaPastaOuNenhum) {
    static int argc = 1;
    static char nome[] = "app_test";
    static char* argv[] = {nome, nullptr};
    static QApplication* app = qApp ? nullptr : new QApplication(argc, argv);
    (void)app;
    QImage quadrado(32, 32, QImage::Format_ARGB32);
    quadrado.fill(Qt::darkBlue);
    struct Caso {
        const char* nome;
        bool no_tema, na_pasta;
    };
    for (const Caso c : {Caso{"tema", true, true}, Caso{"pasta", false, true}, Caso{"nenhum", false, false}}) {
        SCOPED_TRACE(c.nome);
        teste::PastaPrograma programa;
        teste::PastaTemporaria temas;
        if (c.no_tema) {
            std::filesystem::create_directories(temas.caminho() / "hicolor" / "32x32" / "apps");
            teste::gravar(temas.caminho() / "hicolor" / "index.theme",
                          "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\n");
            ASSERT_TRUE(quadrado.save(QString::fromStdString(
                (temas.caminho() / "hicolor" / "32x32" / "apps" / (std::string(ICONE_TEMA) + ".png")).string())));
        }
        if (c.na_pasta) {
            std::filesystem::create_directories(programa.caminho() / "img");
            ASSERT_TRUE(quadrado.save(QString::fromStdString((programa.caminho() / ICONE_ARQUIVO).string()), "ICO"));
        }
        QIcon::setThemeSearchPaths({QString::fromStdString(temas.caminho().string())});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        QGuiApplication::setWindowIcon(QIcon());

        apresentar_ao_desktop(std::string("casamento"));
        EXPECT_EQ(QGuiApplication::desktopFileName(), "br.com.quorvel.certidoes.casamento");
        const QIcon icone = QGuiApplication::windowIcon();
        EXPECT_EQ(icone.isNull(), !c.no_tema && !c.na_pasta);
        EXPECT_EQ(icone.name(), c.no_tema ? QString::fromLatin1(ICONE_TEMA) : QString());
    }
    QGuiApplication::setWindowIcon(QIcon());
}

}  // namespace
}  // namespace certidoes::app
