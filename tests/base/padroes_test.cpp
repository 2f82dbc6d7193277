/*
 * Covers Padrao's matching modes, captures and substitution on UTF-8 text, including empty matches
 * and invalid input.
 */
#include "base/padroes.h"

#include <gtest/gtest.h>

namespace certidoes::base {
namespace {

TEST(Padroes, CaixaUnicodeECapturas) {
    // The lowercase í in the later match has to equal the Í of the class, which needs case folding
    // by character, not by byte.
    const Padrao p(R"(matr[iÍ]cula\s*([0-9?]+))", Padrao::ignorar_caixa);
    auto m = p.inteiro("MATRÍCULA 322?");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->grupo(1), "322?");
    EXPECT_TRUE(p.casa_inteiro("matrícula 7"));
    EXPECT_FALSE(p.casa_inteiro("x matricula 7"));
    EXPECT_TRUE(p.contem("x matricula 7"));
    EXPECT_FALSE(Padrao("abc").contem("ABC"));
}

TEST(Padroes, InicioSubstituicaoETodos) {
    const Padrao p("[0-9]+");
    EXPECT_TRUE(p.no_inicio("12 ab"));
    EXPECT_FALSE(p.no_inicio("ab 12"));
    EXPECT_EQ(p.substituir("a1b22c333", "#"), "a#b#c#");
    EXPECT_EQ(p.todos("1 2 3").size(), 3u);
    // x* matches the empty string before a, before b and at the end, hence three dashes.
    EXPECT_EQ(Padrao("x*").substituir("ab", "-"), "-a-b-");
}

TEST(Padroes, GrupoQueNaoParticipou) {
    const Padrao p("(a)|(b)");
    auto m = p.procurar("b");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->participou(1));
    EXPECT_EQ(m->grupo(1), "");
    EXPECT_EQ(m->grupo(2), "b");
}

TEST(Padroes, SujeitoInvalidoNaoQuebra) {
    const Padrao p("b+");
    // The literal is split because b is a hex digit and would extend the \xfe escape.
    EXPECT_TRUE(
        p.contem("\xff\xfe"
                 "bb"));
    EXPECT_THROW(Padrao("(unclosed"), std::invalid_argument);
}

}  // namespace
}  // namespace certidoes::base
