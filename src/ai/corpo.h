#pragma once

// Request bodies of the Gemini calls, and the Base64 of the page images.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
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
// the address a call refers to it by, and when the service made it and will
// delete it (createTime, expirationTime; none when it did not say).
struct ArquivoRemoto {
    std::string nome;
    std::string uri;
    std::string mime;
    std::optional<std::chrono::system_clock::time_point> expira;
    std::optional<std::chrono::system_clock::time_point> criado;
};

// How a model takes its thinking configuration. The service refuses the
// other forms with 400: the families from 3 on take a level (thinkingLevel),
// the 2.5 family a token budget (thinkingBudget), older ones neither.
enum class FormaThinking { nivel, orcamento, nenhuma };

// The form of a model's family by its identifier ("gemini-2.5-flash",
// "models/gemini-3-pro-preview"); nothing for a name of no known family (an
// alias such as "gemini-flash-latest").
std::optional<FormaThinking> forma_da_familia(std::string_view modelo);
// The form a model entry of the service (models.get) tells: none when it says
// it does not think, else its family's by its name, base model or version;
// nothing when it does not tell.
std::optional<FormaThinking> forma_do_modelo(const nlohmann::json& modelo);
// The token budget that stands for a thinking level on a model that takes a
// budget: low 1024, within the range of every 2.5 model.
int orcamento_thinking(std::string_view nivel);

// The generationConfig of a call: `max_tokens`, then temperature when asked
// for, then `thinkingConfig` when `nivel` is not empty: the level in upper
// case, or its budget, as the model's `forma` takes it (none: nothing).
nlohmann::ordered_json config_geracao(int max_tokens, bool com_temperatura, std::string_view nivel,
                                      FormaThinking forma = FormaThinking::nivel);

// JSON body of an image call; `nivel` may be empty (no thinking level).
nlohmann::ordered_json _montar_body(const Imagens& imagens, std::string_view mime, std::string_view prompt,
                                    std::string_view nivel, FormaThinking forma = FormaThinking::nivel);
// The same body as text (what is sent), built without copies of the images;
// an image with its own type in `imagens.tipos` carries that one.
std::string corpo_imagem(const ImagensBase64& imagens, std::string_view mime, std::string_view prompt,
                         std::string_view nivel, FormaThinking forma = FormaThinking::nivel);
// The body of an image call whose images were uploaded: one part
// `file_data {mime_type, file_uri}` per image in place of `inline_data`, then
// the prompt, then the same generationConfig.
nlohmann::ordered_json corpo_imagem_arquivos(const std::vector<ArquivoRemoto>& arquivos, std::string_view prompt,
                                             std::string_view nivel, FormaThinking forma = FormaThinking::nivel);

}  // namespace certidoes::ai
