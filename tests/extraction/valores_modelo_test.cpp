/*
 * Checks how a value from the model is made fit for a CSV cell that a spreadsheet may open.
 * limpar_valor_do_modelo removes invisible characters, trims the ends and puts an apostrophe
 * before text that would be read as a formula. inserir_valores_do_modelo stores the model's fields
 * in a row under their CSV column names, cuts values that are too long and warns about each cut.
 * The warnings are read back from the diagnostic capture and from the run log.
 */
#include "extraction/valores_modelo.h"

#include "apoio/apoio.h"
#include "base/texto.h"
#include "shell/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::extraction {
namespace {

using testing::HasSubstr;

// Invisible characters go before the formula check, so "=1" behind a NUL or a direction mark still
// gets its apostrophe. A leading minus counts as a formula only when the rest is not a number:
// "-12" stays, "-A1+1" does not. Tabs and line breaks become one space each, so CR LF leaves two.
TEST(ValorDoModelo, TiraInvisiveisEDesarmaFormulasSoQuandoPrecisa) {
    const struct {
        std::string nome, valor, esperado;
    } casos[] = {
        // plain text stays as it is
        {"numero negativo", "-12", "-12"},
        {"data", "01/02/1950", "01/02/1950"},
        {"nome com acentos", "JOSÉ DA CONCEIÇÃO", "JOSÉ DA CONCEIÇÃO"},
        {"conta no meio", "1+1=2", "1+1=2"},
        {"hifen no meio", "E-mail", "E-mail"},
        {"hifen sozinho", "-", "-"},
        {"apostrofo ja posto", "'=1", "'=1"},
        {"vazio", "", ""},
        {"espacos nas pontas", "  Ana  ", "Ana"},
        // formulas
        {"igual", "=HYPERLINK(\"http://x\";\"clique\")", "'=HYPERLINK(\"http://x\";\"clique\")"},
        {"mais", "+5511999", "'+5511999"},
        {"arroba", "@SUM(A1)", "'@SUM(A1)"},
        {"menos e letra", "-A1+1", "'-A1+1"},
        {"menos e espaco", "- João", "'- João"},
        {"tab antes", "\t=1", "'=1"},
        {"CR antes", "\r=1", "'=1"},
        {"NUL antes", std::string("\0=1", 3), "'=1"},
        {"RLO antes", "\u202E=1", "'=1"},
        // invisible characters
        {"NUL", std::string("Ana\0Maria", 9), "AnaMaria"},
        {"ESC", "\x1b[31mAna", "[31mAna"},
        {"DEL e C1", "a\x7f\u009fb", "ab"},
        {"RLO", "Ana\u202Eairam", "Anaairam"},
        {"isolados", "\u2066Ana\u2069 \u2067B\u2068", "Ana B"},
        {"marcas LRM RLM ALM", "\u200FAna\u200E\u061C", "Ana"},
        {"LRE PDF", "\u202AAna\u202C", "Ana"},
        {"tab no meio", "a\tb", "a b"},
        {"quebras", "a\r\nb\u2028c\u0085d", "a  b c d"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string limpo = limpar_valor_do_modelo(c.valor);
        EXPECT_EQ(limpo, c.esperado);
        // A value cleaned twice must not gain a second apostrophe.
        EXPECT_EQ(limpar_valor_do_modelo(limpo), limpo) << "limpar de novo não muda nada";
        EXPECT_TRUE(base::utf8_valido(limpo));
    }
}

TEST(ValorDoModelo, ValorCompridoDemaisCortadoComAviso) {
    const auto& p = shell::perfil_por_codigo("nascimento");
    teste::PastaTemporaria pasta;
    const shell::LogExecucao log{pasta / "certidoes_log.txt"};
    LinhaCsv linha;
    shell::diag::Captura captura;
    // The limit counts characters, not bytes: 2,500 times "á" is 5,000 bytes, and the 2,000
    // characters kept are 4,000 bytes.
    inserir_valores_do_modelo(p, linha,
                              {{"NOME", base::repetir("á", MAX_CHARS_VALOR + 500)},
                               {"SEXO", "=1+1"},
                               {"FILIACAO_1", base::repetir("b", MAX_CHARS_VALOR)}},
                              "certidao_12.txt", &log);
    EXPECT_EQ(linha.at("NOME"), base::repetir("á", MAX_CHARS_VALOR));
    EXPECT_EQ(linha.at("SEXO"), "'=1+1");
    EXPECT_EQ(linha.at("FILIAÇÃO 1"), base::repetir("b", MAX_CHARS_VALOR));  // at the limit: whole
    const auto avisos = captura.mensagens(shell::diag::Nivel::aviso);
    // Only NOME is over the limit, so the formula fix in SEXO raises no warning.
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_THAT(avisos[0], HasSubstr("certidao_12.txt — campo NOME: valor de 2500 caracteres cortado em 2000"));
    EXPECT_THAT(teste::ler(log.caminho()), HasSubstr(avisos[0]));

    LinhaCsv sem_log;  // no run log: the warning goes to the diagnostic log only
    inserir_valores_do_modelo(p, sem_log, {{"NOME", std::string(MAX_CHARS_VALOR + 1, 'x')}}, "a\nb.txt", nullptr);
    EXPECT_EQ(sem_log.at("NOME").size(), MAX_CHARS_VALOR);
    // The capture still holds the first warning, hence the last one is read. The line break in the
    // file name is shown as \n, which keeps the warning on one line.
    EXPECT_THAT(captura.mensagens(shell::diag::Nivel::aviso).back(), HasSubstr("a\\nb.txt — campo NOME"));
}

}  // namespace
}  // namespace certidoes::extraction
