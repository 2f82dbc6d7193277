/*
 * Sends the image and text calls to the Gemini service and turns each outcome into an answer text
 * and a warning. A public call packs its key, model, waits and body builder into a Variante;
 * Cliente::chamar then runs the attempts, falha_http sorts the non-200 answers and
 * _parsear_resposta reads the 200 ones. Threads using one client share the thinking state, the
 * quota flag, the last failure text and the token counts, so a refusal seen by one call changes
 * the next body of the others. Text that may quote the key goes through recorte, which blanks it
 * before cutting.
 */
#include "ai/gemini.h"

#include "base/http.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "shell/configuracao.h"
#include "shell/logs.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace certidoes::ai {

namespace diag = shell::diag;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Adds the usage block of one answer. A value that is not an object counts nothing, not even the
// answer; inside an object, a missing, non-integer or negative count adds 0 and the others still
// count.
void ContagemTokens::somar(const nlohmann::json& uso) {
    if (!uso.is_object()) return;
    const auto valor = [&](const char* nome) -> std::uint64_t {
        const auto it = uso.find(nome);
        if (it == uso.end() || !it->is_number_integer() || it->get<long long>() < 0) return 0;
        return it->get<std::uint64_t>();
    };
    chamadas += 1;
    entrada += valor("promptTokenCount");
    saida += valor("candidatesTokenCount");
    raciocinio += valor("thoughtsTokenCount");
    total += valor("totalTokenCount");
}

// Reads the two prices per million tokens, written as input/output: "0,30/2,50" gives 0.3 and 2.5.
// An empty setting gives none silently, while an unreadable one gives none with a warning.
std::optional<Precos> ler_precos() {
    const std::string texto = base::aparar(shell::_ler_env("GEMINI_PRECO_MILHAO_TOKENS"));
    if (texto.empty()) return std::nullopt;
    const auto numero = [](std::string_view t) -> std::optional<double> {
        std::string n(base::aparar_view(t));
        std::replace(n.begin(), n.end(), ',', '.');  // "0,30" as written here
        double v = 0;
        // from_chars takes only a point as the decimal mark, whatever the locale, hence the
        // replacement above. It also stops quietly at the first character it cannot use, so the
        // end is compared: "1.000,50" becomes "1.000.50", stops at the second point and is
        // refused. It accepts "inf" and "nan" too, which the isfinite test turns away.
        const auto [fim, erro] = std::from_chars(n.data(), n.data() + n.size(), v);
        if (n.empty() || erro != std::errc() || fim != n.data() + n.size() || !std::isfinite(v) || v < 0)
            return std::nullopt;
        return v;
    };
    // The split is at the first slash; a second one stays in the output half and makes it
    // unreadable.
    const auto barra = texto.find('/');
    const auto entrada = barra == std::string::npos ? std::nullopt : numero(std::string_view(texto).substr(0, barra));
    const auto saida = barra == std::string::npos ? std::nullopt : numero(std::string_view(texto).substr(barra + 1));
    if (!entrada || !saida) {
        diag::aviso(
            fmt::format("GEMINI_PRECO_MILHAO_TOKENS ilegível ('{}'); use entrada/saida, por exemplo 0.30/2.50. Custo "
                        "não estimado.",
                        base::prefixo(texto, 60)));
        return std::nullopt;
    }
    return Precos{*entrada, *saida};
}

std::string resumo_tokens(const ContagemTokens& c, std::string_view rotulo, const std::optional<Precos>& precos) {
    std::string r =
        fmt::format("Tokens ({})   : entrada {} | saída {} | raciocínio {} | total {} ({} resposta(s))\n", rotulo,
                    c.entrada.load(), c.saida.load(), c.raciocinio.load(), c.total.load(), c.chamadas.load());
    if (precos) {
        // Reasoning tokens are charged at the output price. With prices 0.30 and 2.50, 2,000,000
        // tokens in, 100,000 out and 100,000 of reasoning cost (600,000 + 500,000) / 1e6 = 1.10.
        const double custo = (static_cast<double>(c.entrada.load()) * precos->entrada +
                              static_cast<double>(c.saida.load() + c.raciocinio.load()) * precos->saida) /
                             1e6;
        r += fmt::format("Custo estimado ({}): US$ {:.4f} (entrada {}/M, saída {}/M)\n", rotulo, custo, precos->entrada,
                         precos->saida);
    }
    return r;
}

