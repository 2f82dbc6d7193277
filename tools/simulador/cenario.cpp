#include "cenario.h"

#include "base/texto.h"
#include "transcription/prompts.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace certidoes::simulador {

using json = nlohmann::json;

namespace {

// A text given as a string or as an array of lines.
std::string texto(const json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_array()) {
        std::string r;
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (i) r += '\n';
            r += j[i].get<std::string>();
        }
        return r;
    }
    if (j.is_null()) return "";
    throw std::runtime_error("texto do cenário deve ser string ou lista de linhas");
}

Pagina pagina(const json& j) {
    Pagina p;
    p.transcricao = texto(j.value("transcricao", json("")));
    p.metadados = texto(j.value("metadados", json("")));
    if (j.contains("revisao")) p.revisao = texto(j["revisao"]);
    return p;
}

std::string status_de(int codigo) {
    switch (codigo) {
        case 400: return "INVALID_ARGUMENT";
        case 403: return "PERMISSION_DENIED";
        case 404: return "NOT_FOUND";
        case 429: return "RESOURCE_EXHAUSTED";
        case 500: return "INTERNAL";
        case 503: return "UNAVAILABLE";
        case 504: return "DEADLINE_EXCEEDED";
        default: return "UNKNOWN";
    }
}

std::string mensagem_de(int codigo) {
    switch (codigo) {
        case 400: return "Request contains an invalid argument.";
        case 429: return "Resource has been exhausted (e.g. check quota).";
        case 500:
            return "An internal error has occurred. Please retry or report in "
                   "https://developers.generativeai.google/guide/troubleshooting";
        case 503: return "The model is overloaded. Please try again later.";
        case 504: return "Deadline expired before operation could complete.";
        default: return "Unexpected error.";
    }
}

Resposta erro(int codigo, const std::string& mensagem) {
    return {codigo, corpo_de_erro(codigo, mensagem, status_de(codigo))};
}

}  // namespace

std::string resposta_texto(const std::string& t) {
    const json j = {
        {"candidates",
         {{{"content", {{"parts", {{{"text", t}}}}, {"role", "model"}}}, {"finishReason", "STOP"}, {"index", 0}}}},
        {"usageMetadata",
         {{"promptTokenCount", 1000},
          {"candidatesTokenCount", t.size() / 4},
          {"totalTokenCount", 1000 + t.size() / 4}}},
        {"modelVersion", "simulador"}};
    return j.dump();
}

std::string corpo_de_erro(int codigo, const std::string& mensagem, const std::string& status) {
    return json{{"error", {{"code", codigo}, {"message", mensagem}, {"status", status}}}}.dump();
}

Cenario cenario_de_json(const json& j) {
    if (!j.is_object()) throw std::runtime_error("o cenário deve ser um objeto JSON");
    Cenario c;
    const json modelos = j.value("modelos", json::array());
    const json paginas = j.value("paginas", json::object());
    const json extracao = j.value("extracao", json::array());
    const json falhas = j.value("falhas", json::array());
    for (const auto& m : modelos)
        c.modelos.push_back(m.get<std::string>());
    c.chave = j.value("chave", "");
    for (const auto& [tamanho, p] : paginas.items())
        c.paginas[tamanho] = pagina(p);
    if (j.contains("pagina_padrao")) c.pagina_padrao = pagina(j["pagina_padrao"]);
    for (const auto& e : extracao)
        c.extracao.emplace_back(e.at("contem").get<std::string>(), texto(e.at("resposta")));
    c.extracao_padrao = texto(j.value("extracao_padrao", json("")));
    for (const auto& f : falhas) {
        Falha x;
        x.tipo = f.at("tipo").get<std::string>();
        if (x.tipo != "status" && x.tipo != "lento" && x.tipo != "malformado" && x.tipo != "queda")
            throw std::runtime_error("tipo de falha desconhecido: " + x.tipo);
        x.taxa = f.value("taxa", 1.0);
        x.status = f.value("status", 503);
        x.mensagem = f.value("mensagem", "");
        x.atraso_ms = f.value("atraso_ms", 0);
        c.falhas.push_back(x);
    }
    c.atraso_ms = j.value("atraso_ms", 0);
    c.recusa_thinking = j.value("recusa_thinking", false);
    c.cota_apos_pedidos = j.value("cota_apos_pedidos", -1);
    c.segurar = j.value("segurar", false);
    c.segurar_texto_apos = j.value("segurar_texto_apos", -1);
    c.cota_texto_apos_pedidos = j.value("cota_texto_apos_pedidos", -1);
    c.semente = j.value("semente", 1u);
    if (j.contains("informativos")) c.informativos = j["informativos"];
    c.token_informativos = j.value("token_informativos", "");
    return c;
}

