#include "base/texto.h"

#include <gtest/gtest.h>

namespace certidoes::base {
namespace {

TEST(Texto, AparaEspacosUnicode) {
    EXPECT_EQ(aparar("\u00a0\t  Livro 31 \u2003\n"), "Livro 31");
    EXPECT_EQ(aparar(" \u3000 "), "");
    EXPECT_EQ(aparar("sem"), "sem");
    EXPECT_TRUE(em_branco("\u2028 \t"));
}

TEST(Texto, CaixaComAcentos) {
    EXPECT_EQ(maiusculas("matrícula ção"), "MATRÍCULA ÇÃO");
    EXPECT_EQ(minusculas("ÓBITO Ínicio"), "óbito ínicio");
}

TEST(Texto, SemAcentosPorNfkd) {
    EXPECT_EQ(sem_acentos("º"), "o");
    EXPECT_EQ(sem_acentos("Certidão de Óbito"), "Certidao de Obito");
    EXPECT_EQ(sem_acentos("ﬁm"), "fim");  // compatibility ligature
}

TEST(Texto, ComprimentoEPrefixoEmPontosDeCodigo) {
    EXPECT_EQ(comprimento("ação"), 4u);
    EXPECT_EQ(prefixo("ação", 2), "aç");
    EXPECT_EQ(prefixo("€€€", 1), "€");
    EXPECT_EQ(prefixo("ab", 10), "ab");
    // An invalid byte counts as one character and never crashes.
    EXPECT_EQ(comprimento("a\xff"
                          "b"),
              3u);
}

TEST(Texto, RepeteSimbolosDeVariosBytes) {
    EXPECT_EQ(repetir("═", 3), "═══");
    EXPECT_EQ(comprimento(repetir("█", 70)), 70u);
    EXPECT_EQ(repetir("=", 0), "");
    EXPECT_EQ(repetir("", 5), "");
}

TEST(Texto, DivideEmTodasAsQuebrasDeLinha) {
    struct Caso {
        std::string entrada;
        std::vector<std::string> linhas;
    };
    const std::vector<Caso> casos = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\u2028b\u2029c\u0085d", {"a", "b", "c", "d"}},
        {"a\x0b"
         "b\x0c"
         "c\x1c"
         "d\x1d"
         "e\x1e"
         "f",
         {"a", "b", "c", "d", "e", "f"}},
        {"a\x1f"
         "b",
         {"a\x1f"
          "b"}},
        {"\r\n", {""}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(dividir_linhas(c.entrada), c.linhas);
    }
}

TEST(Texto, TextoParaLogNaoQuebraNemForjaLinhas) {
    struct Caso {
        std::string entrada, linha, bloco;
    };
    const Caso casos[] = {
        {"12.jpg", "12.jpg", "12.jpg"},
        {"foto\n[10:00:00] FALSA.jpg", "foto\\n[10:00:00] FALSA.jpg", "foto\n[10:00:00] FALSA.jpg"},
        {"a\r\nb\tc", "a\\r\\nb\tc", "a\\r\nb\tc"},
        {"ol\xe1.jpg", "ol\uFFFD.jpg", "ol\uFFFD.jpg"},
        {"\x1b[31mvermelho", "\\x1b[31mvermelho", "\\x1b[31mvermelho"},
        {"a\u2028b\u0085c", "a\\u2028b\\x85c", "a\\u2028b\\x85c"},
        {"Certidão ✅", "Certidão ✅", "Certidão ✅"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(para_log(c.entrada), c.linha);
        EXPECT_EQ(para_log(c.entrada, true), c.bloco);
    }
}

TEST(Texto, CitaComoLiteral) {
    EXPECT_EQ(citar("abc"), "'abc'");
    EXPECT_EQ(citar("d'Ávila"), "\"d'Ávila\"");
    EXPECT_EQ(citar("d'a \"b\""), "'d\\'a \"b\"'");
    EXPECT_EQ(citar("a\\b"), "'a\\\\b'");
    EXPECT_EQ(citar("a\tb\nc"), "'a\\tb\\nc'");
    EXPECT_EQ(citar(std::string("\x01", 1)), "'\\x01'");
    EXPECT_EQ(citar("a\u00a0b"), "'a\\xa0b'");
    EXPECT_EQ(citar("São"), "'São'");
}

TEST(Texto, CitacaoLidaDeVoltaParaQuemLe) {
    // What citar wrote reads back with its line breaks, tabs and quotes.
    for (const char* texto : {"abc", "d'Ávila", "d'a \"b\"", "a\\b", "a\tb\nc", "Desculpe.\nO texto 'parece' ok."})
        EXPECT_EQ(ler_citacao(citar(texto)), texto) << texto;
    // Control and non-printable characters stay escaped.
    EXPECT_EQ(ler_citacao(citar(std::string("a\x01\rb", 4))), "a\\x01\\rb");
    for (const char* nao : {"", "'", "abc", "'abc", "'a'b'", "'a\\'", "\"a'"})
        EXPECT_EQ(ler_citacao(nao), std::nullopt) << nao;
}

}  // namespace
}  // namespace certidoes::base
