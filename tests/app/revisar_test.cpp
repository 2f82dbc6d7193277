#include "app/revisar.h"

#include "apoio/apoio.h"

#include <gtest/gtest.h>

#include <sstream>

namespace certidoes::app {
namespace {

TEST(Revisar, LinhaDeComando) {
    struct Caso {
        std::vector<std::string> args;
        std::optional<PedidoRevisao> pedido;
        bool erro = false;
    };
    const std::vector<Caso> casos = {
        {{}, std::nullopt},
        {{"--app", "casamento"}, std::nullopt},
        {{"--revisar", "/livro", "--tipo", "casamento"}, PedidoRevisao{"/livro", "casamento"}},
        {{"--revisar", "--tipo", " Obito ", "/livro"}, PedidoRevisao{"/livro", "obito"}},
        {{"--revisar", "/livro"}, std::nullopt, true},
        {{"--revisar", "--tipo", "casamento"}, std::nullopt, true},
        {{"--revisar", "/livro", "--tipo", "divorcio"}, std::nullopt, true},
        {{"--revisar", "/a", "/b", "--tipo", "casamento"}, std::nullopt, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        if (c.erro) {
            EXPECT_THROW(revisao_da_linha_de_comando(c.args), std::invalid_argument);
        } else {
            EXPECT_EQ(revisao_da_linha_de_comando(c.args), c.pedido);
        }
    }
}

TEST(Revisar, PastaInexistenteNaoAbreNada) {
    std::ostringstream erros;
    bool aberta = false;
    const auto abrir = [&](const shell::PerfilCertidao& p, const std::string& pasta) {
        aberta = true;
        EXPECT_EQ(p.PROGRAMA_CODIGO, "casamento");
        return pasta.empty() ? 1 : 0;
    };
    EXPECT_EQ(executar_revisao({"/nao/existe", "casamento"}, abrir, erros), 1);
    EXPECT_FALSE(aberta);
    EXPECT_EQ(erros.str(), "A pasta /nao/existe não existe ou não é uma pasta.\n");
    teste::PastaTemporaria p;
    EXPECT_EQ(executar_revisao({p.caminho().string(), "casamento"}, abrir, erros), 0);
    EXPECT_TRUE(aberta);
}

}  // namespace
}  // namespace certidoes::app
