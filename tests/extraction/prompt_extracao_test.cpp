/*
 * Checks both ends of the exchange with the model. montar_prompt_extracao_texto turns a profile,
 * the requested fields, the record's text and an optional block of guidelines into one prompt.
 * parsear_resposta_pipe takes the model's FIELD|||VALUE lines and returns a map from field to
 * value. The prompt is compared by exact pieces, line positions and its ending, so a change of
 * wording or of blank lines in it shows up here. The parser is compared by whole maps, so a field
 * too many fails as surely as a field too few.
 */
#include "extraction/prompt_extracao.h"

#include "base/texto.h"

#include <gtest/gtest.h>

namespace certidoes::extraction {
namespace {

using shell::perfil_por_codigo;

// The two marker lines around the record's text. The tests below use them to find where the record
// begins and ends, so they must match the prompt byte for byte, accents included.
const std::string INICIO = "========== INÍCIO DA CERTIDÃO ==========";
const std::string FIM = "========== FIM DA CERTIDÃO ==========";

// The reading bullets: the lines starting with "• " between the reading
// heading and the first empty line after it.
std::vector<std::string> bullets_de_leitura(const std::string& prompt) {
    const auto linhas = base::dividir_linhas(prompt);
    std::vector<std::string> r;
    // The heading must be a whole line: std::find compares complete lines, not parts of them.
    auto it = std::find(linhas.begin(), linhas.end(), "INSTRUÇÕES DE LEITURA:");
    EXPECT_NE(it, linhas.end());
    // The first step skips the heading itself. Stopping at the empty line keeps the bullets of
    // later sections, such as the answer format, out of the count; lines without a bullet, such as
    // the indented date examples, are passed over.
    for (++it; it != linhas.end() && !it->empty(); ++it)
        if (it->starts_with("• ")) r.push_back(*it);
    return r;
}

// Some reading bullets depend on the requested fields. One field of a pair is enough: SEXO_NOIVA
// alone brings the bullet for both sexes. The bullets keep the prompt's own order whatever the
// order of the request, and REGISTRO ANULADO comes with births and deaths even when no field is
// requested, but not with marriages.
TEST(PromptExtracao, BulletsExtrasConformeOsCamposPedidos) {
    struct Caso {
        std::string tipo;
        std::vector<std::string> campos;
        std::vector<std::string> extras;  // starts of the bullets after the four fixed ones
    };
    const std::vector<Caso> casos = {
        {"casamento", {"DATA_CASAMENTO"}, {}},
        {"casamento", {}, {}},
        {"casamento", {"TERMO"}, {"• LIVRO, FOLHA e TERMO"}},
        {"casamento",
         {"DATA_REGISTRO", "LIVRO", "FOLHA", "TERMO", "NOME_NOIVO_SOLTEIRO", "NOVO_NOME_NOIVO", "SEXO_NOIVO",
          "NOME_NOIVA_SOLTEIRA", "NOVO_NOME_NOIVA", "SEXO_NOIVA", "DATA_CASAMENTO"},
         {"• LIVRO, FOLHA e TERMO", "• NOME_NOIVO_SOLTEIRO e NOME_NOIVA_SOLTEIRA",
          "• NOVO_NOME_NOIVO e NOVO_NOME_NOIVA", "• SEXO_NOIVO e SEXO_NOIVA"}},
        {"casamento", {"SEXO_NOIVA", "NOVO_NOME_NOIVA"}, {"• NOVO_NOME_NOIVO", "• SEXO_NOIVO"}},
        {"nascimento", {}, {"• REGISTRO ANULADO"}},
        {"nascimento", {"DATA_NASCIMENTO"}, {"• DATA_NASCIMENTO é", "• REGISTRO ANULADO"}},
        {"nascimento",
         {"FOLHAS", "NOME", "SEXO", "FILIACAO_2"},
         {"• LIVRO, FOLHAS e TERMO", "• NOME:", "• SEXO:", "• FILIAÇÃO 1 é o nome COMPLETO do PAI",
          "• REGISTRO ANULADO"}},
        {"nascimento", {"SEXO_1"}, {"• REGISTRO ANULADO"}},
        {"obito", {"LIVRO"}, {"• LIVRO, FOLHAS e TERMO", "• REGISTRO ANULADO"}},
        {"obito",
         {"DATA_REGISTRO", "NOME_OBITUADO", "SEXO", "FILIACAO_1", "COR_DA_PELE", "INDIGENTE"},
         {"• NOME_OBITUADO:", "• SEXO: o sexo do falecido", "• FILIAÇÃO 1 é o PAI", "• DATA_OBITO é",
          "• COR_DA_PELE:", "• INDIGENTE:", "• REGISTRO ANULADO"}},
        {"obito", {"NOME"}, {"• REGISTRO ANULADO"}},  // a field of another type triggers nothing
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + " " + base::juntar(c.campos, ","));
        const auto bullets = bullets_de_leitura(montar_prompt_extracao_texto(perfil_por_codigo(c.tipo), c.campos, "x"));
        // Stops here on a wrong count, because the checks below index the vector. The count also
        // rules out bullets that were not expected: a birth with no requested field must give 4 +
        // 1 = 5.
        ASSERT_EQ(bullets.size(), 4 + c.extras.size());
        EXPECT_TRUE(bullets[0].starts_with("• O texto pode conter grafias antigas"));
        EXPECT_TRUE(bullets[1].starts_with("• DATAS — REGRA OBRIGATÓRIA:"));
        for (std::size_t i = 0; i < c.extras.size(); ++i)
            EXPECT_TRUE(bullets[4 + i].starts_with(c.extras[i])) << bullets[4 + i];
    }
}

// Walks the prompt from top to bottom for each of the three types, with the parts that vary by
// type taken from the table and the rest fixed.
TEST(PromptExtracao, LeiauteTextosFixosECampos) {
    struct Caso {
        std::string tipo, certidao, grafia, exemplo_vazio;
    };
    const std::vector<Caso> casos = {
        {"casamento", "certidão de casamento", "\"contrahentes\"", "NOVO_NOME_NOIVO|||"},
        {"nascimento", "certidão de NASCIMENTO", "\"nascêo\"", "FILIACAO_1|||"},
        {"obito", "certidão de ÓBITO", "\"falleceu\"", "FILIACAO_1|||"},
    };
    const std::string texto = "<<<MATRICULA 3227>>>\nAos vinte dias do mez de março";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        const auto& perfil = perfil_por_codigo(c.tipo);
        // The names go in out of order and with SEXO_1 among them. The last check of the loop
        // expects LIVRO before TERMO and no line for SEXO_1, for all three types.
        const std::vector<std::string> campos = perfil.campos_pedidos({"TERMO", "LIVRO", "SEXO_1"});
        const std::string p = montar_prompt_extracao_texto(perfil, campos, texto);
        const auto linhas = base::dividir_linhas(p);
        ASSERT_GT(linhas.size(), 20u);
        EXPECT_NE(linhas[0].find("COMPLETA de UMA ÚNICA " + c.certidao + "."), std::string::npos) << linhas[0];
        EXPECT_EQ(linhas[3], "");
        EXPECT_EQ(linhas[4], "INSTRUÇÕES DE LEITURA:");
        EXPECT_NE(linhas[5].find(c.grafia), std::string::npos);
        EXPECT_NE(p.find("\n  \"29 de Novembro de 1975\" → 29/11/1975 | \"1º de Janeiro de 2000\" → 01/01/2000 | "
                         "\"vinte e nove de julho de mil novecentos e vinte e nove\" → 29/07/1929\n"),
                  std::string::npos);
        EXPECT_NE(p.find("\n• Procure averbações em qualquer parte do texto.\n"), std::string::npos);
        // Exactly one empty line between the last reading bullet and the record.
        const std::size_t ini = p.find("\n\n" + INICIO + "\n" + texto + "\n" + FIM + "\n\n");
        ASSERT_NE(ini, std::string::npos);
        // The search above matches the two line breaks next to the marker. A second empty line
        // would leave a third line break just before the match, and this catches it.
        EXPECT_NE(p[ini - 1], '\n');
        EXPECT_NE(p.find("\nFORMATO DA RESPOSTA — OBRIGATÓRIO:\n• Uma linha por campo, no formato exato:  "
                         "CAMPO|||VALOR\n"),
                  std::string::npos);
        // The example's field is not among the requested ones, which end up as LIVRO and TERMO, so
        // the example follows the type and not the request.
        EXPECT_NE(p.find("Exemplo:\n  " + c.exemplo_vazio + "\n"), std::string::npos);
        EXPECT_NE(p.find("\"Não encontrado\", \"Desconhecido\" ou \"NULL\""), std::string::npos);
        // The answer template must be the very end of the prompt: one empty slot per requested
        // field, and nothing after it.
        EXPECT_TRUE(p.ends_with("\n\nRESPONDA APENAS COM ESTAS LINHAS, preenchendo os valores:\nLIVRO|||\nTERMO|||\n"));
    }
}

