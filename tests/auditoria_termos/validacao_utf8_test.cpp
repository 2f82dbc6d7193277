// UTF-8 checked in bulk: the same verdict as base::utf8_valido, and where it stops.

#include "auditoria_termos/validacao_utf8.h"
#include "base/texto.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace certidoes::auditoria_termos {
namespace {

// The first byte of the first ill-formed sequence, by the shared checker: the
// longest prefix it accepts.
std::size_t primeiro_erro(const std::string& t) {
    std::size_t p = t.size();
    while (!base::utf8_valido(t.substr(0, p)))
        --p;
    return p;
}

TEST(ValidacaoUtf8, OndeParaECortesNoFim) {
    const std::string ascii(40, 'a');  // past the two words of the fast path
    const struct {
        std::string bytes;
        bool fim;
        std::size_t validos;
        bool erro;
    } casos[] = {
        {"", true, 0, false},
        {ascii, true, 40, false},
        {ascii + "é" + ascii, true, 82, false},
        {"José Conceição €𝄞", true, std::string("José Conceição €𝄞").size(), false},
        {ascii + "\xff" + ascii, true, 40, true},
        {"ab\x80", true, 2, true},             // a continuation byte alone
        {"\xc0\x80", true, 0, true},           // overlong
        {"\xc1\xbf", true, 0, true},           // overlong
        {"\xe0\x9f\xbf", true, 0, true},       // overlong
        {"\xed\xa0\x80", true, 0, true},       // surrogate
        {"\xed\x9f\xbf", true, 3, false},      // U+D7FF
        {"\xf0\x8f\xbf\xbf", true, 0, true},   // overlong
        {"\xf4\x8f\xbf\xbf", true, 4, false},  // U+10FFFF
        {"\xf4\x90\x80\x80", true, 0, true},   // above U+10FFFF
        {"\xf5\x80\x80\x80", true, 0, true},
        {"a\xe2\x82", true, 1, true},    // cut at the end of everything
        {"a\xe2\x82", false, 1, false},  // cut at the end of a block: the next one may complete it
        {"a\xe2\x28", false, 1, true},   // not a continuation: an error all the same
        {"a\xe0\x80", false, 1, true},   // a prefix that no byte can complete
        {ascii + "\xf0\x9d\x84", false, 40, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.fim ? " (fim)" : ""));
        const ValidacaoUtf8 v = validar_utf8(c.bytes, c.fim);
        EXPECT_EQ(v.validos, c.validos);
        EXPECT_EQ(v.erro, c.erro);
    }
}

TEST(ValidacaoUtf8, MesmoVereditoQueOVerificadorComum) {
    // Random texts of ASCII and of the bytes around every boundary of the table.
    const unsigned char bytes[] = {'a',  ';',  '\n', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
                                   0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    std::mt19937 sorte(7);
    for (int i = 0; i < 20000; ++i) {
        std::string t(std::uniform_int_distribution<std::size_t>(0, 40)(sorte), 'a');
        for (char& c : t)
            if (sorte() % 3 == 0) c = static_cast<char>(bytes[sorte() % sizeof bytes]);
        SCOPED_TRACE(testing::PrintToString(t));
        const ValidacaoUtf8 v = validar_utf8(t, true);
        ASSERT_EQ(!v.erro, base::utf8_valido(t));
        ASSERT_EQ(v.validos, v.erro ? primeiro_erro(t) : t.size());
    }
}

}  // namespace
}  // namespace certidoes::auditoria_termos