Cenario ler_cenario(const std::string& caminho) {
    std::ifstream f(caminho);
    if (!f) throw std::runtime_error("não foi possível abrir o cenário " + caminho);
    std::stringstream s;
    s << f.rdbuf();
    try {
        return cenario_de_json(json::parse(s.str()));
    } catch (const json::exception& e) {
        throw std::runtime_error(fmt::format("cenário inválido ({}): {}", caminho, e.what()));
    }
}

std::optional<std::pair<int, int>> dimensoes_jpeg(const std::string& b) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 9 < b.size()) {
        if (byte(i) != 0xFF) return std::nullopt;
        const unsigned marcador = byte(i + 1);
        if (marcador == 0xFF) {
            ++i;
            continue;
        }
        const std::size_t tamanho = (byte(i + 2) << 8) | byte(i + 3);
        const bool quadro =
            marcador >= 0xC0 && marcador <= 0xCF && marcador != 0xC4 && marcador != 0xC8 && marcador != 0xCC;
        if (quadro) return std::make_pair((byte(i + 7) << 8) | byte(i + 8), (byte(i + 5) << 8) | byte(i + 6));
        i += 2 + tamanho;
    }
    return std::nullopt;
}

Simulador::Simulador(Cenario c) : c_(std::move(c)), sorteio_(c_.semente), segurando_(c_.segurar) {}

void Simulador::liberar() {
    {
        std::lock_guard l(trava_);
        segurando_ = false;
        liberado_ = true;
    }
    liberacao_.notify_all();
}

void Simulador::segurar() {
    std::lock_guard l(trava_);
    segurando_ = true;
    liberado_ = false;
}

void Simulador::registrar_pedidos_em(std::string caminho) {
    std::lock_guard l(trava_);
    registro_ = std::move(caminho);
}

std::optional<Resposta> Simulador::recusar_chave(const std::string& chave) const {
    if (chave.empty())
        return Resposta{403, corpo_de_erro(403,
                                           "Method doesn't allow unregistered callers (callers without established "
                                           "identity). Please use API Key or other form of API consumer identity to "
                                           "call this API.",
                                           "PERMISSION_DENIED")};
    if (!c_.chave.empty() && chave != c_.chave) return erro(400, "API key not valid. Please pass a valid API key.");
    return std::nullopt;
}

Resposta Simulador::modelos(const std::string& chave) const {
    if (auto r = recusar_chave(chave)) return *r;
    json lista = json::array();
    for (const auto& m : c_.modelos)
        lista.push_back({{"name", "models/" + m}, {"supportedGenerationMethods", {"generateContent"}}});
    return {200, json{{"models", lista}}.dump()};
}