namespace {

// Must not exceed the length of ESPERAS_IMAGEM and ESPERAS_TEXTO: chamar indexes them through a
// bare pointer, with no bounds check.
constexpr int TENTATIVAS = 4;

// Warnings of a 200 answer read without text (_parsear_resposta).
constexpr std::string_view AVISO_BLOQUEADO = "prompt bloqueado: ";
// chamada_falhou recognises an answer without text by these constants: this one as a whole, the
// other two as prefixes. A warning built without them would be taken for a failed call.
constexpr std::string_view AVISO_SEM_CANDIDATOS = "sem candidates na resposta";
constexpr std::string_view AVISO_VAZIA = "resposta vazia (finishReason=";

// Reads the factor of the retry waits: "0.5" turns a wait of 10 s into 5 s, and "0" removes the
// waits. Empty, partly numeric, negative or non-finite text gives 1.
double escala_espera(const std::string& bruta) {
    const std::string texto = base::aparar(bruta);
    double v = 1.0;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (erro != std::errc() || fim != texto.data() + texto.size() || !std::isfinite(v) || v < 0) return 1.0;
    return v;
}

// A positive test value in milliseconds wins over the normal limit in seconds; zero or less means
// no override.
std::chrono::milliseconds tempo(long long teste_ms, int segundos) {
    return teste_ms > 0 ? std::chrono::milliseconds(teste_ms) : std::chrono::milliseconds(segundos * 1000LL);
}

// Holds what the generation calls and the key check have in common. The address is left to the
// caller, and so is the method: chamar sets POST, while _validar_chave keeps the default of
// Pedido.
base::http::Pedido pedido_base(const Configuracao& cfg, const std::string& chave, std::chrono::milliseconds conexao,
                               std::chrono::milliseconds resposta) {
    base::http::Pedido p;
    p.cabecalhos = {{"x-goog-api-key", chave}};
    p.tempo_conexao = conexao;
    p.tempo_inatividade = resposta;
    p.ca_extra = cfg.ca_extra;
    p.segredos = {chave};
    return p;
}

bool contem(std::string_view texto, std::string_view trecho) {
    return texto.find(trecho) != std::string_view::npos;
}

// Passed as the length when a text is to be blanked but not cut.
constexpr std::size_t INTEIRO = std::string::npos;

// The only cut of a text that may quote the key: the key is blanked in the
// whole text before it is cut, so a key straddling the cut cannot survive in part.
std::string recorte(std::string_view texto, std::size_t caracteres, const std::string& chave) {
    return base::prefixo(base::http::ocultar_segredos(std::string(texto), {chave}), caracteres);
}

struct FalhaHttp {
    std::string texto;             // "HTTP {status}: {msg}", key blanked
    bool recusa_thinking = false;  // a 400 that names the thinking configuration
};

// The failure of a non-200 answer. It is classified on the server's own words
// (blanking a short key could break them); only the blanked text leaves here.
FalhaHttp falha_http(long status, const std::string& corpo, const std::string& chave) {
    // With exceptions off, a body that is not JSON gives a discarded value, for which is_object()
    // is false, so it takes the raw-body branch below.
    const json dados = json::parse(corpo, nullptr, /*allow_exceptions=*/false);
    std::string msg;
    std::size_t corte = INTEIRO;
    if (dados.is_object() && dados.contains("error") && dados["error"].is_object() &&
        dados["error"].contains("message")) {
        const auto& m = dados["error"]["message"];
        // A message that is not a string is kept as its JSON text, so the operator still sees it.
        msg = m.is_string() ? m.get<std::string>() : m.dump();
    } else {
        msg = corpo;
        // Without an error message the body can be anything of any length, so only its start is
        // used, both for the text and for the classification.
        corte = 200;
    }
    const std::string palavras = base::minusculas(base::prefixo(msg, corte));
    // Status and words must both match. A 400 with the message "Unknown field" gives "HTTP 400:
    // Unknown field" and recusa_thinking true; the same message with a 403 leaves it false.
    return {fmt::format("HTTP {}: {}", status, recorte(msg, corte, chave)),
            status == 400 && (contem(palavras, "thinking") || contem(palavras, "unknown field"))};
}

ordered_json config_geracao(int max_tokens, bool com_temperatura, std::string_view nivel) {
    ordered_json cfg;
    cfg["maxOutputTokens"] = max_tokens;
    if (com_temperatura) cfg["temperature"] = TEMPERATURE;
    if (!nivel.empty()) cfg["thinkingConfig"] = {{"thinkingLevel", base::maiusculas(nivel)}};
    return cfg;
}

}  // namespace

