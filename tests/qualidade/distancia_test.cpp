#include "qualidade/distancia.h"
#include "distancia_tabela.h"

#include "base/texto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace certidoes::qualidade {
namespace {

std::u32string u(std::string_view t) {
    return base::decodificar(t);
}

TEST(Distancia, TaxaDeErroDeCaracteres) {
    struct Caso {
        std::string descricao, maquina, conferido;
        std::size_t distancia;
    };
    const std::vector<Caso> casos = {
        {"iguais", "Aos doze dias", "Aos doze dias", 0},
        {"inserção", "Aos doz dias", "Aos doze dias", 1},
        {"remoção", "Aos dozee dias", "Aos doze dias", 1},
        {"troca", "Aos daze dias", "Aos doze dias", 1},
        {"acento é um ponto de código", "José", "Jose", 1},
        {"acentos trocados", "Conceição", "Conceicão", 1},
        {"acento decomposto são dois", "Jose\xCC\x81", "José", 2},
        {"vazia contra texto", "", "Maria", 5},
        {"tudo diferente", "abc", "xyz", 3},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.descricao);
        EXPECT_EQ(distancia_edicao(u(c.maquina), u(c.conferido)), c.distancia);
        EXPECT_EQ(distancia_edicao(u(c.conferido), u(c.maquina)), c.distancia);
        const double esperado =
            static_cast<double>(c.distancia) / static_cast<double>(std::max<std::size_t>(u(c.conferido).size(), 1));
        EXPECT_DOUBLE_EQ(taxa_erro_caracteres(u(c.maquina), u(c.conferido)), esperado);
    }
    EXPECT_DOUBLE_EQ(taxa_erro_caracteres(u("abc"), u("")), 3.0);  // more than there is
}

TEST(Distancia, MarcadoresFicamDeFora) {
    const std::u32string maquina =
        texto_comparavel({"<<<MATRICULA 3227>>>\r\n<<<FOLHA 2>>>\r\n  Aos doze dias  \r\n"
                          "<<<INICIO_MARGEM>>>\r\nAverbação<<<FIM_MARGEM>>>"});
    const std::u32string conferido = texto_comparavel({"<<<MATRICULA 3240>>>\nAos doze dias\n\nAverbação"});
    EXPECT_EQ(maquina, u("Aos doze dias\nAverbação"));
    EXPECT_EQ(conferido, maquina);
    EXPECT_EQ(texto_comparavel({"<<<MATRICULA 1>>>\nprimeira", "segunda"}), u("primeira\nsegunda"));
    EXPECT_EQ(texto_comparavel({"a <<< sem fim"}), u("a <<< sem fim"));
    EXPECT_EQ(texto_comparavel({"\xff texto"}), u("\xEF\xBF\xBD texto"));
}

TEST(Distancia, BitParaleloIgualAoQuadraticoEmTextosAleatorios) {
    std::mt19937 g(20260501);
    const std::u32string alfabeto = U"aeiouçãéê \n0123";
    const auto texto = [&](std::size_t n, std::size_t letras) {
        std::u32string t;
        for (std::size_t i = 0; i < n; ++i)
            t += alfabeto[g() % letras];
        return t;
    };
    // Edits scattered over a copy: what a clerk does to a transcription.
    const auto editado = [&](std::u32string t, std::size_t edicoes, std::size_t letras) {
        for (std::size_t k = 0; k < edicoes; ++k) {
            const std::size_t p = t.empty() ? 0 : g() % (t.size() + 1);
            switch (g() % 3) {
                case 0: t.insert(t.begin() + static_cast<std::ptrdiff_t>(p), alfabeto[g() % letras]); break;
                case 1:
                    if (p < t.size()) t.erase(p, 1);
                    break;
                default:
                    if (p < t.size()) t[p] = alfabeto[g() % letras];
            }
        }
        return t;
    };
    for (int rodada = 0; rodada < 300; ++rodada) {
        const std::size_t letras = 2 + g() % (alfabeto.size() - 1);
        const std::size_t n = g() % (rodada < 200 ? 200 : 1500);
        const std::u32string a = texto(n, letras);
        const std::u32string b = rodada % 3 == 0 ? texto(g() % 400, letras) : editado(a, g() % 150, letras);
        SCOPED_TRACE(testing::Message() << "rodada " << rodada << ", " << a.size() << " e " << b.size());
        ASSERT_EQ(distancia_edicao(a, b), teste::distancia_pela_tabela(a, b));
    }
}

}  // namespace
}  // namespace certidoes::qualidade
