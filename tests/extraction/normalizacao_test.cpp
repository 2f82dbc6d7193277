/*
 * Checks the cleaning of extracted values, from accents, number words and dates to sheet numbers,
 * sex, skin colour and the indigent flag, and then the rules applied to whole rows. The early
 * tests pass one value to one function; the later ones build rows and run them through the
 * detection of cancelled records and the book rules, which change the row in place. Failure looks
 * different by kind: text that is no date comes back exactly as given, while an unknown sex or
 * colour becomes empty. The helpers linha_de and com build the rows, so that a case names only the
 * columns that matter to it.
 */
#include "extraction/normalizacao.h"

#include "base/texto.h"

#include <gtest/gtest.h>

namespace certidoes::extraction {
namespace {

using shell::perfil_por_codigo;

TEST(Normalizacao, SemAcento) {
    EXPECT_EQ(_sem_acento("Certidão de Óbito, côr, março, 1º, 2ª"), "Certidao de Obito, cor, marco, 1o, 2a");
    // A byte that is not valid UTF-8 turns into the replacement character instead of vanishing or
    // stopping the conversion.
    EXPECT_EQ(_sem_acento("\xff"), "\uFFFD");
}

TEST(Normalizacao, ExtensoParaNumero) {
    struct Caso {
        std::string texto;
        // Empty when the text as a whole is not a number, which differs from a value of 0: even
        // the word zero gives an empty result.
        std::optional<std::int64_t> numero;
    };
    // clang-format off
    const std::vector<Caso> casos = {
        // Units, ten to nineteen, tens and hundreds, every word.
        {"um", 1}, {"uma", 1}, {"primeiro", 1}, {"dois", 2}, {"duas", 2}, {"três", 3}, {"TRES", 3},
        {"quatro", 4}, {"cinco", 5}, {"seis", 6}, {"sete", 7}, {"oito", 8}, {"nove", 9},
        {"dez", 10}, {"onze", 11}, {"doze", 12}, {"treze", 13}, {"quatorze", 14}, {"catorze", 14},
        {"quinze", 15}, {"dezesseis", 16}, {"dezessete", 17}, {"dezoito", 18}, {"dezenove", 19},
        {"dezanove", 19}, {"vinte", 20}, {"trinta", 30}, {"quarenta", 40}, {"cinquenta", 50},
        {"cincoenta", 50}, {"sessenta", 60}, {"setenta", 70}, {"oitenta", 80}, {"noventa", 90},
        {"cem", 100}, {"cento", 100}, {"duzentos", 200}, {"trezentos", 300}, {"quatrocentos", 400},
        {"quinhentos", 500}, {"seiscentos", 600}, {"setecentos", 700}, {"oitocentos", 800},
        {"novecentos", 900},
        // Compounds, "mil" and fillers.
        {"vinte e nove", 29}, {"mil novecentos e setenta e cinco", 1975}, {"dois mil e cinco", 2005},
        {"cento e um", 101}, {"mil", 1000}, {"Mil Novecentos E Três", 1903}, {"vinte, e  nove", 29},
        {"de mil novecentos", 1900}, {"mil mil", 1'000'000},
        {"mil mil mil mil mil mil", 1'000'000'000'000'000'000}, {"mil mil mil mil mil mil mil", std::nullopt},
        // Digits with ordinal suffixes and full stops.
        {"1º", 1}, {"1 o", 1}, {"2a", 2}, {"1°", 1}, {"3ª", 3}, {" 31. ", 31}, {"0031", 31}, {"1975", 1975},
        {"12345", std::nullopt}, {"1o.", std::nullopt}, {"1º.", std::nullopt},
        // Not numbers.
        {"", std::nullopt}, {"e de do da", std::nullopt}, {"vinte e nove dias", std::nullopt},
        {"zero", std::nullopt}, {"vinte 9", std::nullopt}, {"Maria", std::nullopt}, {"\xff", std::nullopt},
    };
    // clang-format on
    for (const auto& c : casos) {
        SCOPED_TRACE("'" + c.texto + "'");
        // Words below a thousand add up, and mil multiplies what stands before it, or counts as
        // 1000 on its own: mil novecentos e setenta e cinco is 1000 + 900 + 70 + 5 = 1975, and
        // dois mil e cinco is 2 x 1000 + 5 = 2005. Six mil in a row reach 10^18, which still fits
        // 64 bits; a seventh would need 10^21, so the result is empty. One unknown word, or digits
        // mixed with words, rejects the whole text.
        EXPECT_EQ(_extenso_para_numero(c.texto), c.numero);
    }
}

TEST(Normalizacao, PalavrasDeMes) {
    const std::vector<std::pair<std::string, std::string>> meses = {
        {"janeiro", "01"}, {"Janeyro", "01"}, {"fevereiro", "02"}, {"FEVEREYRO", "02"}, {"março", "03"},
        {"Marco", "03"},   {"MARÇO", "03"},   {"abril", "04"},     {"maio", "05"},      {"mayo", "05"},
        {"junho", "06"},   {"julho", "07"},   {"agosto", "08"},    {"agôsto", "08"},    {"setembro", "09"},
        {"outubro", "10"}, {"oitubro", "10"}, {"novembro", "11"},  {"dezembro", "12"},  {"Dezembro", "12"},
    };
    for (const auto& [palavra, numero] : meses) {
        SCOPED_TRACE(palavra);
        // The month is tested through a full date, so an unknown word shows up as unchanged text
        // and a wrong match as the wrong two digits.
        EXPECT_EQ(normalizar_data("2 de " + palavra + " de 1900"), "02/" + numero + "/1900");
    }
    // One letter too many makes the month unknown, and the whole date is then left alone.
    EXPECT_EQ(normalizar_data("2 de abrill de 1900"), "2 de abrill de 1900");
    EXPECT_EQ(normalizar_data("2 de maío de 1900"), "2 de maío de 1900");  // í is no letter of the form
}

TEST(Normalizacao, Datas) {
    struct Caso {
        std::string valor, esperado;
    };
    // Blanks, a final full stop and openings such as Aos are dropped only when the value turns out
    // to be a date; "  texto  " keeps its blanks. Any other text around the date, such as ", na
    // igreja", stops the conversion, and so does a day of 0 or 32 or a month of 13.
    const std::vector<Caso> casos = {
        // Written out.
        {"29 de Novembro de 1975", "29/11/1975"},
        {"1º de Janeiro de 2000", "01/01/2000"},
        {"1 o de maio de 1950", "01/05/1950"},
        {"vinte e nove de julho de mil novecentos e vinte e nove", "29/07/1929"},
        {"trinta e um de dezembro de mil novecentos e três", "31/12/1903"},
        {"dois de maio do ano de mil novecentos e dez", "02/05/1910"},
        {"Ao primeiro de maio de 1900.", "01/05/1900"},
        {"aos 3 de maio de 1950", "03/05/1950"},
        {"  AOS 3 DE MAIO DE 1950 .  ", "03/05/1950"},
        {"3 de maio de cinquenta", "03/05/1950"},
        {"3 de maio de dois mil e cinco", "03/05/2005"},
        {"3 de maio de mil", "03/05/1000"},
        {"29 de novembro de 75", "29 de novembro de 75"},
        {"aos 3 de maio de 1950, na igreja", "aos 3 de maio de 1950, na igreja"},
        {"0 de maio de 1950", "0 de maio de 1950"},
        {"3 de maio de 0000", "3 de maio de 0000"},
        {"quarenta de maio de 1950", "quarenta de maio de 1950"},
        {"32 de maio de 1950", "32 de maio de 1950"},
        {"3 de maio de 1950 x", "3 de maio de 1950 x"},
        {"Maria das Dores", "Maria das Dores"},
        // Day first.
        {"7-5-1988", "07/05/1988"},
        {"5/3/75", "05/03/1975"},
        {"1/1/05", "01/01/1905"},
        {"1/1/975", "01/01/0975"},
        {"31/02/1975", "31/02/1975"},
        {" 05.03-1975. ", "05/03/1975"},
        {"13/13/1975", "13/13/1975"},
        {"32/01/1975", "32/01/1975"},
        {"00/01/1975", "00/01/1975"},
        {"5/3/7", "5/3/7"},
        {"5/3/19755", "5/3/19755"},
        {"12/05/1950 às 10h", "12/05/1950 às 10h"},
        // Year first.
        {"1975-11-29", "29/11/1975"},
        {"  1975-1-2  ", "02/01/1975"},
        {"1975-13-01", "1975-13-01"},
        {"1975-11-32", "1975-11-32"},
        {"1975/11/29", "1975/11/29"},
        // Not dates: returned exactly as given.
        {"", ""},
        {"   ", "   "},
        {"  texto  ", "  texto  "},
        {"MASCULINO", "MASCULINO"},
        {"3 de maio de 1950\xff", "3 de maio de 1950\xff"},
        {std::string("5/3/75\0", 7), std::string("5/3/75\0", 7)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE("'" + c.valor + "'");
        // Short years fall in the 1900s: 5/3/75 gives 1975, 1/1/05 gives 1905, and cinquenta in
        // words gives 1950. The digits 75 after a month name are refused, though. A three-digit
        // year is taken literally and padded, so 975 becomes 0975 and not a year of the 1900s.
        EXPECT_EQ(normalizar_data(c.valor), c.esperado);
    }
}

TEST(Normalizacao, ValoresEnormesNaoSaoDatas) {
    std::string de;
    // Half a million repeats of a filler word give 1.5 million bytes in which no number is ever
    // found, with or without a year at the end.
    for (int i = 0; i < 500'000; ++i)
        de += "de ";
    // With single blanks this would become 03/05/1950; the run of 300 blanks is what makes it stay
    // as given.
    const std::string data_longa = "3 de maio de" + std::string(300, ' ') + "1950";
    for (const std::string& v : {de, de + "1950", data_longa, std::string(4'000'000, '1')}) {
        EXPECT_EQ(normalizar_data(v), v);
    }
}

TEST(Normalizacao, DatasDaLinha) {
    LinhaCsv linha = {{"Arquivo", "1975-11-29"},
                      {"Data_Casamento", "1º de Janeiro de 2000"},
                      {"Coluna Nova", "5/3/75"},
                      {"Nome_Noivo_Solteiro", "João"},
                      {"Termo", ""}};
    // The conversion goes by the value, not by a list of known columns, so even Coluna Nova
    // changes. Arquivo is exempt: its 1975-11-29 would otherwise turn into 29/11/1975 and the row
    // would no longer carry the same file name.
    normalizar_datas_da_linha(linha);
    EXPECT_EQ(linha, (LinhaCsv{{"Arquivo", "1975-11-29"},
                               {"Data_Casamento", "01/01/2000"},
                               {"Coluna Nova", "05/03/1975"},
                               {"Nome_Noivo_Solteiro", "João"},
                               {"Termo", ""}}));
}

TEST(Normalizacao, Folha) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"090", "90"}, {"0", "0"}, {"000", "0"}, {"58 frente", "58"}, {"sem número", ""}, {"", ""},
        {"90 verso", "90V"}, {"90 v", "90V"}, {"90-V", "90V"}, {"fls 90 vº", "90V"}, {"90V", "90V"},
        {"fls. 0058", "58"}, {"90 (Verso)", "90V"}, {"90 avulso", "90"}, {"12 e 13 v", "12V"},
        {"1234567", "123456"}, {"1234567 v", "123456V"}, {"folha 7, verso.", "7V"}, {"\xff" "12\xfe", "12"},
    };
    // clang-format on
    for (const auto& [valor, esperado] : casos) {
        SCOPED_TRACE("'" + valor + "'");
        // The first run of digits is taken, limited to six and stripped of leading zeros, with 000
        // leaving a single 0. V is added when a verso mark follows, even after a later number, so
        // "12 e 13 v" gives 12V; the v inside avulso does not count. Without digits the result is
        // empty.
        EXPECT_EQ(normalizar_folha(valor), esperado);
    }
}

TEST(Normalizacao, SexoECorDaPele) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> sexos = {
        {"do sexo feminino", "FEMININO"}, {"M", "MASCULINO"}, {" m ", "MASCULINO"}, {"mas", "MASCULINO"},
        {"Masc.", "MASCULINO"}, {"masculino", "MASCULINO"}, {"f", "FEMININO"}, {"FEM", "FEMININO"},
        {"Feminina", "FEMININO"}, {"mulher", ""}, {"homem", ""}, {"MA", ""}, {"", ""},
        {"SEM EFEITO", "SEM EFEITO"}, {"sem efeito", "SEM EFEITO"}, {"masculino/feminino", "MASCULINO"},
        {"amasculado", ""},
    };
    // clang-format on
    for (const auto& [valor, esperado] : sexos) {
        SCOPED_TRACE("sexo '" + valor + "'");
        // Three letters are enough for a match, or the lone initial, so mas and M work but MA does
        // not. The match must begin a word, which rules out amasculado, and homem and mulher are
        // not translated. SEM EFEITO passes through in capitals, so the mark of a cancelled record
        // survives this step.
        EXPECT_EQ(normalizar_sexo(valor), esperado);
    }
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cores = {
        {"de côr preta", "PRETA"}, {"branco", "BRANCA"}, {"Parda", "PARDA"}, {"pardo", "PARDA"},
        {"negro", "PRETA"}, {"NEGRA", "PRETA"}, {"amarela", "AMARELA"}, {"amarelo", "AMARELA"},
        {"indígena", "INDÍGENA"}, {"Cabocla", "INDÍGENA"}, {"morena", ""}, {"", ""},
        {"SEM EFEITO", "SEM EFEITO"}, {"parda, quase branca", "BRANCA"}, {"embranquecida", ""},
    };
    // clang-format on
    for (const auto& [valor, esperado] : cores) {
        SCOPED_TRACE("cor '" + valor + "'");
        // Colours come out in the feminine form whatever the gender of the input. Position in the
        // text does not decide between two colours: "parda, quase branca" gives BRANCA although
        // parda comes first.
        EXPECT_EQ(normalizar_cor_pele(valor), esperado);
    }
}