Configuracao ler_configuracao() {
    const std::vector<std::string> v = shell::ler_env_varios(
        {{"GEMINI_API_BASE", API_BASE_PADRAO}, {"GEMINI_ESPERA_ESCALA", "1"}, {"CERTIDOES_CA_BUNDLE", ""}});
    // The values are taken by position, so the list above and these indexes must change together.
    Configuracao c{v[0], escala_espera(v[1]), v[2]};
    // Request addresses are built as base + "/models...", so a slash left here would be doubled.
    while (!c.base.empty() && c.base.back() == '/')
        c.base.pop_back();
    return c;
}

// Members are initialised in the order the class declares them, not in the order of this list.
// segredos_ and ocultacao_ take their value from CHAVE_GEMINI, so the key must stay declared
// before them; both are then in place before ler_configuracao runs and can log a warning.
Cliente::Cliente(std::string chave, std::string modelo_t, std::string modelo_e, std::atomic<bool>* parar)
    : T_GEMINI_MODEL(std::move(modelo_t)),
      E_GEMINI_MODEL(std::move(modelo_e)),
      CHAVE_GEMINI(std::move(chave)),
      parar_(parar),
      configuracao_(ler_configuracao()) {}

// Only these two values pass over. The quota flag, the stop flag and the token counts stay those
// of the new client.
void Cliente::herdar(const Cliente& anterior) {
    THINKING_OK.store(anterior.THINKING_OK.load());
    ULTIMO_ERRO_API.gravar(anterior.ULTIMO_ERRO_API.ler());
}

std::optional<Precos> Cliente::precos() const {
    // Concurrent first callers wait here until precos_ is written. It does not change afterwards,
    // so it can be returned without a lock.
    std::call_once(precos_lidos_, [this] { precos_ = ler_precos(); });
    return precos_;
}

void Cliente::carregar_configuracao() {
    // Read before the lock is taken, so that requests copying the settings do not wait for the
    // reading.
    Configuracao c = ler_configuracao();
    std::lock_guard l(trava_configuracao_);
    configuracao_ = std::move(c);
}

// Gives a copy. A call in progress keeps the one it took at its start, so a reload reaches the
// next calls, not the attempts still to come of this one.
Configuracao Cliente::configuracao() const {
    std::lock_guard l(trava_configuracao_);
    return configuracao_;
}

void Cliente::definir_tempos_limite(std::chrono::milliseconds conexao, std::chrono::milliseconds resposta) {
    conexao_teste_ms_.store(conexao.count());
    resposta_teste_ms_.store(resposta.count());
}

std::chrono::milliseconds Cliente::tempo_conexao() const {
    return tempo(conexao_teste_ms_.load(), TIMEOUT_CONEXAO);
}

std::chrono::milliseconds Cliente::tempo_resposta(int segundos) const {
    return tempo(resposta_teste_ms_.load(), segundos);
}

// What differs between the image call and the text call.
struct Cliente::Variante {
    std::string chave;
    std::string modelo;
    // Points to at least TENTATIVAS waits in seconds, one before each attempt; 0 means no wait.
    const int* esperas;
    bool imagem;
    // Called only while chamar runs, which is why the callers may capture their arguments by
    // reference.
    std::function<std::string(std::string_view nivel)> montar;  // the request body
};