// The guidelines block is optional. The prompt is built with and without it, and the two are
// compared whole.
TEST(PromptExtracao, BlocoDeDiretrizesEntreLeituraECertidao) {
    const auto& perfil = perfil_por_codigo("nascimento");
    const std::string bloco = "═══\nDIRETRIZES\n═══";
    const std::string sem = montar_prompt_extracao_texto(perfil, {"NOME"}, "texto");
    const std::string com = montar_prompt_extracao_texto(perfil, {"NOME"}, "texto", bloco);
    const std::size_t ini = sem.find(INICIO);
    ASSERT_NE(ini, std::string::npos);
    // The block and one empty line go in right before the opening marker, and everything else
    // stays byte for byte the same.
    EXPECT_EQ(com, sem.substr(0, ini) + bloco + "\n\n" + sem.substr(ini));
    // The reading section already ends with an empty line, so the block is set off on both sides.
    EXPECT_TRUE(sem.substr(0, ini).ends_with("quando legíveis.\n\n"));
}

TEST(PromptExtracao, TextoDaCertidaoPassaComoVeio) {
    const auto& perfil = perfil_por_codigo("obito");
    // The explicit length of 5 keeps the NUL and the two bytes that are not valid UTF-8; without
    // it the string would end at "a". The CR LF and the three million letters check that line ends
    // are not rewritten and long records are not cut.
    const std::string estranho = std::string("a\0b\xff\xfe", 5) + "\r\n" + std::string(3'000'000, 'z');
    const std::string p = montar_prompt_extracao_texto(perfil, {}, estranho);
    EXPECT_NE(p.find(INICIO + "\n" + estranho + "\n" + FIM), std::string::npos);
    // With no requested fields the template is empty, so the prompt ends at its heading.
    EXPECT_TRUE(p.ends_with("preenchendo os valores:\n"));
    // An empty record still gets both markers, with one empty line between them.
    EXPECT_NE(montar_prompt_extracao_texto(perfil, {}, "").find(INICIO + "\n\n" + FIM), std::string::npos);
}

