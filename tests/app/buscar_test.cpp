#include "app/buscar.h"

#include <gtest/gtest.h>

#include <sstream>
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

TEST(Buscar, ExecutarBusca) {
    std::ostringstream erros;
    std::vector<std::string> abertas;
    const AbrirBusca abrir = [&](const std::string& texto) {
        if (texto == "sem tela") throw std::runtime_error("É preciso uma sessão gráfica");
        abertas.push_back(texto);
        return 0;
    };
    EXPECT_EQ(executar_busca({"--app", "obito"}, abrir, erros), std::nullopt);
    EXPECT_EQ(executar_busca({"--buscar", "Joanna"}, abrir, erros), 0);
    EXPECT_EQ(executar_busca({"--buscar", "a", "b"}, abrir, erros), 2);
    EXPECT_EQ(executar_busca({"--buscar", "sem tela"}, abrir, erros), 1);
    EXPECT_EQ(abertas, std::vector<std::string>{"Joanna"});
    EXPECT_EQ(erros.str(), std::string(USO_BUSCAR) + "\nÉ preciso uma sessão gráfica\n");
}

}  // namespace
}  // namespace certidoes::app