TEST(Normalizacao, Indigente) {
    struct Caso {
        std::string valor, texto, esperado;
    };
    const std::vector<Caso> casos = {
        {"NÃO", "foi sepultado como indigente", ""},
        {"", "foi sepultado como indigente", "SIM"},
        {"X", "", "SIM"},
        {"s", "", "SIM"},
        {"Sim", "", "SIM"},
        {"indigente", "", "SIM"},
        {"pessoa indigente", "", "SIM"},
        {"Não indigente", "sepultado como indigente", ""},
        {"-", "corpo não reclamado", ""},
        {"n", "indigente", ""},
        {"", "Corpo  nao  reclamado pela família", "SIM"},
        {"", "cadáver não identificada", "SIM"},
        {"", "homem desconhecido de nome", "SIM"},
        {"", "em estado de indigência", "SIM"},
        {"", "sepultada indigente", "SIM"},
        {"", "era um não-identificado", ""},
        {"", "nada consta", ""},
        {"talvez", "nada consta", ""},
        {"sem efeito", "indigente", "SEM EFEITO"},
        {"", std::string(3'000'000, 'a') + " indigente", "SIM"},
    };
    for (const auto& c : casos) {
        // The trace shows only the start of the text because one case carries three million
        // characters.
        SCOPED_TRACE("'" + c.valor + "' / '" + base::prefixo(c.texto, 60) + "'");
        // A clear answer in the column wins over the text: NÃO stays a denial even when the text
        // says "sepultado como indigente", and a dash counts as a denial too. A blank column
        // leaves the decision to phrases in the text, such as "não reclamado", matched without
        // regard to accents or repeated blanks. A denial gives an empty string, not a word for no.
        EXPECT_EQ(normalizar_indigente(c.valor, c.texto), c.esperado);
    }
}