// Runs up to TENTATIVAS attempts. Time-outs, transport failures, invalid JSON, a refusal of the
// thinking configuration and transient statuses go on to the next attempt; a 200 answer, a refused
// address and other statuses end the call. `nivel` is taken by value because a refusal clears it
// for the attempts that remain. The exceptions of _parsear_resposta and of the body builder pass
// through to the caller.
Resultado Cliente::chamar(const Variante& v, std::string nivel) {
    if (v.chave.empty()) return {"", "API Key não configurada"};
    const Configuracao cfg = configuracao();
    const std::string url = fmt::format("{}/models/{}:generateContent", cfg.base, v.modelo);
    std::string ultimo;

    for (int k = 0; k < TENTATIVAS; ++k) {
        // With a scale of 1, an image call waits 0, 10, 25 and 60 s, 95 s in all if every attempt
        // fails; a text call waits 180 s.
        const int espera = v.esperas[k];
        if (espera != 0) {
            diag::aviso(v.imagem ? fmt::format("Retry em {}s (tentativa {}/{})...", espera, k + 1, TENTATIVAS)
                                 : fmt::format("Gemini (texto): aguardando {}s (tentativa {}/{})...", espera, k + 1,
                                               TENTATIVAS));
            base::dormir(base::Segundos(espera * cfg.escala));
        }
        // Built anew each time: the level may have been dropped here or refused in another thread.
        const bool com_thinking = !nivel.empty() && THINKING_OK.load() != EstadoThinking::rejeitado;
        // The time-outs are read again for each attempt, while the address, the CA and the scale
        // come from the copy taken at the start.
        base::http::Pedido pedido = pedido_base(cfg, v.chave, tempo_conexao(), tempo_resposta(TIMEOUT_RESPOSTA));
        pedido.metodo = "POST";
        pedido.url = url;
        pedido.cabecalhos.emplace_back("Content-Type", "application/json");
        pedido.corpo = v.montar(com_thinking ? std::string_view(nivel) : std::string_view());
        const base::http::Resposta r = base::http::enviar(pedido);
        pedido.corpo.clear();

        if (r.falha == base::http::Falha::tempo_esgotado) {
            ultimo = v.imagem ? fmt::format("timeout ({}s) — página muito pesada ou API lenta", TIMEOUT_RESPOSTA)
                              : fmt::format("timeout ({}s) na extração", TIMEOUT_RESPOSTA);
            diag::aviso(ultimo);
            continue;
        }
        if (r.falha == base::http::Falha::transporte) {
            ultimo = "falha de rede: " + recorte(r.descricao, 150, v.chave);
            diag::aviso(ultimo);
            continue;
        }
        if (r.falha == base::http::Falha::endereco_recusado) {
            // A setting to correct, not a network that may come back: no retry.
            ultimo = "falha de rede: " + recorte(r.descricao, 300, v.chave);
            diag::erro(ultimo);
            // This return skips the recording after the loop, so the failure is recorded here.
            ULTIMO_ERRO_API.gravar(ultimo);
            return {"", ultimo};
        }
        if (r.status == 200) {
            json dados;
            try {
                // A 200 whose body does not parse is treated like a network failure and tried
                // again; JSON that parses but has the wrong shape is not.
                dados = json::parse(r.corpo);
            } catch (const json::exception& e) {
                ultimo = "falha de rede: " +
                         recorte(fmt::format("resposta 200 sem JSON válido: {}", e.what()), 150, v.chave);
                diag::aviso(ultimo);
                continue;
            }
            // The exchange succeeds only from `indefinido`, so the acceptance is logged once and a
            // refusal recorded by another thread is not overwritten. It needs a variable for the
            // expected value because it writes the current state there when it fails.
            EstadoThinking indefinido = EstadoThinking::indefinido;
            if (com_thinking && THINKING_OK.compare_exchange_strong(indefinido, EstadoThinking::aceito) && v.imagem)
                diag::info(fmt::format("thinkingLevel='{}' aceito pela API ✅", base::minusculas(nivel)));
            // Counted before the answer is interpreted, so the tokens of a blocked, empty or
            // misshapen answer enter the totals too.
            if (dados.is_object() && dados.contains("usageMetadata"))
                (v.imagem ? TOKENS_IMAGEM : TOKENS_TEXTO).somar(dados["usageMetadata"]);
            // A 200 ends the call even when it carries no text; the warning then tells why.
            return _parsear_resposta(dados);
        }

        const FalhaHttp falha = falha_http(r.status, r.corpo, v.chave);
        ultimo = falha.texto;
        // The next attempt goes out without the level. It still uses up one of the four attempts
        // and its wait, so a refusal on the last one ends the call as a failure. exchange returns
        // the previous state, which lets just the first thread to see the refusal log it.
        if (falha.recusa_thinking) {
            if (THINKING_OK.exchange(EstadoThinking::rejeitado) != EstadoThinking::rejeitado)
                diag::aviso(
                    v.imagem ? "API rejeitou thinkingConfig — DESLIGADO automaticamente; repetindo a chamada sem ele."
                             : "API rejeitou thinkingConfig na Etapa 2 — DESLIGADO automaticamente; repetindo.");
            nivel.clear();
            continue;
        }
        // The rate limit and these server errors may pass with time. Other statuses, such as 403
        // or 404, fall through and end the call at once.
        if (r.status == 429 || r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504) {
            diag::aviso((v.imagem ? "Transitório: " : "Transitório (texto): ") + recorte(ultimo, 150, v.chave));
            continue;
        }
        const std::string resumo = recorte(ultimo, 300, v.chave);
        diag::erro(resumo);
        // The whole blanked text is recorded, while the log and the caller get its first 300
        // characters.
        ULTIMO_ERRO_API.gravar(ultimo);
        return {"", resumo};
    }

    // Reached only when the last attempt also failed, so `ultimo` is set. The quota decision looks
    // at that last failure alone: three 429 answers followed by a time-out do not stop the run.
    ULTIMO_ERRO_API.gravar(ultimo);
    if (_e_erro_de_cota(ultimo)) _abortar_por_cota(ultimo);
    return {"", fmt::format("falha após {} tentativas: {}", TENTATIVAS, recorte(ultimo, 200, v.chave))};
}