Simulador::Sorteio Simulador::sortear_falha() {
    std::lock_guard l(trava_);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (const auto& f : c_.falhas) {
        if (u(sorteio_) >= f.taxa) continue;
        if (f.tipo == "status") return {erro(f.status, f.mensagem.empty() ? mensagem_de(f.status) : f.mensagem), {}};
        if (f.tipo == "malformado")
            return {Resposta{200, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"}, {}};
        if (f.tipo == "queda") return {Resposta{200, "", "application/json", {}, true}, {}};
        return {std::nullopt, std::chrono::milliseconds(f.atraso_ms)};  // "lento": the normal answer, late
    }
    return {};
}

Resposta Simulador::gerar(const std::string& modelo, const std::string& chave, const std::string& corpo) {
    if (auto r = recusar_chave(chave)) return *r;
    if (std::find(c_.modelos.begin(), c_.modelos.end(), modelo) == c_.modelos.end())
        return erro(404, fmt::format("models/{} is not found for API version v1beta, or is not supported for "
                                     "generateContent. Call ListModels to see the list of available models and their "
                                     "supported methods.",
                                     modelo));
    const json pedido = json::parse(corpo, nullptr, false);
    if (!pedido.is_object() || !pedido.contains("contents")) return erro(400, "Invalid JSON payload received.");
    if (c_.recusa_thinking && pedido.contains("generationConfig") &&
        pedido["generationConfig"].contains("thinkingConfig"))
        return erro(400,
                    "Invalid JSON payload received. Unknown name \"thinkingConfig\" at 'generation_config': Cannot "
                    "find field.");

    std::string prompt;
    std::string primeira_imagem;
    if (!pedido["contents"].is_array() || pedido["contents"].empty() || !pedido["contents"][0].is_object())
        return erro(400, "Invalid JSON payload received. Unknown name \"contents\".");
    const json partes = pedido["contents"][0].value("parts", json::array());
    for (const auto& parte : partes) {
        if (parte.contains("text")) prompt += parte["text"].get<std::string>();
        if (parte.contains("inline_data") && primeira_imagem.empty()) {
            const std::string b64 = parte["inline_data"].value("data", "");
            primeira_imagem.assign(3 * (b64.size() / 4), '\0');
            const int n =
                EVP_DecodeBlock(reinterpret_cast<unsigned char*>(primeira_imagem.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
            const std::size_t enchimento = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
            primeira_imagem.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - enchimento);
        }
    }

    // What the answer is chosen by: the scripted text found in the prompt, or the page.
    std::string texto;
    std::string registro;
    if (pedido.contains("systemInstruction")) {
        texto = c_.extracao_padrao;
        registro = "texto\t(padrão)";
        for (const auto& [contem, resposta] : c_.extracao)
            if (prompt.find(contem) != std::string::npos) {
                texto = resposta;
                // One line per request, whatever the scripted text holds.
                registro = "texto\t" + base::para_log(contem);
                break;
            }
    } else {
        const auto dim = dimensoes_jpeg(primeira_imagem);
        const std::string tamanho = dim ? fmt::format("{}x{}", dim->first, dim->second) : "?";
        const auto it = c_.paginas.find(tamanho);
        const Pagina& p = it == c_.paginas.end() ? c_.pagina_padrao : it->second;
        switch (transcription::tipo_de_chamada(prompt)) {
            case transcription::TipoChamada::metadados:
                texto = p.metadados;
                registro = "imagem\t" + tamanho + " metadados";
                break;
            case transcription::TipoChamada::revisao:
                // Without a scripted revision the page comes back as it was handed in.
                texto = p.revisao ? *p.revisao : p.transcricao;
                registro = "imagem\t" + tamanho + " revisao";
                break;
            case transcription::TipoChamada::transcricao:
                texto = p.transcricao;
                registro = "imagem\t" + tamanho + " transcricao";
                break;
        }
    }
    const bool texto_pedido = pedido.contains("systemInstruction");
    {
        std::unique_lock l(trava_);
        if (!registro_.empty()) std::ofstream(registro_, std::ios::app) << registro << "\n";
        const int n_texto = texto_pedido ? ++pedidos_texto_ : 0;
        if (texto_pedido && c_.cota_texto_apos_pedidos >= 0 && n_texto > c_.cota_texto_apos_pedidos)
            return erro(429, "You exceeded your current quota, please check your plan and billing details.");
        const bool alem = texto_pedido && c_.segurar_texto_apos >= 0 && n_texto > c_.segurar_texto_apos;
        liberacao_.wait(l, [&] { return !segurando_ && (!alem || liberado_); });
    }

    std::chrono::milliseconds atraso(c_.atraso_ms);
    if (c_.cota_apos_pedidos >= 0) {
        std::lock_guard l(trava_);
        if (++pedidos_ > c_.cota_apos_pedidos)
            return erro(429, "You exceeded your current quota, please check your plan and billing details.");
    }
    const Sorteio sorteio = sortear_falha();
    if (sorteio.resposta) return *sorteio.resposta;
    atraso += sorteio.atraso;

    if (texto.empty()) {
        // An answer without text, as the API gives when the model returns nothing.
        const json vazio = {
            {"candidates", {{{"content", {{"parts", json::array()}, {"role", "model"}}}, {"finishReason", "STOP"}}}}};
        return {200, vazio.dump(), "application/json", atraso};
    }
    return {200, resposta_texto(texto), "application/json", atraso};
}

Resposta Simulador::informativos(const std::string& serial, const std::string& token) const {
    if (!c_.token_informativos.empty() && token != c_.token_informativos)
        return {401, json{{"detail", "token inválido"}}.dump()};
    if (serial.empty()) return {400, json{{"detail", "serial obrigatório"}}.dump()};
    return {200, c_.informativos.dump()};
}

}  // namespace certidoes::simulador
