#pragma once

// Request bodies of the Gemini calls, and the Base64 of the page images.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace certidoes::ai {

using Imagens = std::vector<std::string>;  // byte strings, one per photo of the page

inline constexpr int T_MAX_TOKENS = 65535;
inline constexpr int E_MAX_TOKENS = 32768;
inline constexpr double TEMPERATURE = 0.0;

// Standard Base64 with padding, no line breaks.
std::string base64(std::string_view dados);

// A page's images in Base64, encoded once for all the calls of the page.
struct ImagensBase64 {
    std::vector<std::string> dados;
    // The MIME type of each image, when the images of one call differ (whole
    // photos of a group that did not split); empty: the call's type for all.
    std::vector<std::string> tipos;
};
ImagensBase64 codificar(const Imagens& imagens);

// A file uploaded through the Files API: its resource name ("files/...") and
// the address a call refers to it by.
struct ArquivoRemoto {
    std::string nome;
    std::string uri;
    std::string mime;
};

// The generationConfig of a call: `max_tokens`, then temperature when asked
// for, then the thinking level in upper case when `nivel` is not empty.
nlohmann::ordered_json config_geracao(int max_tokens, bool com_temperatura, std::string_view nivel);

// JSON body of an image call; `nivel` may be empty (no thinking level).
nlohmann::ordered_json _montar_body(const Imagens& imagens, std::string_view mime, std::string_view prompt,
                                    std::string_view nivel);
// The same body as text (what is sent), built without copies of the images;
// an image with its own type in `imagens.tipos` carries that one.
std::string corpo_imagem(const ImagensBase64& imagens, std::string_view mime, std::string_view prompt,
                         std::string_view nivel);
// The body of an image call whose images were uploaded: one part
// `file_data {mime_type, file_uri}` per image in place of `inline_data`, then
// the prompt, then the same generationConfig.
nlohmann::ordered_json corpo_imagem_arquivos(const std::vector<ArquivoRemoto>& arquivos, std::string_view prompt,
                                             std::string_view nivel);

}  // namespace certidoes::ai
