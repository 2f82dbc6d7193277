#include "ai/tokens.h"

#include "ai/cliente.h"
#include "apoio/apoio.h"
#include "shell/logs.h"

#include <gmock/gmock.h>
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
        {"0.30/2.50/0.03", std::make_pair(0.30, 2.50)},
        {"0.30", std::nullopt},
        {"0.30/2.50/x", std::nullopt},
        {"0.30/2.50/1/2", std::nullopt},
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

// Cached input tokens are part of the prompt count and billed lower: the cost
// counts them at their own price (the setting's third, else a quarter of the
// input price), not as input.
TEST(Precos, TokensEmCacheAParte) {
    ContagemTokens c;
    c.somar(nlohmann::json{{"promptTokenCount", 1000000},
                           {"cachedContentTokenCount", 600000},
                           {"candidatesTokenCount", 100000},
                           {"thoughtsTokenCount", 100000},
                           {"totalTokenCount", 1200000}});
    EXPECT_EQ(c.em_cache.load(), 600000u);
    EXPECT_EQ(
        resumo_tokens(c, "Etapa 1", Precos{1.0, 10.0, 0.1}),
        "Tokens (Etapa 1)   : entrada 1000000 (em cache 600000) | saída 100000 | raciocínio 100000 | total 1200000 "
        "(1 resposta(s))\n"
        "Custo estimado (Etapa 1): US$ 2.4600 (entrada 1/M, em cache 0.1/M, saída 10/M)\n");
    // Without a price of its own: a quarter of the input price.
    EXPECT_THAT(resumo_tokens(c, "Etapa 1", Precos{1.0, 10.0, std::nullopt}),
                testing::HasSubstr("US$ 2.5500 (entrada 1/M, em cache 0.25/M, saída 10/M)"));
    EXPECT_THAT(resumo_tokens_lote(c, "Etapa 1", Precos{1.0, 10.0, 0.1}, 0.5),
                testing::HasSubstr("US$ 1.2300 (preço de lote: 50 % do normal, entrada 0.5/M, em cache 0.05/M"));
    const auto p = [] {
        teste::PastaPrograma programa;
        teste::VariavelAmbiente v("GEMINI_PRECO_MILHAO_TOKENS", "0.30/2.50/0.075");
        return ler_precos();
    }();
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->preco_cache(), 0.075);
}

}  // namespace
}  // namespace certidoes::ai