// A row of the type with every column empty but the given ones.
LinhaCsv linha_de(const shell::PerfilCertidao& perfil, const LinhaCsv& valores) {
    LinhaCsv linha;
    for (const auto& coluna : perfil.CAMPOS_CSV)
        linha[coluna] = "";
    // Assigned after the blanks so that the given values replace them; a column outside CAMPOS_CSV
    // would be added as an extra key.
    for (const auto& [coluna, valor] : valores)
        linha[coluna] = valor;
    return linha;
}

TEST(Normalizacao, DeteccaoDeRegistroSemEfeito) {
    struct Caso {
        std::string tipo, texto;
        LinhaCsv valores;
        bool anulado;
    };
    // For birth, the name and FILIAÇÃO 2 together are enough content to outweigh a cancelling
    // phrase in the text; either one alone is not.
    const LinhaCsv nasc_completo = {{"NOME", "Ana"}, {"FILIAÇÃO 2", "Bia"}};
    const std::vector<Caso> casos = {
        {"nascimento", "", {{"NOME", "SEM EFEITO"}}, true},
        {"nascimento", "", {{"DATA DO NASCIMENTO", "sem efeito"}, {"NOME", "Ana"}}, true},
        {"nascimento", "", {{"TERMO", "SEM EFEITO"}}, false},  // not a tested column
        {"nascimento", "Averbação: tornado sem efeito o registro anterior.", nasc_completo, false},
        {"nascimento", "Averbação: tornado sem efeito o registro anterior.", {{"NOME", "Ana"}}, true},
        {"nascimento", "registro ANULADO", {{"FILIAÇÃO 2", "Bia"}}, true},
        {"nascimento", "termo cancelada", {}, true},
        {"nascimento", "folha inutilizada", {}, true},
        {"nascimento", "deixado em  branco", {}, true},
        {"nascimento", "nada a declarar", {}, false},
        {"obito", "", {{"COR DA PELE", "Sem Efeito"}}, true},
        {"obito", "sem efeito a averbação", {{"NOME DO OBITUADO", "José"}}, false},
        {"obito", "sem efeito", {{"NOME DO OBITUADO", " "}}, true},
        {"obito", "", {{"INDIGENTE", "SEM EFEITO"}}, false},
        {"casamento", "sem efeito", {{"Nome_Noivo_Solteiro", "SEM EFEITO"}}, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + ": " + c.texto);
        const auto& perfil = perfil_por_codigo(c.tipo);
        // There are two ways to true. A tested column that reads SEM EFEITO, in any case, is
        // enough without any text; otherwise a phrase in the text counts only when the essential
        // columns are not filled in. For death the name alone is essential, and a name of one
        // blank counts as empty. Marriage gives false even with both signs present.
        EXPECT_EQ(detectar_sem_efeito(perfil, c.texto, linha_de(perfil, c.valores)), c.anulado);
    }
    // An empty row must behave like one whose columns are all blank, so a missing key means no
    // content and not an error.
    EXPECT_TRUE(detectar_sem_efeito(perfil_por_codigo("nascimento"), "anulado", {}));  // columns missing
}

