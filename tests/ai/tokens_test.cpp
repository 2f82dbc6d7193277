#include "ai/tokens.h"

#include "ai/cliente.h"
#include "apoio/apoio.h"
#include "shell/logs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace certidoes::ai {
namespace {

TEST(Precos, DaConfiguracao) {
    teste::PastaPrograma programa;
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::pair<double, double>>>> casos = {
        {std::nullopt, std::nullopt},
        {"0.30/2.50", std::make_pair(0.30, 2.50)},
        {" 1 / 2 ", std::make_pair(1.0, 2.0)},
        {"0,30/2,50", std::make_pair(0.30, 2.50)},
        {"0.30", std::nullopt},
        {"a/b", std::nullopt},
        {"-1/2", std::nullopt}};
    for (const auto& [valor, esperado] : casos) {
        SCOPED_TRACE(valor.value_or("(sem)"));
        teste::VariavelAmbiente v("GEMINI_PRECO_MILHAO_TOKENS", valor);
        const shell::diag::Captura log;
        const Cliente execucao;
        const auto p = execucao.precos();
        ASSERT_EQ(p.has_value(), esperado.has_value());
        EXPECT_EQ(execucao.precos().has_value(), esperado.has_value());
        // Set but unreadable: said once per run, not silently dropped nor at every summary.
        EXPECT_EQ(log.mensagens(shell::diag::Nivel::aviso).size(), valor && !esperado ? 1u : 0u);
        EXPECT_EQ(ler_precos().has_value(), esperado.has_value());
        if (p) {
            EXPECT_EQ(std::make_pair(p->entrada, p->saida), *esperado);
        }
    }
}

}  // namespace
}  // namespace certidoes::ai
