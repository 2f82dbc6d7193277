#include "revisao/reextracao.h"

#include "apoio/apoio.h"
#include "base/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::revisao {
namespace {

using testing::ElementsAre;

TEST(Reextracao, PedidoDaExecucaoAnterior) {
    const auto& perfil = shell::perfil_por_codigo("casamento");
    teste::PastaTemporaria p;
    teste::PastaPrograma programa;  // the saved selection: none, so every field
    EXPECT_EQ(pedido_anterior(perfil, p.caminho()).campos.size(), perfil.CAMPOS_EXTRACAO.size());

    // Only a CSV: its columns.
    base::gravar_csv(p / "certidoes_casamento_20250101_100000.csv", {"Arquivo", "Termo", "Data_Casamento"}, {});
    EXPECT_THAT(pedido_anterior(perfil, p.caminho()).campos, ElementsAre("TERMO", "DATA_CASAMENTO"));

    // With its run log: the fields and the manual book the run asked for.
    teste::gravar(p / "certidoes_log_20250101_100000.txt",
                  "ETAPA 2 — EXTRAÇÃO DE DADOS DAS CERTIDÕES (TXT → CSV)\n"
                  "Campos    : 3 selecionado(s) — Livro, Termo, Data do Casamento\n"
                  "Livro (manual): 31\n" +
                      std::string(60, '=') + "\n");
    const PedidoAnterior a = pedido_anterior(perfil, p.caminho());
    EXPECT_THAT(a.campos, ElementsAre("LIVRO", "TERMO", "DATA_CASAMENTO"));
    EXPECT_EQ(a.livro, "31");
    teste::gravar(p / "certidoes_log_20250101_100000.txt",
                  "Campos    : 1 selecionado(s) — Termo\nLivro (manual): (não informado — usa marcador/IA)\n");
    EXPECT_EQ(pedido_anterior(perfil, p.caminho()).livro, "");
}

TEST(Reextracao, ErrosPorArquivo) {
    EXPECT_EQ(erros_por_arquivo({"certidao_3230.txt → IA não retornou nenhuma linha",
                                 "certidao_3227.txt (+1) → Falha de rede", "sem seta"}),
              (std::map<std::string, std::string>{{"certidao_3227.txt", "Falha de rede"},
                                                  {"certidao_3230.txt", "IA não retornou nenhuma linha"}}));
}

}  // namespace
}  // namespace certidoes::revisao
