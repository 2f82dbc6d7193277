// Each window's WM_CLASS on X11, under a private X server started here (Xvfb);
// skipped where there is none.

#include "app/identidade.h"

#include "apoio/processo.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

// Fontconfig's font caches and D-Bus's connection data (Qt's X11 platform
// opens the session bus) live to the end of the process: not our leaks.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks up.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

namespace certidoes::app {
namespace {

// The executable `nome` on PATH, or empty.
std::string no_path(const std::string& nome) {
    const char* path = std::getenv("PATH");
    std::istringstream pastas(path ? path : "");
    for (std::string pasta; std::getline(pastas, pasta, ':');) {
        const std::filesystem::path p = std::filesystem::path(pasta) / nome;
        if (!pasta.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
}

// "instance|class" of the window's WM_CLASS.
std::string classe_de(const QWidget& janela) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const auto pedido = xcb_get_property(c, 0, static_cast<xcb_window_t>(janela.windowHandle()->winId()),
                                         XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> resposta(
        xcb_get_property_reply(c, pedido, nullptr), &std::free);
    if (!resposta) return "";
    std::string valor(static_cast<const char*>(xcb_get_property_value(resposta.get())),
                      static_cast<std::size_t>(xcb_get_property_value_length(resposta.get())));
    if (const auto nul = valor.find('\0'); nul != std::string::npos) valor[nul] = '|';
    if (!valor.empty() && valor.back() == '\0') valor.pop_back();
    return valor;
}

TEST(ClasseDaJanela, CadaJanelaComONomeDoMomentoEmQueFoiCriada) {
    const std::string xvfb = no_path("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "sem Xvfb (pacote xvfb): WM_CLASS no X11 não verificado";
    // -displayfd: the server picks a free display and says its number when it is ready.
    teste::Processo servidor({xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
    if (!servidor.aguardar_saida("\n", std::chrono::seconds(30)))
        GTEST_SKIP() << "o Xvfb não iniciou: " << servidor.erros();
    std::string numero = servidor.saida();
    numero.erase(numero.find('\n'));
    ::setenv("DISPLAY", (":" + numero).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    int argc = 1;
    char nome[] = "certidoes";
    char* argv[] = {nome, nullptr};
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    dar_classe_a_cada_janela();
    dar_classe_a_cada_janela();  // a second call installs nothing more

    // The launcher, then a tool opened from it in the same process.
    apresentar_ao_desktop(std::nullopt);
    QWidget lancador;
    lancador.show();
    EXPECT_EQ(classe_de(lancador), "certidoes|br.com.quorvel.certidoes");
    apresentar_ao_desktop(std::string("casamento"));
    QWidget ferramenta;
    ferramenta.show();
    EXPECT_EQ(classe_de(ferramenta), "certidoes|br.com.quorvel.certidoes.casamento");
    EXPECT_EQ(classe_de(lancador), "certidoes|br.com.quorvel.certidoes") << "uma janela já aberta fica como está";
    // A window of the tool's own (the audit's report) whose flags change after it is shown.
    QWidget relatorio(&ferramenta, Qt::Window);
    relatorio.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    relatorio.show();
    EXPECT_EQ(classe_de(relatorio), "certidoes|br.com.quorvel.certidoes.casamento");
    // Qt makes a new X window for it at this show; the class follows once it is on the screen.
    relatorio.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    relatorio.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&relatorio));
    EXPECT_EQ(classe_de(relatorio), "certidoes|br.com.quorvel.certidoes.casamento");
}

}  // namespace
}  // namespace certidoes::app
