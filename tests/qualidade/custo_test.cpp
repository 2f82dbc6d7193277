#include "qualidade/custo.h"

#include "ai/tokens.h"
#include "apoio/apoio.h"

#include <gtest/gtest.h>

namespace certidoes::qualidade {
namespace {

// The summary lines of a stage with these tokens.
std::string resumo(std::uint64_t entrada, std::uint64_t saida, std::uint64_t raciocinio, std::string_view rotulo,
                   const std::optional<ai::Precos>& precos, std::optional<double> lote = std::nullopt) {
    ai::ContagemTokens c;
    c.somar(nlohmann::json{{"promptTokenCount", entrada},
                           {"candidatesTokenCount", saida},
                           {"thoughtsTokenCount", raciocinio},
                           {"totalTokenCount", entrada + saida + raciocinio}});
    return lote ? ai::resumo_tokens_lote(c, rotulo, precos, *lote) : ai::resumo_tokens(c, rotulo, precos);
}

TEST(Custo, LinhasDosLogsComoOsResumosAsEscrevem) {
    const ai::Precos precos{0.30, 2.50};
    struct Caso {
        std::string descricao, texto;
        Custo esperado;
    };
    const std::vector<Caso> casos = {
        {"com preço", resumo(1000, 100, 50, "Etapa 2", precos), {1, 0, 1000, 100, 50, 1150, 0.000675}},
        {"sem preço", resumo(1000, 100, 0, "Etapa 1", std::nullopt), {1, 1, 1000, 100, 0, 1100, std::nullopt}},
        {"lote e normal",
         resumo(10, 0, 0, "Etapa 1", precos) + "\n" + resumo(2000000, 0, 0, "Etapa 1", precos, 0.5),
         {1, 0, 2000010, 0, 0, 2000010, 0.000003 + 0.3}},
        {"nenhuma chamada", resumo(0, 0, 0, "Etapa 2", std::nullopt), {1, 0, 0, 0, 0, 0, {}}},
        {"nada", "RESUMO FINAL\nTokens: nenhum\n", {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.descricao);
        Custo custo;
        somar_linhas_de_custo(c.texto, custo);
        EXPECT_EQ(custo.execucoes, c.esperado.execucoes);
        EXPECT_EQ(custo.sem_preco, c.esperado.sem_preco);
        EXPECT_EQ(custo.entrada, c.esperado.entrada);
        EXPECT_EQ(custo.saida, c.esperado.saida);
        EXPECT_EQ(custo.raciocinio, c.esperado.raciocinio);
        EXPECT_EQ(custo.total, c.esperado.total);
        ASSERT_EQ(custo.dolares.has_value(), c.esperado.dolares.has_value());
        if (custo.dolares) {
            EXPECT_NEAR(*custo.dolares, *c.esperado.dolares, 1e-4);
        }
    }
}

TEST(Custo, SomaOsLogsDasExecucoesDaPasta) {
    teste::PastaTemporaria p;
    const ai::Precos precos{1.0, 1.0};
    teste::gravar(p / "transcricao_log_20250101_000000.txt", "cabeçalho\n" + resumo(500000, 0, 0, "Etapa 1", precos));
    // A long log: only its end is read, where the summary is.
    teste::gravar(p / "certidoes_log_20250101_000100.txt",
                  std::string(3 << 20, 'x') + "\n" + resumo(250000, 250000, 0, "Etapa 2", precos));
    teste::gravar(p / "outro.txt", resumo(999, 0, 0, "Etapa 2", precos));
    const Custo c = custo_das_execucoes(p.caminho());
    EXPECT_EQ(c.execucoes, 2u);
    EXPECT_EQ(c.entrada, 750000u);
    ASSERT_TRUE(c.dolares);
    EXPECT_NEAR(*c.dolares, 1.0, 1e-9);
    EXPECT_EQ(custo_das_execucoes(p / "nao_existe"), Custo{});
}

}  // namespace
}  // namespace certidoes::qualidade
