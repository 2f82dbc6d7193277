#include "execucao/controle.h"

#include "ai/gemini.h"
#include "apoio/apoio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::execucao {
namespace {

TEST(Controle, VerificacoesDoIniciarNaOrdem) {
    struct Caso {
        std::string pasta, chave, modelo_t, modelo_e;
        std::vector<std::string> campos;
        std::string folha;
        std::optional<std::string> texto;
        std::string linha_painel;
    };
    const std::vector<std::string> um = {"TERMO"};
    const std::vector<Caso> casos = {
        {"  ", "", "", "", {}, "", "Selecione a pasta das imagens.", ""},
        {"/p", "", "", "", {}, "", "Chave Gemini não configurada para este cartório.", ""},
        {"/p",
         "k",
         "",
         "",
         {},
         "",
         "Falha de identificação do modelo de IA\n\nSem modelo configurado para: Etapa 1, Etapa 2.",
         "ERRO — Falha de identificação do modelo de IA (Etapa 1, Etapa 2)"},
        {"/p",
         "k",
         "t",
         "",
         {},
         "",
         "Falha de identificação do modelo de IA\n\nSem modelo configurado para: Etapa 2.",
         "ERRO — Falha de identificação do modelo de IA (Etapa 2)"},
        {"/p", "k", "t", "e", {}, "", "Selecione ao menos um campo para extracao.", ""},
        {"/p", "k", "t", "e", um, "   ", "Informe o No da 1a folha.\nO preenchimento deste campo e obrigatorio.", ""},
        {"/p", "k", "t", "e", um, "1", std::nullopt, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto.value_or("aceito"));
        const auto r = verificar_inicio(c.pasta, c.chave, c.modelo_t, c.modelo_e, c.campos, c.folha);
        ASSERT_EQ(r.has_value(), c.texto.has_value());
        if (!r) continue;
        EXPECT_EQ(r->texto, c.texto);
        EXPECT_EQ(r->linha_painel, c.linha_painel);
        EXPECT_EQ(r->titulo, r->tipo == TipoDialogo::erro ? "Erro" : "Aviso");
    }
}

TEST(Controle, IniciarLeAsConfiguracoesEPreparaOCliente) {
    teste::PastaPrograma programa;  // no .env: the environment decides
    teste::VariavelAmbiente chave("GEMINI_API_KEY", "chave-1");
    teste::VariavelAmbiente modelo_t("T_GEMINI_MODEL", "modelo-t");
    teste::VariavelAmbiente modelo_e("E_GEMINI_MODEL", std::nullopt);
    ai::reiniciar_estado();
    std::atomic<bool> parar{true};
    ai::QUOTA_ESGOTADA = true;

    const auto recusa = iniciar_execucao({"/p", {"TERMO"}, "1"}, parar);
    ASSERT_TRUE(recusa);
    EXPECT_EQ(recusa->linha_painel, "ERRO — Falha de identificação do modelo de IA (Etapa 2)");
    EXPECT_TRUE(parar.load());  // a refusal changes nothing
    EXPECT_TRUE(ai::QUOTA_ESGOTADA.load());

    teste::VariavelAmbiente modelo_e2("E_GEMINI_MODEL", "modelo-e");
    EXPECT_FALSE(iniciar_execucao({"/p", {"TERMO"}, "1"}, parar));
    EXPECT_FALSE(parar.load());
    EXPECT_FALSE(ai::QUOTA_ESGOTADA.load());
    EXPECT_EQ(ai::CHAVE_GEMINI.ler(), "chave-1");
    EXPECT_EQ(ai::T_GEMINI_MODEL.ler(), "modelo-t");
    EXPECT_EQ(ai::E_GEMINI_MODEL.ler(), "modelo-e");
    ai::_abortar_por_cota("quota");  // the quota abort stops this run
    EXPECT_TRUE(parar.load());
    encerrar_execucao();
    parar = false;
    ai::_abortar_por_cota("quota");
    EXPECT_FALSE(parar.load());
    ai::reiniciar_estado();
}

TEST(Controle, TextosDosFinais) {
    Final f;
    f.ok = 3;
    f.erro = 1;
    f.csv_path = "/p/c.csv";
    f.log_path = "/p/l.txt";
    EXPECT_EQ(texto_fim_ok(f), "OK (CSV)  : 3\nErros     : 1\n\nCSV : /p/c.csv\nLOG : /p/l.txt");
    for (int i = 1; i <= 12; ++i)
        f.erros.push_back("erro " + std::to_string(i));
    const std::string bloco = bloco_de_erros(f.erros);
    EXPECT_THAT(bloco, testing::StartsWith("\n\nArquivos com erro:\n  erro 1\n"));
    EXPECT_THAT(bloco, testing::EndsWith("\n  erro 10\n  ... e mais 2 (ver log)"));
    EXPECT_EQ(bloco_de_erros({}), "");

    Final parado;
    EXPECT_EQ(texto_fim_parado(parado),
              "Execucao parada pelo usuario.\n\nOK (CSV)  : 0\nErros     : 0\n\nCSV : (nao gerado)\n"
              "LOG : (nao gerado)");
    parado.quota = true;
    EXPECT_THAT(texto_fim_parado(parado),
                testing::StartsWith("COTA DA API ESGOTADA — execucao interrompida automaticamente.\nVerifique o "
                                    "plano/faturamento da chave Gemini deste cartorio.\n\nOK (CSV)  : 0"));
}

}  // namespace
}  // namespace certidoes::execucao
