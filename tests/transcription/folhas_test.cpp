/*
 * Checks how the first folio typed by the user becomes a half-folio number, and how that number
 * becomes page names. Folio n is 2n and its verso 2n + 1, so 0V is 1 and 10 is 20. An entry that
 * is not recognised falls back to folio 1 with a warning.
 */
#include "transcription/folhas.h"

#include <gtest/gtest.h>

namespace certidoes::transcription {
namespace {

// Designations of the first three openings (left, right) for an entry.
std::vector<std::string> tres_aberturas(const std::string& entrada) {
    // Opening k holds the halves m + 2k and m + 2k + 1. For 0V, m is 1: 0V and 1, then 1V and 2,
    // then 2V and 3.
    const long m = resolver_primeira_folha(entrada).meia;
    std::vector<std::string> r;
    for (long k = 0; k < 3; ++k) {
        r.push_back(_designacao(m + 2 * k));
        r.push_back(_designacao(m + 2 * k + 1));
    }
    return r;
}

TEST(Folhas, PrimeiraFolhaETresAberturas) {
    using V = std::vector<std::string>;
    struct Caso {
        std::vector<std::string> entradas;
        // Left empty, the check of the three openings is skipped.
        V designacoes;
        bool reconhecida;
    };
    const std::vector<Caso> casos = {
        {{"1"}, {"1", "1V", "2", "2V", "3", "3V"}, true},
        {{"0V", "0v"}, {"0V", "1", "1V", "2", "2V", "3"}, true},
        {{"10", "   3   "}, {}, true},
        {{"10V", "10 verso", "10-v", "10_V", "10 V.", "10VERSO"}, {"10V", "11", "11V", "12", "12V", "13"}, true},
        {{"007"}, {"7", "7V", "8", "8V", "9", "9V"}, true},
        {{"0"}, {"0", "0V", "1", "1V", "2", "2V"}, true},
        {{"abc", "10 frente", "-1", "1234567", "V10", "", "10--V", "10V V"}, {"1", "1V", "2", "2V", "3", "3V"}, false},
    };
    for (const auto& c : casos) {
        for (const auto& e : c.entradas) {
            SCOPED_TRACE("entrada '" + e + "'");
            EXPECT_EQ(_folha_para_meia(e).has_value(), c.reconhecida);
            if (!c.designacoes.empty()) {
                EXPECT_EQ(tres_aberturas(e), c.designacoes);
            }
            const auto r = resolver_primeira_folha(e);
            // A warning must appear exactly when the entry is refused.
            EXPECT_EQ(r.aviso.empty(), c.reconhecida);
            if (!c.reconhecida) {
                EXPECT_EQ(r.aviso, "FOLHA — valor '" + e + "' não reconhecido; assumindo folha 1. Use 10 ou 0V.");
            }
        }
    }
    EXPECT_EQ(_folha_para_meia("   3   "), 6);
    // 2 x 999999 + 1. Six digits are accepted, while the seven of 1234567 above are not.
    EXPECT_EQ(_folha_para_meia("999999V"), 1999999);
    EXPECT_EQ(tres_aberturas("10")[0], "10");
}

TEST(Folhas, IdentificadorDePaginaEDesignacaoNoInicio) {
    const std::string esq = id_pagina(_designacao(*_folha_para_meia("12V")), "esquerda");
    EXPECT_EQ(esq, "12V.jpg [esquerda]");
    struct Caso {
        std::string id;
        std::string designacao;  // empty: no match
    };
    // The last two must fail: one does not start with a number, the other has a longer extension.
    for (const auto& c : std::vector<Caso>{{esq, "12V"},
                                           {"12.jpg [direita]", "12"},
                                           {"2V.jpg [inteira]", "2V"},
                                           {"pagina.jpg [direita]", ""},
                                           {"12.jpgx [direita]", ""}}) {
        SCOPED_TRACE(c.id);
        const auto m = RX_DESIGNACAO_ARQUIV.no_inicio(c.id);
        EXPECT_EQ(m ? std::string(m->grupo(1)) : "", c.designacao);
    }
}

}  // namespace
}  // namespace certidoes::transcription
