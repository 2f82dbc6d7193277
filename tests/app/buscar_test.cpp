#include "app/buscar.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace certidoes::app {
namespace {

TEST(Buscar, LinhaDeComando) {
    struct Caso {
        std::vector<std::string> args;
        std::optional<std::string> texto;
        bool erro = false;
    };
    const std::vector<Caso> casos = {
        {{}, std::nullopt},
        {{"--app", "casamento"}, std::nullopt},
        {{"--buscar"}, ""},
        {{"--buscar", "José Batista"}, "José Batista"},
        {{"--buscar", "José", "Batista"}, std::nullopt, true},
        {{"--buscar", "--tipo"}, std::nullopt, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        if (c.erro) {
            EXPECT_THROW(busca_da_linha_de_comando(c.args), std::invalid_argument);
        } else {
            EXPECT_EQ(busca_da_linha_de_comando(c.args), c.texto);
        }
    }
}

}  // namespace
}  // namespace certidoes::app
