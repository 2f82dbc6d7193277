#include "ai/corpo.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace certidoes::ai {
namespace {

TEST(CorpoImagem, Base64DosVetoresConhecidos) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const auto& [dados, esperado] : casos)
        EXPECT_EQ(base64(dados), esperado) << dados;
}

TEST(CorpoImagem, EOMesmoTextoDoJsonMontado) {
    const std::vector<std::tuple<Imagens, std::string, std::string>> casos = {
        {{"\x01\x02\x03", "ab"}, "PROMPT", "low"},
        {{std::string(5000, '\xff')}, "aspas \" e \\ barra\nquebra\tção ✅ <<<MATRICULA 3227>>>", ""},
        {{}, "", "high"},
    };
    for (const auto& [imagens, prompt, nivel] : casos) {
        SCOPED_TRACE(prompt);
        EXPECT_EQ(corpo_imagem(codificar(imagens), "image/jpeg", prompt, nivel),
                  _montar_body(imagens, "image/jpeg", prompt, nivel).dump());
    }
}

}  // namespace
}  // namespace certidoes::ai