TEST(ParsearRespostaPipe, Linhas) {
    struct Caso {
        std::string tipo, resposta;
        RespostaCampos esperado;
    };
    // A line without a separator continues the field before it, joined by one space. An unknown
    // field name ends that field and takes its own continuations with it, so "da Silva" after
    // CONFIANCA is dropped. The line splits at the first separator only, a repeated field keeps
    // its last value, and names are matched against the type's own fields. Placeholders such as
    // N/A become empty only when they are the whole joined value: "desconhecido" followed by "da
    // silva" stays. Invalid bytes become U+FFFD, while a NUL is kept.
    const std::vector<Caso> casos = {
        {"nascimento", "", {}},
        {"nascimento", " \n\n\t", {}},
        {"nascimento", "NOME|||João\nda Silva", {{"NOME", "João da Silva"}}},
        {"nascimento", "```\nnome|||Maria\n```", {{"NOME", "Maria"}}},
        {"nascimento", "```text\n  Nome  |||  Maria  \r\n```", {{"NOME", "Maria"}}},
        {"nascimento", "CONFIANCA|||Alta\nda Silva\nNOME|||Ana", {{"NOME", "Ana"}}},
        {"nascimento", "Aqui está:\nTERMO|||3230|||x", {{"TERMO", "3230|||x"}}},
        {"nascimento", "NOME|||Ana\nNOME|||Bia", {{"NOME", "Bia"}}},
        {"nascimento", "NOME|||Ana\n\n   \nde Souza\n  Lima  ", {{"NOME", "Ana de Souza Lima"}}},
        {"nascimento", "NOME|||\nJoão", {{"NOME", "João"}}},
        {"nascimento", "NOME|||Ana\nXYZ|||1\nSilva", {{"NOME", "Ana"}}},
        {"nascimento", "FILIACAO_1|||\nFILIACAO_2|||", {{"FILIACAO_1", ""}, {"FILIACAO_2", ""}}},
        {"nascimento", "SEXO_1|||FEMININO", {{"SEXO_1", "FEMININO"}}},
        {"nascimento", "|||x\nsem campo", {}},
        {"nascimento", "NOME: Ana\nNOME=Ana", {}},
        {"nascimento",
         "NOME|||N/A\nSEXO|||Null\nTERMO|||-\nLIVRO|||—\nFILIACAO_1|||[N/A]\nFILIACAO_2|||SEM EFEITO\n"
         "DATA_REGISTRO|||NÃO ENCONTRADO\nDATA_NASCIMENTO|||Ignorado\nFOLHAS|||nulo",
         {{"NOME", ""},
          {"SEXO", ""},
          {"TERMO", ""},
          {"LIVRO", ""},
          {"FILIACAO_1", "[N/A]"},
          {"FILIACAO_2", "SEM EFEITO"},
          {"DATA_REGISTRO", ""},
          {"DATA_NASCIMENTO", ""},
          {"FOLHAS", ""}}},
        {"nascimento", "NOME|||desconhecido\nda silva", {{"NOME", "desconhecido da silva"}}},
        {"nascimento", "NOME|||Nao encontrado\nSEXO|||n/a ", {{"NOME", ""}, {"SEXO", ""}}},
        {"nascimento", "NOME|||Ana\u2028SEXO|||F\x0bTERMO|||1", {{"NOME", "Ana"}, {"SEXO", "F"}, {"TERMO", "1"}}},
        {"casamento", "NOME|||Ana\nNOME_NOIVA_SOLTEIRA|||Bia", {{"NOME_NOIVA_SOLTEIRA", "Bia"}}},
        {"obito", "cor_da_pele|||parda\nindigente|||", {{"COR_DA_PELE", "parda"}, {"INDIGENTE", ""}}},
        {"nascimento",
         "NOME|||Jo\xff"
         "ão",
         {{"NOME", "Jo\uFFFDão"}}},
        {"nascimento", std::string("NOME|||a\0b", 10), {{"NOME", std::string("a\0b", 3)}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + ": " + base::citar(c.resposta));
        EXPECT_EQ(parsear_resposta_pipe(perfil_por_codigo(c.tipo), c.resposta), c.esperado);
    }
}

// A very long answer is read in full: 200,000 continuation lines for one field, then a single
// value of two million letters.
TEST(ParsearRespostaPipe, RespostaDeVariosMegabytes) {
    const auto& perfil = perfil_por_codigo("nascimento");
    std::string resposta = "NOME|||Ana\n";
    for (int i = 0; i < 200'000; ++i)
        resposta += "continuação\n";
    // The closing fence after the value must not be joined to it; the size check on SEXO would
    // show the extra characters.
    resposta += "SEXO|||" + std::string(2'000'000, 'F') + "\n```";
    const RespostaCampos r = parsear_resposta_pipe(perfil, resposta);
    ASSERT_EQ(r.size(), 2u);
    // "Ana" gives 3 bytes, and each continuation adds a space and the 13 bytes of "continuação",
    // whose ç and ã take two each: 3 + 200,000 × 14 = 2,800,003.
    EXPECT_EQ(r.at("NOME").size(), 3 + 200'000 * (1 + std::string("continuação").size()));
    EXPECT_TRUE(r.at("NOME").starts_with("Ana continuação continuação"));
    EXPECT_EQ(r.at("SEXO").size(), 2'000'000u);
}

}  // namespace
}  // namespace certidoes::extraction
