#include "ai/corpo.h"

#include "base/texto.h"

#include <openssl/evp.h>

#include <algorithm>

namespace certidoes::ai {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// The major and minor version of a family name "gemini-{major}[.{minor}]...",
// or of a version "{major}.{minor}".
std::optional<std::pair<int, int>> versao(std::string_view t) {
    int maior = 0, menor = 0;
    std::size_t i = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && i < 3; ++i)
        maior = maior * 10 + (t[i] - '0');
    if (i == 0) return std::nullopt;
    if (i < t.size() && t[i] == '.') {
        std::size_t j = i + 1;
        for (; j < t.size() && t[j] >= '0' && t[j] <= '9' && j < i + 3; ++j)
            menor = menor * 10 + (t[j] - '0');
        if (j == i + 1) return std::nullopt;
        i = j;
    }
    if (i < t.size() && t[i] != '-') return std::nullopt;
    return std::pair{maior, menor};
}

std::optional<FormaThinking> forma_da_versao(std::pair<int, int> v) {
    if (v.first >= 3) return FormaThinking::nivel;
    if (v.first == 2 && v.second >= 5) return FormaThinking::orcamento;
    return FormaThinking::nenhuma;
}

std::string texto_de(const json& j, const char* nome) {
    const auto it = j.find(nome);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::optional<FormaThinking> forma_da_familia(std::string_view modelo) {
    if (modelo.starts_with("models/")) modelo.remove_prefix(7);
    if (!modelo.starts_with("gemini-")) return std::nullopt;
    const auto v = versao(modelo.substr(7));
    if (!v) return std::nullopt;
    return forma_da_versao(*v);
}

std::optional<FormaThinking> forma_do_modelo(const json& modelo) {
    if (!modelo.is_object()) return std::nullopt;
    const auto pensa = modelo.find("thinking");
    if (pensa != modelo.end() && pensa->is_boolean() && !pensa->get<bool>()) return FormaThinking::nenhuma;
    for (const char* nome : {"name", "baseModelId"})
        if (const auto f = forma_da_familia(texto_de(modelo, nome))) return f;
    if (const auto v = versao(texto_de(modelo, "version")); v && v->first >= 2) return forma_da_versao(*v);
    return std::nullopt;
}

int orcamento_thinking(std::string_view nivel) {
    const std::string n = base::minusculas(nivel);
    if (n == "minimal") return 512;
    if (n == "medium") return 8192;
    if (n == "high") return 24576;
    return 1024;
}

ordered_json config_geracao(int max_tokens, bool com_temperatura, std::string_view nivel, FormaThinking forma) {
    ordered_json cfg;
    cfg["maxOutputTokens"] = max_tokens;
    if (com_temperatura) cfg["temperature"] = TEMPERATURE;
    if (!nivel.empty() && forma == FormaThinking::nivel)
        cfg["thinkingConfig"] = {{"thinkingLevel", base::maiusculas(nivel)}};
    if (!nivel.empty() && forma == FormaThinking::orcamento)
        cfg["thinkingConfig"] = {{"thinkingBudget", orcamento_thinking(nivel)}};
    return cfg;
}

std::string base64(std::string_view dados) {
    // In blocks whose size is a multiple of 3 and fits an int: the encoder
    // takes an int length, and a whole photo may be larger than that.
    constexpr std::size_t BLOCO = 3u << 26;
    std::string saida(4 * ((dados.size() + 2) / 3) + 1, '\0');
    std::size_t escrito = 0;
    for (std::size_t i = 0; i < dados.size(); i += BLOCO) {
        const std::size_t n = std::min(BLOCO, dados.size() - i);
        escrito += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data() + escrito),
                                                            reinterpret_cast<const unsigned char*>(dados.data() + i),
                                                            static_cast<int>(n)));
    }
    saida.resize(escrito);
    return saida;
}

ImagensBase64 codificar(const Imagens& imagens) {
    ImagensBase64 r;
    r.dados.reserve(imagens.size());
    for (const auto& img : imagens)
        r.dados.push_back(base64(img));
    return r;
}

ordered_json _montar_body(const Imagens& imagens, std::string_view mime, std::string_view prompt,
                          std::string_view nivel, FormaThinking forma) {
    ordered_json partes = ordered_json::array();
    for (const auto& img : imagens)
        partes.push_back({{"inline_data", {{"mime_type", std::string(mime)}, {"data", base64(img)}}}});
    partes.push_back({{"text", std::string(prompt)}});
    ordered_json corpo;
    corpo["contents"] = ordered_json::array({{{"parts", std::move(partes)}}});
    corpo["generationConfig"] = config_geracao(T_MAX_TOKENS, false, nivel, forma);
    return corpo;
}

ordered_json corpo_imagem_arquivos(const std::vector<ArquivoRemoto>& arquivos, std::string_view prompt,
                                   std::string_view nivel, FormaThinking forma) {
    ordered_json partes = ordered_json::array();
    for (const auto& a : arquivos)
        partes.push_back({{"file_data", {{"mime_type", a.mime}, {"file_uri", a.uri}}}});
    partes.push_back({{"text", std::string(prompt)}});
    ordered_json corpo;
    corpo["contents"] = ordered_json::array({{{"parts", std::move(partes)}}});
    corpo["generationConfig"] = config_geracao(T_MAX_TOKENS, false, nivel, forma);
    return corpo;
}

std::string corpo_imagem(const ImagensBase64& imagens, std::string_view mime, std::string_view prompt,
                         std::string_view nivel, FormaThinking forma) {
    // The same text as _montar_body(...).dump(), written straight into one
    // buffer: the page's Base64 (megabytes) is copied once, not three times.
    // Base64 needs no JSON escaping.
    const std::string tipo = json(std::string(mime)).dump();
    const std::string texto = json(std::string(prompt)).dump();
    const auto tipo_de = [&](std::size_t i) { return i < imagens.tipos.size() ? json(imagens.tipos[i]).dump() : tipo; };
    std::size_t tamanho = texto.size() + 128;
    for (std::size_t i = 0; i < imagens.dados.size(); ++i)
        tamanho += imagens.dados[i].size() + tipo_de(i).size() + 48;
    std::string c;
    c.reserve(tamanho);
    c += R"({"contents":[{"parts":[)";
    for (std::size_t i = 0; i < imagens.dados.size(); ++i) {
        c += R"({"inline_data":{"mime_type":)";
        c += tipo_de(i);
        c += R"(,"data":")";
        c += imagens.dados[i];
        c += R"("}},)";
    }
    c += R"({"text":)";
    c += texto;
    c += R"(}]}],"generationConfig":)";
    c += config_geracao(T_MAX_TOKENS, false, nivel, forma).dump();
    c += '}';
    return c;
}

}  // namespace certidoes::ai