// Asks for a single model, with one attempt and no waits, under the shorter TIMEOUT_VALIDACAO.
// Returning normally means the service answered 200.
void Cliente::_validar_chave() const {
    const std::string& chave = _carregar_api_key();
    if (chave.empty()) throw std::runtime_error("API Key não configurada. Informe a chave e clique em Salvar.");
    const Configuracao cfg = configuracao();
    base::http::Pedido pedido = pedido_base(cfg, chave, tempo_conexao(), tempo_resposta(TIMEOUT_VALIDACAO));
    pedido.url = cfg.base + "/models?pageSize=1";
    const base::http::Resposta r = base::http::enviar(pedido);
    // Transport failures come first; the status is judged only once an answer has arrived.
    if (r.falha != base::http::Falha::nenhuma) throw std::runtime_error(recorte(r.descricao, INTEIRO, chave));
    if (r.status != 200)
        throw std::runtime_error(
            fmt::format("API Key inválida ou sem acesso (HTTP {}): {}", r.status, recorte(r.corpo, 200, chave)));
}

std::string base64(std::string_view dados) {
    // In blocks whose size is a multiple of 3 and fits an int: the encoder
    // takes an int length, and a whole photo may be larger than that.
    constexpr std::size_t BLOCO = 3u << 26;
    std::string saida(4 * ((dados.size() + 2) / 3) + 1, '\0');
    std::size_t escrito = 0;
    // A full block of 201,326,592 bytes gives 268,435,456 characters, which still fits an int.
    // Being divisible by 3, it ends without padding, so '=' can appear only at the end of the
    // whole text.
    for (std::size_t i = 0; i < dados.size(); i += BLOCO) {
        const std::size_t n = std::min(BLOCO, dados.size() - i);
        escrito += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(saida.data() + escrito),
                                                            reinterpret_cast<const unsigned char*>(dados.data() + i),
                                                            static_cast<int>(n)));
    }
    // Drops the spare byte kept for the NUL. Empty input skips the loop and gives an empty text.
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
                          std::string_view nivel) {
    ordered_json partes = ordered_json::array();
    for (const auto& img : imagens)
        partes.push_back({{"inline_data", {{"mime_type", std::string(mime)}, {"data", base64(img)}}}});
    // The prompt is the last part, after the images, as in corpo_imagem; the two must keep the
    // same order to give the same text.
    partes.push_back({{"text", std::string(prompt)}});
    ordered_json corpo;
    corpo["contents"] = ordered_json::array({{{"parts", std::move(partes)}}});
    corpo["generationConfig"] = config_geracao(T_MAX_TOKENS, false, nivel);
    return corpo;
}

std::string corpo_imagem(const ImagensBase64& imagens, std::string_view mime, std::string_view prompt,
                         std::string_view nivel) {
    // The same text as _montar_body(...).dump(), written straight into one
    // buffer: the page's Base64 (megabytes) is copied once, not three times.
    // Base64 needs no JSON escaping.
    const std::string tipo = json(std::string(mime)).dump();
    const std::string texto = json(std::string(prompt)).dump();
    std::size_t tamanho = texto.size() + 128;
    for (const auto& d : imagens.dados)
        tamanho += d.size() + tipo.size() + 48;
    std::string c;
    c.reserve(tamanho);
    c += R"({"contents":[{"parts":[)";
    for (const auto& d : imagens.dados) {
        c += R"({"inline_data":{"mime_type":)";
        c += tipo;
        c += R"(,"data":")";
        c += d;
        c += R"("}},)";
    }
    c += R"({"text":)";
    c += texto;
    c += R"(}]}],"generationConfig":)";
    c += config_geracao(T_MAX_TOKENS, false, nivel).dump();
    c += '}';
    return c;
}

