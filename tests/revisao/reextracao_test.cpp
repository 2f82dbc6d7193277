#include "revisao/reextracao.h"

#include "apoio/apoio.h"
#include "apoio/leitor_xlsx.h"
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

// A re-extraction's CSV gets what every CSV gets, from the run control: its
// spreadsheet beside it and its audit; its counts are the files'.
TEST(Reextracao, CsvNovoComPlanilhaEAuditoria) {
    const auto& perfil = shell::perfil_por_codigo("casamento");
    teste::PastaTemporaria p;
    teste::PastaPrograma programa;
    teste::VariavelAmbiente chave("GEMINI_API_KEY", "chave-teste");
    teste::VariavelAmbiente modelo("E_GEMINI_MODEL", "modelo-e");
    teste::gravar(p / "arquivos" / "certidao_3225.txt", "<<<MATRICULA 3225>>>\nREGISTRO-A");
    teste::gravar(p / "arquivos" / "certidao_3227.txt", "<<<MATRICULA 3227>>>\nREGISTRO-SEM-NOIVO");
    teste::gravar(p / "arquivos" / "certidao_3228.txt", "<<<MATRICULA 3228>>>\nREGISTRO-B");
    const Reextracao r = preparar_reextracao(perfil, p.caminho());
    ASSERT_FALSE(r.recusa) << r.recusa->texto;
    const execucao::Final fim =
        executar_reextracao(perfil, p.caminho(), r, {}, *r.parar, {.chamar = [](std::string_view prompt) {
                                return std::string(prompt.find("REGISTRO-SEM-NOIVO") != std::string_view::npos
                                                       ? "NOME_NOIVA_SOLTEIRA|||Ana"
                                                       : "NOME_NOIVO_SOLTEIRO|||Rui\nNOME_NOIVA_SOLTEIRA|||Ana");
                            }});
    ASSERT_EQ(fim.tipo, execucao::Final::Tipo::normal) << fim.mensagem;
    const fs::path planilha = fs::path(fim.csv_path).replace_extension(".xlsx");
    EXPECT_TRUE(fs::exists(planilha));
    EXPECT_EQ(teste::ler_xlsx(planilha).nomes(), (std::vector<std::string>{"Certidões", "Pendências", "Auditoria"}));
    ASSERT_TRUE(fim.conferencia);
    EXPECT_EQ(fim.conferencia->planilha, planilha.string());
    EXPECT_EQ(fim.conferencia->auditoria.faltando_justificado, std::vector<std::string>{"3227"});
    EXPECT_EQ(texto_reextracao_concluida(fim),
              "Reextração concluída: 2 certidão(ões) em ordem, 0 com erro, 1 separada(s) para conferência. Planilha: " +
                  planilha.filename().string() + ".");
}

TEST(Reextracao, ErrosPorArquivo) {
    EXPECT_EQ(erros_por_arquivo({"certidao_3230.txt → IA não retornou nenhuma linha",
                                 "certidao_3227.txt (+1) → Falha de rede", "sem seta"}),
              (std::map<std::string, std::string>{{"certidao_3227.txt", "Falha de rede"},
                                                  {"certidao_3230.txt", "IA não retornou nenhuma linha"}}));
}

}  // namespace
}  // namespace certidoes::revisao
