#include "transcription/textos_etapa1.h"

#include <gtest/gtest.h>

namespace certidoes::transcription {
namespace {

TEST(TextosEtapa1, LinhasDeUmaAbertura) {
    const struct {
        std::vector<std::string> fotos;
        std::string esperada;
    } casos[] = {
        {{"3.jpg"}, "⚠️ DIVISÃO — falha em 3.jpg: ilegível (foto será enviada inteira)"},
        {{"2.jpg", "2a.jpg"},
         "⚠️ DIVISÃO — falha no par 2.jpg + 2a.jpg: ilegível (fotos serão enviadas inteiras)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.esperada);
        EXPECT_EQ(linha_falha_divisao(c.fotos, "ilegível"), c.esperada);
    }
    EXPECT_EQ(linha_par({"2.jpg", "2a.jpg", "2b.jpg"}, "1V", "2"),
              "PAR — 2.jpg + 2a.jpg + 2b.jpg: fotos complementares do mesmo livro aberto → páginas 1V.jpg e 2.jpg, 3 "
              "foto(s) por página");
    EXPECT_EQ(linha_divisao(5),
              "DIVISÃO — separando 5 foto(s) em páginas esquerda/direita (resolução original; fotos pequenas "
              "ampliadas para 1200px)");
}

}  // namespace
}  // namespace certidoes::transcription