// Reads a parsed 200 answer in this order: block reason, candidates, text, finish reason. An
// expected absence of text gives an empty text with a warning; a wrong shape throws
// std::runtime_error. Two parts "a" and "b" with finishReason "STOP" give ("ab", "").
Resultado _parsear_resposta(const json& dados) {
    try {
        if (!dados.is_object()) throw std::runtime_error("a resposta não é um objeto JSON");
        // The two branches differ in kind, so the result is a temporary copy; binding it to a
        // const reference keeps it alive to the end of the block.
        const json& feedback = dados.contains("promptFeedback") ? dados.at("promptFeedback") : json::object();
        if (!feedback.is_null()) {
            const json& motivo = feedback.contains("blockReason") ? feedback.at("blockReason") : json();
            if (!motivo.is_null() && !motivo.get<std::string>().empty())
                return {"", std::string(AVISO_BLOQUEADO) + motivo.get<std::string>()};
        }
        // nlohmann would iterate a string or an object as if it were a list:
        // every list and member is checked for its shape first.
        const auto exigir = [](const json& valor, bool lista, const char* nome) {
            if (lista ? !valor.is_array() : !valor.is_object())
                throw std::runtime_error(fmt::format("{} fora do formato", nome));
        };
        // Absent, null or empty candidates count as an answer without text, while candidates of
        // another type are a shape error.
        if (!dados.contains("candidates") || dados.at("candidates").is_null())
            return {"", std::string(AVISO_SEM_CANDIDATOS)};
        exigir(dados.at("candidates"), true, "candidates");
        if (dados.at("candidates").empty()) return {"", std::string(AVISO_SEM_CANDIDATOS)};
        // Only the first candidate is used.
        const json& candidato = dados.at("candidates").at(0);
        if (!candidato.is_object()) throw std::runtime_error("candidato que não é um objeto JSON");
        std::string texto;
        if (candidato.contains("content") && !candidato.at("content").is_null()) {
            const json& conteudo = candidato.at("content");
            exigir(conteudo, false, "content");
            if (conteudo.contains("parts") && !conteudo.at("parts").is_null()) {
                exigir(conteudo.at("parts"), true, "parts");
                // Texts are joined with nothing between them; a part without text, or with a null
                // one, is skipped.
                for (const json& parte : conteudo.at("parts")) {
                    exigir(parte, false, "parte");
                    if (parte.contains("text") && !parte.at("text").is_null())
                        texto += parte.at("text").get<std::string>();
                }
            }
        }
        std::string fim;
        if (candidato.contains("finishReason") && !candidato.at("finishReason").is_null())
            fim = candidato.at("finishReason").get<std::string>();
        // An answer stopped with "SAFETY" gives "resposta vazia (finishReason=SAFETY)"; without a
        // reason the place shows "?".
        if (texto.empty()) return {"", fmt::format("{}{})", AVISO_VAZIA, fim.empty() ? "?" : fim)};
        // The partial text is still returned, so a warning alone does not mean that the call
        // failed.
        if (fim == "MAX_TOKENS") return {texto, "RESPOSTA TRUNCADA (MAX_TOKENS) — texto incompleto"};
        return {texto, ""};
    } catch (const std::exception& e) {
        // Errors of the JSON library, such as a text that is not a string, become the one
        // exception type that callers expect.
        throw std::runtime_error(fmt::format("resposta da API com JSON fora do formato esperado: {}", e.what()));
    }
}

Resultado Cliente::_chamar_gemini_imagem(const Imagens& imagens, std::string_view mime, std::string_view prompt,
                                         std::string_view nivel) {
    // The encoded images are a temporary that lives until the call returns, so all its attempts
    // use it.
    return _chamar_gemini_imagem(codificar(imagens), mime, prompt, nivel);
}

