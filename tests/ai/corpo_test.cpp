/*
 * Checks that corpo_imagem returns, byte for byte, the dump of the JSON object that _montar_body
 * builds from the same input. The images pass through codificar first, and their base64 text then
 * goes into the body ahead of the prompt. The other tests cover the encoder alone and images whose
 * types differ.
 */
#include "ai/corpo.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace certidoes::ai {
namespace {

TEST(CorpoImagem, Base64DosVetoresConhecidos) {
    // FF 00 FE splits into the values 63, 48, 3 and 62, hence "/wD+". Its length is given because
    // the zero byte would otherwise end the literal.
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

TEST(CorpoImagem, CadaImagemComSeuTipoQuandoDiferem) {
    ImagensBase64 imagens = codificar({"\x01", "\x02"});
    const std::string igual = corpo_imagem(imagens, "image/jpeg", "P", "");
    // Once filled, these types, one per image in order, win over the common type passed as
    // argument.
    imagens.tipos = {"image/jpeg", "image/png"};
    const auto partes = nlohmann::json::parse(corpo_imagem(imagens, "image/jpeg", "P", ""))["contents"][0]["parts"];
    EXPECT_EQ(partes[0]["inline_data"]["mime_type"], "image/jpeg");
    EXPECT_EQ(partes[1]["inline_data"]["mime_type"], "image/png");
    EXPECT_EQ(partes[2]["text"], "P");
    // Without types of their own the body is the usual one.
    EXPECT_EQ(igual, _montar_body({"\x01", "\x02"}, "image/jpeg", "P", "").dump());
}

}  // namespace
}  // namespace certidoes::ai
