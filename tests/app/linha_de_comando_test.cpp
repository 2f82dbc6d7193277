// End to end: the built certidoes executable.

#include "apoio/processo.h"
#include "versao.h"

#include <gtest/gtest.h>

namespace certidoes::app {
namespace {

// Answers without a display: no window, no application object.
TEST(LinhaDeComandoCertidoes, Versao) {
    teste::Processo p({CERTIDOES, "--version"}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(p.esperar(), 0);
    EXPECT_EQ(p.saida(), std::string("certidoes ") + VERSAO + "\n");
    EXPECT_EQ(p.erros(), "");
}

}  // namespace
}  // namespace certidoes::app