// The given values over the others (std::map::insert keeps existing keys).
LinhaCsv com(LinhaCsv valores, const LinhaCsv& resto) {
    // The first argument is a copy, so shared rows such as fixos can be passed in case after case
    // without being altered.
    valores.insert(resto.begin(), resto.end());
    return valores;
}

TEST(Normalizacao, RegrasDeNascimentoEObito) {
    // These two columns are set by the rules whatever the row held: the case "valido" sends SEXO 1
    // as FEMININO and still expects MASCULINO.
    const LinhaCsv fixos = {{"SEXO 1", "MASCULINO"}, {"SEXO 2", "FEMININO"}};
    const std::string se = "SEM EFEITO";
    // LIVRO is left out because a cancelled record keeps its own book, which the cases add back:
    // A-1 survives while TERMO 317 and FOLHAS 58 are overwritten.
    const LinhaCsv anulada_nasc = com(fixos, {{"DATA REGISTRO", se},
                                              {"FOLHAS", se},
                                              {"TERMO", se},
                                              {"NOME", se},
                                              {"SEXO", se},
                                              {"FILIAÇÃO 1", se},
                                              {"FILIAÇÃO 2", se},
                                              {"DATA DO NASCIMENTO", se}});
    // A cancelled death record also overwrites COR DA PELE and INDIGENTE, so even a valid colour
    // such as branca is lost.
    const LinhaCsv anulada_obito = com(fixos, {{"DATA REGISTRO", se},
                                               {"FOLHAS", se},
                                               {"TERMO", se},
                                               {"NOME DO OBITUADO", se},
                                               {"SEXO", se},
                                               {"FILIAÇÃO 1", se},
                                               {"FILIAÇÃO 2", se},
                                               {"DATA DO ÓBITO", se},
                                               {"COR DA PELE", se},
                                               {"INDIGENTE", se}});
    // This note is about an earlier annotation, yet it contains the cancelling phrase, so the same
    // text must give different results depending on how complete the row is.
    const std::string anotacao = "à margem: sem efeito a averbação anterior";
    struct Caso {
        std::string tipo, nome, texto;
        LinhaCsv valores, esperado;  // fixed parents' sexes are always expected
    };
    const std::vector<Caso> casos = {
        {"nascimento",
         "valido",
         "",
         {{"SEXO", "do sexo feminino"},
          {"FOLHAS", "fls. 090 verso"},
          {"NOME", "Ana"},
          {"FILIAÇÃO 2", "Bia"},
          {"SEXO 1", "FEMININO"}},
         {{"SEXO", "FEMININO"}, {"FOLHAS", "90V"}, {"NOME", "Ana"}, {"FILIAÇÃO 1", "[N/A]"}, {"FILIAÇÃO 2", "Bia"}}},
        {"nascimento",
         "sem pais",
         "",
         {{"NOME", "Ana"}, {"SEXO", "mulher"}, {"FILIAÇÃO 1", "  "}},
         {{"NOME", "Ana"}, {"FILIAÇÃO 1", "[N/A]"}, {"FILIAÇÃO 2", "[N/A]"}}},
        {"nascimento",
         "anulado pela resposta",
         "",
         {{"NOME", se}, {"LIVRO", "A-1"}, {"TERMO", "317"}, {"FOLHAS", "58"}},
         com({{"LIVRO", "A-1"}}, anulada_nasc)},
        {"nascimento",
         "anotacao com conteudo",
         anotacao,
         {{"NOME", "Ana"}, {"FILIAÇÃO 2", "Bia"}},
         {{"NOME", "Ana"}, {"FILIAÇÃO 1", "[N/A]"}, {"FILIAÇÃO 2", "Bia"}}},
        {"nascimento",
         "anotacao sem mae",
         anotacao,
         {{"NOME", "Ana"}, {"LIVRO", "3"}},
         com({{"LIVRO", "3"}}, anulada_nasc)},
        {"obito", "pais em branco", "", {{"NOME DO OBITUADO", "José"}}, {{"NOME DO OBITUADO", "José"}}},
        {"obito",
         "normalizados",
         "foi sepultado como indigente",
         {{"NOME DO OBITUADO", "José"}, {"SEXO", "m"}, {"FOLHAS", "49 v"}, {"COR DA PELE", "de côr preta"}},
         {{"NOME DO OBITUADO", "José"},
          {"SEXO", "MASCULINO"},
          {"FOLHAS", "49V"},
          {"COR DA PELE", "PRETA"},
          {"INDIGENTE", "SIM"}}},
        {"obito",
         "indigente negado",
         "sepultado como indigente",
         {{"NOME DO OBITUADO", "José"}, {"INDIGENTE", "Não"}, {"COR DA PELE", "morena"}},
         {{"NOME DO OBITUADO", "José"}}},
        {"obito", "anotacao sem pais", anotacao, {{"NOME DO OBITUADO", "José"}}, {{"NOME DO OBITUADO", "José"}}},
        {"obito",
         "anulado",
         "registro anulado",
         {{"LIVRO", "8C - 1975"}, {"TERMO", "4892"}, {"COR DA PELE", "branca"}},
         com({{"LIVRO", "8C - 1975"}}, anulada_obito)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + " " + c.nome);
        const auto& perfil = perfil_por_codigo(c.tipo);
        // Built anew for each case because the rules write into the row they receive.
        LinhaCsv linha = linha_de(perfil, c.valores);
        aplicar_regras_livro(perfil, linha, c.texto);
        // Columns a case does not list are expected to be blank, so a rule that fills one too many
        // fails here. That is how the table shows that blank parents become [N/A] for birth but
        // stay blank for death, and that an unknown sex such as mulher is cleared.
        EXPECT_EQ(linha, linha_de(perfil, com(c.esperado, fixos)));
    }
}