Resultado Cliente::_chamar_gemini_imagem(const ImagensBase64& imagens, std::string_view mime, std::string_view prompt,
                                         std::string_view nivel) {
    // Each attempt writes a new body from Base64 already made; the images are not encoded again.
    Variante v{_carregar_api_key(), T_GEMINI_MODEL, ESPERAS_IMAGEM, true,
               [&](std::string_view n) { return corpo_imagem(imagens, mime, prompt, n); }};
    // An empty level means the default one, so passing "" does not turn thinking off; only a
    // refusal by the service does.
    return chamar(v, std::string(nivel.empty() ? THINKING_TRANSCRICAO : nivel));
}

// Only the text is lower-cased, so the entries of ERRO_COTA_MARCAS must be in lower case to match.
bool _e_erro_de_cota(std::string_view texto) {
    const std::string minusculo = base::minusculas(texto);
    for (const auto& marca : ERRO_COTA_MARCAS)
        if (contem(minusculo, marca)) return true;
    return false;
}

// Tells a failed request from an answer that merely has no text. An empty text with "falha após 4
// tentativas: ..." is a failure; an empty text with "sem candidates na resposta", or a truncated
// text with its warning, is not.
bool chamada_falhou(const Resultado& r) {
    const std::string_view aviso = r.second;
    return r.first.empty() && !aviso.empty() && !aviso.starts_with(AVISO_BLOQUEADO) && aviso != AVISO_SEM_CANDIDATOS &&
           !aviso.starts_with(AVISO_VAZIA);
}

// Stops the run through flags and throws nothing: chamar still returns its own warning to the
// caller that met the limit.
void Cliente::_abortar_por_cota(std::string_view detalhe) {
    if (!QUOTA_ESGOTADA.load())
        diag::erro("COTA ESGOTADA — execucao interrompida: " + recorte(detalhe, 200, _carregar_api_key()));
    QUOTA_ESGOTADA.store(true);
    if (parar_) parar_->store(true);
}

ModeloTextoREST Cliente::_init_gemini(std::string_view instrucao_sistema) {
    const std::string& chave = _carregar_api_key();
    // Thrown here, before stage 2 sends anything; chamar would report an empty key only as a
    // warning.
    if (chave.empty()) throw std::runtime_error("Chave Gemini não configurada para este cartório.");
    diag::info(fmt::format("Etapa 2 usando o modelo: {}", _modelo_ativo()));
    return ModeloTextoREST(*this, chave, std::string(instrucao_sistema));
}

ModeloTextoREST::ModeloTextoREST(Cliente& cliente, std::string chave, std::string instrucao_sistema)
    : cliente_(&cliente), chave_(std::move(chave)), instrucao_sistema_(std::move(instrucao_sistema)) {}

ordered_json ModeloTextoREST::_body(std::string_view prompt, std::string_view nivel) const {
    ordered_json corpo;
    corpo["systemInstruction"] = {{"parts", ordered_json::array({{{"text", instrucao_sistema_}}})}};
    corpo["contents"] = ordered_json::array({{{"parts", ordered_json::array({{{"text", std::string(prompt)}}})}}});
    // The temperature is sent only to models whose identifier starts with "gemini-2."; for others
    // the field is left out.
    corpo["generationConfig"] = config_geracao(E_MAX_TOKENS, cliente_->_modelo_ativo().starts_with("gemini-2."), nivel);
    return corpo;
}

Resultado ModeloTextoREST::gerar(std::string_view prompt) const {
    // Uses the key copied when this object was created, but takes the model from the client.
    Cliente::Variante v{chave_, cliente_->_modelo_ativo(), ESPERAS_TEXTO, false,
                        [&](std::string_view n) { return _body(prompt, n).dump(); }};
    return cliente_->chamar(v, std::string(THINKING_EXTRACAO));
}

std::string _chamar_gemini_texto(const ModeloTextoREST& cliente, std::string_view prompt) {
    Resultado r;
    // Covers what gerar lets through: an answer of the wrong shape, or a prompt that cannot be
    // written as JSON because it is not valid UTF-8.
    try {
        r = cliente.gerar(prompt);
    } catch (const std::exception& e) {
        diag::aviso("_chamar_gemini_texto erro: " + recorte(e.what(), 150, cliente.chave()));
        return "";
    }
    // The warning may come with a usable text, for example a truncated one, so it is logged and
    // the text is returned all the same.
    if (!r.second.empty()) diag::aviso("_chamar_gemini_texto: " + recorte(r.second, 200, cliente.chave()));
    return r.first;
}

}  // namespace certidoes::ai
