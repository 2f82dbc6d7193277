/*
 * Checks the reader that takes sheet, book and record markers out of a text. The profile passed in
 * decides both the accepted grammar and the column names of the result: marriage yields Folha,
 * Livro and Termo with digits only, while birth and death yield FOLHAS, LIVRO and TERMO and also
 * take a verso suffix and letters in the book. The tests go from single lines to several lines
 * together, then to damaged bytes and one huge line, and end with the log entry left by a
 * corrected record number.
 */
#include "extraction/marcadores_txt.h"

#include "shell/logs.h"

#include <gtest/gtest.h>

namespace certidoes::extraction {
namespace {

using shell::perfil_por_codigo;

struct Caso {
    std::string tipo;
    std::string texto;
    // Empty when the line is no marker at all; the whole result is compared, so an extra marker
    // fails the case too.
    MarcadoresTxt esperado;
};

TEST(MarcadoresTxt, GramaticaDeLinhaInteiraPorTipo) {
    const std::vector<Caso> casos = {
        // Sheet, marriage books: digits only, as written.
        {"casamento", "<<<FOLHA 12>>>", {{"Folha", "12"}}},
        {"casamento", "<<<FOLHA 012>>>", {{"Folha", "012"}}},
        {"casamento", "FOLHA 12", {{"Folha", "12"}}},
        {"casamento", "   folha:12", {{"Folha", "12"}}},
        {"casamento", "[[{(Folha nº. 7)}]]", {{"Folha", "7"}}},
        {"casamento", "<<<FOLHA12>>>", {{"Folha", "12"}}},
        {"casamento", "<<<FOLHA 12>>> \t", {{"Folha", "12"}}},
        {"casamento", "<<<FOLHA 123456>>>", {{"Folha", "123456"}}},
        {"casamento", "<<<FOLHA 12V>>>", {}},
        {"casamento", "<<<FOLHA 12 verso>>>", {}},
        {"casamento", "<<<FOLHAS 12>>>", {}},
        {"casamento", "<<<FOLHA 1234567>>>", {}},
        {"casamento", "<<<FOLHA 12>>> fim", {}},
        {"casamento", "ver <<<FOLHA 12>>>", {}},
        {"casamento", "  <<<FOLHA 12>>>", {}},  // blanks only after the brackets
        {"casamento", "<<<FOLHA 12?>>>", {}},
        // Sheet, birth and death books: verso suffix, normalised.
        {"nascimento", "<<<FOLHA 12V>>>", {{"FOLHAS", "12V"}}},
        {"nascimento", "<<<FOLHAS 90 verso>>>", {{"FOLHAS", "90V"}}},
        {"obito", "<<<Folha nº 058>>>", {{"FOLHAS", "58"}}},
        {"obito", "<<<FOLHA 90 v>>>", {{"FOLHAS", "90V"}}},
        {"nascimento", "<<<FOLHA 12 X>>>", {}},
        {"nascimento", "<<<FOLHA 12 VERSOS>>>", {}},
        // Book: digits for marriage books; letters, '-', '/', '.', blanks otherwise.
        {"casamento", "<<<LIVRO 31>>>", {{"Livro", "31"}}},
        {"casamento", "<<<LIVRO A-1>>>", {}},
        {"nascimento", "<<<LIVRO A-00001>>>", {{"LIVRO", "A-00001"}}},
        {"obito", "<<<livro 8c - 1975 >>>", {{"LIVRO", "8C - 1975"}}},
        {"obito", "LIVRO nº 1/B.", {{"LIVRO", "1/B."}}},
        {"nascimento", "<<<LIVRO Ç-2>>>", {{"LIVRO", "Ç-2"}}},
        {"nascimento", "<<<LIVRO " + std::string(30, 'A') + ">>>", {{"LIVRO", std::string(30, 'A')}}},
        {"nascimento", "<<<LIVRO " + std::string(31, 'A') + ">>>", {}},
        {"nascimento", "<<<LIVRO -A>>>", {}},
        {"nascimento", "<<<LIVRO A_1>>>", {}},
        // Record number: the word MATRICULA, 1 to 10 digits, sanitised.
        {"casamento", "<<<MATRICULA 3227>>>", {{"Termo", "3227"}}},
        {"nascimento", "<<<Matrícula: 317>>>", {{"TERMO", "317"}}},
        {"obito", "MATRICULA 0123", {{"TERMO", "0123"}}},
        {"casamento", "<<<MATRICULA 5012>>>", {{"Termo", "12"}}},
        {"casamento", "<<<MATRICULA 1234567890>>>", {{"Termo", "1234567890"}}},
        {"casamento", "<<<MATRICULA 12345678901>>>", {}},
        {"casamento", "<<<MATRICULA 322?>>>", {}},
        {"casamento", "<<<MATRICULA>>>", {}},
        {"casamento", "<<<MATRICULAS 3227>>>", {}},
        {"casamento", "<<<INICIO CERTIDAO 3227>>>", {}},
        {"casamento", "3227", {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + ": " + c.texto);
        // Leading zeros depend on the column and the type: sheet 012 stays as written for
        // marriage, sheet 058 becomes 58 for death, and record 0123 keeps its zero. The record
        // number is also sanitised, which is why 5012 comes back as 12.
        EXPECT_EQ(ler_marcadores_do_txt(perfil_por_codigo(c.tipo), c.texto), c.esperado);
    }
}

TEST(MarcadoresTxt, PrimeiraLinhaDeCadaMarcadorVale) {
    const std::string texto =
        "<<<MATRICULA 3227>>>\r\n<<<FOLHA 2V>>>\r\nAos vinte dias, folha 9\r\n<<<FOLHA 3>>>\r\n<<<LIVRO 8-C>>>\n"
        "<<<MATRICULA 3228>>>\n<<<LIVRO 9>>>";
    // FOLHA 2V and LIVRO 8-C break the digits-only grammar of marriage, so they are passed over
    // and the later FOLHA 3 and LIVRO 9 count. Among lines that fit, the first is kept: 3228 does
    // not replace 3227.
    EXPECT_EQ(ler_marcadores_do_txt(perfil_por_codigo("casamento"), texto),
              (MarcadoresTxt{{"Termo", "3227"}, {"Folha", "3"}, {"Livro", "9"}}));
    // Under the birth profile 2V and 8-C are valid, so the same text gives the earlier lines. The
    // carriage returns must neither block the match nor end up in the value.
    EXPECT_EQ(ler_marcadores_do_txt(perfil_por_codigo("nascimento"), texto),
              (MarcadoresTxt{{"TERMO", "3227"}, {"FOLHAS", "2V"}, {"LIVRO", "8-C"}}));
}

TEST(MarcadoresTxt, EntradaRuimNaoQuebra) {
    const auto& p = perfil_por_codigo("obito");
    EXPECT_TRUE(ler_marcadores_do_txt(p, "").empty());
    // The explicit length of 14 keeps the NUL byte in the string; built from the literal alone, it
    // would end after the 1.
    EXPECT_TRUE(ler_marcadores_do_txt(p, std::string("<<<FOLHA 1\0>>>", 14)).empty());
    // Damaged bytes spoil their own line only: the first marker is lost to the two bytes before
    // it, while FOLHA 7 is still read although the text ends in a cut-off UTF-8 sequence.
    EXPECT_EQ(ler_marcadores_do_txt(p, "\xff\xfe<<<FOLHA 1>>>\n<<<FOLHA 7>>>\n\xc3"), (MarcadoresTxt{{"FOLHAS", "7"}}));
    EXPECT_EQ(ler_marcadores_do_txt(p, "<<<LIVRO A\xff>>>\n<<<LIVRO B>>>"), (MarcadoresTxt{{"LIVRO", "B"}}));
    // One line of megabytes that keeps the book value's run busy.
    std::string longa = "LIVRO ";
    for (int i = 0; i < 200'000; ++i)
        longa += "no A ";
    // The line is far longer than the 30 characters a book value may have and ends in a character
    // the grammar refuses. A matcher that retried every way of splitting the repeated words would
    // take very long to reach this empty result.
    EXPECT_TRUE(ler_marcadores_do_txt(p, longa + "?").empty());
}

TEST(MarcadoresTxt, SanitizadorRegistraACorrecao) {
    shell::diag::Captura captura;
    // The returned markers are ignored because the grammar table already covers 5012 giving 12;
    // what matters here is the log entry made on the way.
    ler_marcadores_do_txt(perfil_por_codigo("casamento"), "<<<MATRICULA 5012>>>");
    EXPECT_TRUE(captura.contem(shell::diag::Nivel::info, "SANITIZADOR Nº: matrícula 5012 → 12"));
}

}  // namespace
}  // namespace certidoes::extraction
