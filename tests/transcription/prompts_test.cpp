#include "transcription/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::transcription {
namespace {

using shell::VariantePrompt;
using testing::EndsWith;
using testing::HasSubstr;

const std::vector<VariantePrompt> TIPOS = {VariantePrompt::casamento, VariantePrompt::nascimento,
                                           VariantePrompt::obito};

TEST(Prompts, TranscricaoTemTodosOsMarcadoresETerminaNaRespostaFixa) {
    const std::vector<std::string> literais = {
        "<<<FOLHA 2>>>",
        "<<<MATRICULA 3227>>>",
        "<<<MATRICULA 322?>>>",
        "<<<MATRICULA ????>>>",
        "<<<MATRICULA 9>>>",
        "<<<MATRICULA 10>>>",
        "<<<MATRICULA 125>>>",
        "<<<INICIO_OUTRO>>>",
        "<<<FIM_OUTRO>>>",
        "<<<LIVRO 31>>>",
        "<<<INICIO_MARGEM>>>",
        "<<<FIM_MARGEM>>>",
        "[ilegível]",
        "Franc[ilegível]",
        "|||",
        "PALEÓGRAFO ESPECIALISTA",
        "TAREFA:",
        "PROIBIÇÕES ABSOLUTAS:",
        "Testemunha NÃO é pai.",
        "════════ REGRA 1 — NUNCA ADIVINHAR (A MAIS IMPORTANTE) ════════\n",
        "════════ REGRA 1-B — GÊNERO DOS NOMES (Francisco ≠ Francisca) ════════\n",
        "════════ REGRA 2 — MARGEM SEPARADA DO TEXTO CORRIDO ════════\n",
        "════════ REGRA 3 — NÚMERO DE MATRÍCULA (= TERMO) ════════\n",
        "════════ REGRA 3-A — ARMADILHA DO 'Nº' CURSIVO (CRÍTICA) ════════\n",
        "════════ REGRA 3-B — NÚMERO DA FOLHA (canto da página) ════════\n",
        "════════ REGRA 4 — TERMO DE ABERTURA (Nº DO LIVRO) ════════\n",
        "════════ REGRA 5 — NÃO PARAR NO MEIO ════════\n",
        "'O presente livro número 31, com 200 folhas...'",
    };
    for (auto tipo : TIPOS) {
        const std::string p = _prompt_transcricao(tipo);
        for (const auto& l : literais)
            EXPECT_THAT(p, HasSubstr(l));
        EXPECT_THAT(p, EndsWith("[PAGINA_VAZIA_OU_ILEGIVEL]."));
        EXPECT_THAT(p, testing::Not(HasSubstr("**")));  // no Markdown
        EXPECT_THAT(p, testing::Not(HasSubstr("<<<FOLHA n>>>")));
        // The worked examples keep their order.
        EXPECT_LT(p.find("'No 9'"), p.find("'No 10'"));
        EXPECT_LT(p.find("'No 10'"), p.find("'Nº 125'"));
    }
}

TEST(Prompts, DiferencasPorTipo) {
    const std::string c = _prompt_transcricao(VariantePrompt::casamento);
    const std::string n = _prompt_transcricao(VariantePrompt::nascimento);
    const std::string o = _prompt_transcricao(VariantePrompt::obito);
    EXPECT_THAT(c, HasSubstr("\"naturaes\", \"contrahentes\""));
    EXPECT_THAT(c, HasSubstr("Padre NÃO é noivo."));
    EXPECT_THAT(c, HasSubstr("Nestes livros antigos, cada registro"));
    EXPECT_THAT(c, HasSubstr("\"nascidA/solteirA/filhA de/que passou a chamar-se\""));
    EXPECT_THAT(c, HasSubstr("registros de casamento"));
    EXPECT_THAT(n, HasSubstr("\"naturaes\", \"nascêo\""));
    EXPECT_THAT(n, HasSubstr("Declarante NÃO é o registrado."));
    EXPECT_THAT(n, HasSubstr("Nestes livros de nascimento, cada registro"));
    EXPECT_THAT(o, HasSubstr("Nestes livros de óbito, cada registro"));
    EXPECT_THAT(o, HasSubstr("\"falecidO/viúvO/filhO de\""));
    EXPECT_THAT(_prompt_revisao(VariantePrompt::obito, ""), HasSubstr("declarante, médico, cônjuge e falecido"));
    EXPECT_THAT(_prompt_revisao(VariantePrompt::casamento, ""), HasSubstr("testemunha, pai, mãe, padre, noivo, noiva"));
    EXPECT_THAT(_prompt_metadados(VariantePrompt::nascimento), HasSubstr("nestes livros de nascimento, cada registro"));
    EXPECT_THAT(_prompt_metadados(VariantePrompt::obito), HasSubstr("registro civil de óbitos"));
}

TEST(Prompts, RevisaoTerminaNaTranscricao) {
    for (auto tipo : TIPOS) {
        const std::string separador = "\n\n───────── TRANSCRIÇÃO A REVISAR ─────────\n";
        EXPECT_THAT(_prompt_revisao(tipo, "linha 1\nlinha 2"), EndsWith(separador + "linha 1\nlinha 2"));
        EXPECT_THAT(_prompt_revisao(tipo, ""), EndsWith(separador));
        EXPECT_THAT(_prompt_revisao(tipo, ""), HasSubstr("PALEÓGRAFO REVISOR"));
    }
}

TEST(Prompts, MetadadosPedeTresLinhasSemAcento) {
    for (auto tipo : TIPOS) {
        const std::string p = _prompt_metadados(tipo);
        EXPECT_THAT(p, HasSubstr("TAREFA MÍNIMA —"));
        EXPECT_THAT(p, HasSubstr("\nFOLHA|||"));
        EXPECT_THAT(p, HasSubstr("\nMATRICULAS|||"));
        EXPECT_THAT(p, HasSubstr("\nLIVRO|||"));
        EXPECT_THAT(p, HasSubstr("REGRAS:\n"));
        EXPECT_THAT(p, HasSubstr("'No 9' → 9 (nunca 509)"));
        EXPECT_THAT(p, HasSubstr("'No 10' → 10 (nunca 5010)"));
    }
}

TEST(Prompts, PreambuloTerminaComLinhaVazia) {
    EXPECT_THAT(PROMPT_FOTOS_COMPLEMENTARES, testing::StartsWith("ATENÇÃO — FOTOS COMPLEMENTARES DA MESMA PÁGINA:\n"));
    EXPECT_THAT(PROMPT_FOTOS_COMPLEMENTARES, EndsWith(".\n\n"));
    EXPECT_EQ(std::count(PROMPT_FOTOS_COMPLEMENTARES.begin(), PROMPT_FOTOS_COMPLEMENTARES.end(), '\n'), 10);
}

TEST(Prompts, TipoDaChamadaPelaAbertura) {
    const std::string retry = "SUA RESPOSTA ANTERIOR FOI INVÁLIDA: x. Recomece do zero.\n\n";
    for (auto tipo : TIPOS) {
        const std::string transcricao = _prompt_transcricao(tipo);
        // A revision carries a transcription (even one quoting another prompt) after its opening.
        const std::string revisao = _prompt_revisao(tipo, _prompt_metadados(tipo));
        const std::string metadados = _prompt_metadados(tipo);
        for (const std::string& antes : {std::string(), PROMPT_FOTOS_COMPLEMENTARES, retry}) {
            EXPECT_EQ(tipo_de_chamada(antes + transcricao), TipoChamada::transcricao);
            EXPECT_EQ(tipo_de_chamada(antes + revisao), TipoChamada::revisao);
            EXPECT_EQ(tipo_de_chamada(antes + metadados), TipoChamada::metadados);
        }
    }
    EXPECT_EQ(tipo_de_chamada("qualquer outro texto"), TipoChamada::transcricao);
}

}  // namespace
}  // namespace certidoes::transcription
