// End to end: the built certidoes executable.

#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "versao.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace certidoes::app {
namespace {

// Answers without a display: no window, no application object.
TEST(LinhaDeComandoCertidoes, Versao) {
    teste::Processo p({CERTIDOES, "--version"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(p.esperar(), 0);
    EXPECT_EQ(p.saida(), std::string("certidoes ") + VERSAO + "\n");
    EXPECT_EQ(p.erros(), "");
}

// --help prints and ends, with or without a display (QT_QPA_PLATFORM unset
// too); a start that needs a window says plainly that there is no screen.
TEST(LinhaDeComandoCertidoes, AjudaESemSessaoGrafica) {
    const std::map<std::string, std::string> sem_tela = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    for (const auto& ambiente : {sem_tela, std::map<std::string, std::string>{{"QT_QPA_PLATFORM", "offscreen"}}}) {
        teste::Processo p({CERTIDOES, "--help"}, ambiente);
        EXPECT_EQ(p.esperar(), 0);
        EXPECT_EQ(p.saida().rfind("Uso: certidoes\n", 0), 0u) << p.saida();
        EXPECT_NE(p.saida().find("--revisar PASTA --tipo"), std::string::npos);
        EXPECT_NE(p.saida().find("certidoes --treinamento\n"), std::string::npos);
        EXPECT_EQ(p.erros(), "");
    }
    teste::PastaTemporaria pasta;
    const std::string programa = teste::programa_isolado(CERTIDOES, (pasta / "programa").string());
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--app", "obito"}}) {
        SCOPED_TRACE(args.size());
        std::vector<std::string> linha = {programa};
        linha.insert(linha.end(), args.begin(), args.end());
        teste::Processo p(linha, sem_tela);
        EXPECT_EQ(p.esperar(), 1);
        EXPECT_NE(p.erros().find("É preciso uma sessão gráfica para abrir as janelas do programa"), std::string::npos)
            << p.erros();
        EXPECT_EQ(p.erros().find("Reinstalling"), std::string::npos);
    }
}

// Without the training package, --treinamento says what is missing, display or not.
TEST(LinhaDeComandoCertidoes, TreinamentoSemOPacote) {
    teste::PastaTemporaria pasta;
    const std::string programa = teste::programa_isolado(CERTIDOES, (pasta / "programa").string());
    teste::Processo p({programa, "--treinamento"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(p.esperar(), 1);
    EXPECT_EQ(p.erros().rfind("O modo de treinamento precisa do pacote certidoes-treinamento", 0), 0u) << p.erros();
}

}  // namespace
}  // namespace certidoes::app
