#include "base/segredos.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace certidoes::base {
namespace {

// A key of the length and alphabet of the service's keys (39 characters).
const std::string CHAVE = "AIzaSyD3m0K3yF0rT3st1ngXyZ_abcd-EFGH123";

// Whether any window of JANELA_SEGREDO bytes of the key occurs in `texto`.
bool tem_janela_da_chave(const std::string& texto) {
    for (std::size_t i = 0; i + JANELA_SEGREDO <= CHAVE.size(); ++i)
        if (texto.find(CHAVE.substr(i, JANELA_SEGREDO)) != std::string::npos) return true;
    return false;
}

TEST(Segredos, ChaveDoTamanhoReal) {
    ASSERT_EQ(CHAVE.size(), 39u);
}

TEST(Segredos, PedacosDaChaveSomemOndeEstiverem) {
    const Segredos s({CHAVE});
    struct Caso {
        const char* nome;
        std::string texto;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {"inteira", "chave " + CHAVE + " fim", "chave *** fim"},
        {"prefixo de 20", "API key " + CHAVE.substr(0, 20) + "... not valid", "API key ***... not valid"},
        {"trecho do meio (3 a 25)", "x" + CHAVE.substr(3, 22) + "y", "x***y"},
        {"oito exatos", "[" + CHAVE.substr(10, 8) + "]", "[***]"},
        {"partida por quebra de linha", CHAVE.substr(0, 20) + "\n" + CHAVE.substr(20), "***\n***"},
        {"partida por CR LF", CHAVE.substr(0, 9) + "\r\n" + CHAVE.substr(9), "***\r\n***"},
        {"duas vezes seguidas", CHAVE + CHAVE, "***"},
        {"no eco de um cabeçalho", "x-goog-api-key: " + CHAVE + "\r\nhost: h", "x-goog-api-key: ***\r\nhost: h"},
        {"no fim do texto", "fim " + CHAVE.substr(31), "fim ***"},
        {"sete não bastam", "[" + CHAVE.substr(10, 7) + "]", "[" + CHAVE.substr(10, 7) + "]"},
        {"texto comum intacto", "Aos vinte dias do mês de maio de 1934, compareceram...",
         "Aos vinte dias do mês de maio de 1934, compareceram..."},
        {"vazio", "", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(s.ocultar(c.texto), c.esperado);
        EXPECT_EQ(s.contem(c.texto), c.texto != c.esperado);
        EXPECT_FALSE(tem_janela_da_chave(s.ocultar(c.texto)));
    }
}

TEST(Segredos, NenhumaJanelaSobraEmTextoAleatorio) {
    // Every slice of the key, of every length from 8, at random places of
    // random text: none of its windows survives, and the text around stays.
    const Segredos s({CHAVE});
    std::mt19937 sorteio(7);
    const std::string alfabeto = "abcdefghijklmnopqrstuvwxyz ,.;\n0123456789çãé";
    for (std::size_t inicio = 0; inicio + JANELA_SEGREDO <= CHAVE.size(); ++inicio)
        for (std::size_t n = JANELA_SEGREDO; inicio + n <= CHAVE.size(); ++n) {
            std::string antes, depois;
            for (int i = 0; i < 20; ++i) {
                antes += alfabeto[sorteio() % alfabeto.size()];
                depois += alfabeto[sorteio() % alfabeto.size()];
            }
            const std::string saida = s.ocultar(antes + CHAVE.substr(inicio, n) + depois);
            SCOPED_TRACE(fmt::format("{} a {}", inicio, inicio + n));
            EXPECT_FALSE(tem_janela_da_chave(saida));
            EXPECT_TRUE(saida.starts_with(antes.substr(0, 10))) << saida;
            EXPECT_TRUE(saida.ends_with(depois.substr(10))) << saida;
        }
}

TEST(Segredos, SegredoCurtoSoSomeQuandoEstaSozinho) {
    const Segredos s({"k3y"});
    EXPECT_EQ(s.ocultar("a k3y b, (k3y)"), "a *** b, (***)");
    EXPECT_EQ(s.ocultar("ok3yz"), "ok3yz");  // part of another word
    EXPECT_EQ(s.ocultar("key=k3y&x"), "key=***&x");
}

TEST(Segredos, SemSegredoNadaMuda) {
    const Segredos vazio;
    EXPECT_TRUE(vazio.vazio());
    EXPECT_EQ(vazio.ocultar(CHAVE), CHAVE);
    EXPECT_TRUE(Segredos({"", ""}).vazio());
}

TEST(Segredos, NuncaCortaUmCaractere) {
    // A secret that is not ASCII: the blanked stretch takes whole characters.
    const std::string segredo = "çãoéíõüñ-segredo";
    const Segredos s({segredo});
    // "ǧ" (C7 A7) ends with the second byte of "ç" (C3 A7): the piece found
    // begins inside it, and the whole "ǧ" goes.
    EXPECT_EQ(s.ocultar("ab\xC7" + segredo.substr(1, 12) + "cd"), "ab***cd");
    EXPECT_EQ(s.ocultar("ab" + segredo.substr(0, 10) + "é"), "ab***é");
}

}  // namespace
}  // namespace certidoes::base