TEST(Normalizacao, RegrasSobreLinhaIncompletaESemRegrasNoCasamento) {
    LinhaCsv vazia;
    aplicar_regras_nascimento(vazia, "");
    // Missing parent columns are created and filled, but absent ones such as SEXO or FOLHAS are
    // not added to the row.
    EXPECT_EQ(
        vazia,
        (LinhaCsv{{"SEXO 1", "MASCULINO"}, {"SEXO 2", "FEMININO"}, {"FILIAÇÃO 1", "[N/A]"}, {"FILIAÇÃO 2", "[N/A]"}}));
    LinhaCsv obito;
    aplicar_regras_obito(obito, "\xff\xfe");
    // INDIGENTE is written even if the row lacked it, since its value may come from the text
    // alone. Invalid bytes in that text simply match nothing, and no [N/A] appears for the
    // parents.
    EXPECT_EQ(obito, (LinhaCsv{{"SEXO 1", "MASCULINO"}, {"SEXO 2", "FEMININO"}, {"INDIGENTE", ""}}));

    const auto& casamento = perfil_por_codigo("casamento");
    // Both values are ones the other books would rewrite, masc to MASCULINO and 090 to 90, so an
    // unchanged row proves that no rule ran.
    LinhaCsv linha = linha_de(casamento, {{"Sexo_Noivo", "masc"}, {"Folha", "090"}});
    const LinhaCsv antes = linha;
    aplicar_regras_livro(casamento, linha, "registro anulado");
    // The cancelling phrase has no effect either: marriage rows leave aplicar_regras_livro as they
    // came in.
    EXPECT_EQ(linha, antes);
}

}  // namespace
}  // namespace certidoes::extraction
