#include "ai/resposta.h"

#include "base/http.h"
#include "base/texto.h"

#include <fmt/format.h>

#include <stdexcept>

namespace certidoes::ai {

using json = nlohmann::json;

namespace {

// Warnings of a 200 answer read without text (_parsear_resposta).
constexpr std::string_view AVISO_BLOQUEADO = "prompt bloqueado: ";
constexpr std::string_view AVISO_SEM_CANDIDATOS = "sem candidates na resposta";
constexpr std::string_view AVISO_VAZIA = "resposta vazia (finishReason=";
constexpr std::string_view AVISO_CORTADA = "resposta cortada pelo serviço (finishReason=";

// The finish reasons of an answer that ended as the model meant it to (or at
// the token limit, which the callers handle); any other reason (SAFETY,
// RECITATION, BLOCKLIST, PROHIBITED_CONTENT, SPII, OTHER, and those yet to
// come) means the service cut the answer.
bool fim_normal(std::string_view fim) {
    return fim.empty() || fim == "STOP" || fim == "MAX_TOKENS" || fim == "FINISH_REASON_UNSPECIFIED";
}

bool contem(std::string_view texto, std::string_view trecho) {
    return texto.find(trecho) != std::string_view::npos;
}

}  // namespace

std::string recorte(std::string_view texto, std::size_t caracteres, const base::Segredos& chave) {
    return base::prefixo(base::http::ocultar_segredos(texto, chave), caracteres);
}

FalhaHttp falha_http(long status, const std::string& corpo, const base::Segredos& chave) {
    const json dados = json::parse(corpo, nullptr, /*allow_exceptions=*/false);
    std::string msg;
    std::size_t corte = INTEIRO;
    if (dados.is_object() && dados.contains("error") && dados["error"].is_object() &&
        dados["error"].contains("message")) {
        const auto& m = dados["error"]["message"];
        msg = m.is_string() ? m.get<std::string>() : m.dump();
    } else {
        msg = corpo;
        corte = 200;
    }
    const std::string palavras = base::minusculas(base::prefixo(msg, corte));
    return {fmt::format("HTTP {}: {}", status, recorte(msg, corte, chave)),
            status == 400 && (contem(palavras, "thinking") || contem(palavras, "unknown field"))};
}

Resultado _parsear_resposta(const json& dados) {
    try {
        if (!dados.is_object()) throw std::runtime_error("a resposta não é um objeto JSON");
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
        if (!dados.contains("candidates") || dados.at("candidates").is_null())
            return {"", std::string(AVISO_SEM_CANDIDATOS)};
        exigir(dados.at("candidates"), true, "candidates");
        if (dados.at("candidates").empty()) return {"", std::string(AVISO_SEM_CANDIDATOS)};
        const json& candidato = dados.at("candidates").at(0);
        if (!candidato.is_object()) throw std::runtime_error("candidato que não é um objeto JSON");
        std::string texto;
        if (candidato.contains("content") && !candidato.at("content").is_null()) {
            const json& conteudo = candidato.at("content");
            exigir(conteudo, false, "content");
            if (conteudo.contains("parts") && !conteudo.at("parts").is_null()) {
                exigir(conteudo.at("parts"), true, "parts");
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
        if (texto.empty()) return {"", fmt::format("{}{})", AVISO_VAZIA, fim.empty() ? "?" : fim)};
        if (fim == "MAX_TOKENS") return {texto, "RESPOSTA TRUNCADA (MAX_TOKENS) — texto incompleto"};
        // A partial text is never taken for the whole answer.
        if (!fim_normal(fim))
            return {"", fmt::format("{}{}): o texto parcial ({} caracteres) foi descartado", AVISO_CORTADA,
                                    base::prefixo(fim, 40), base::comprimento(texto))};
        return {texto, ""};
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("resposta da API com JSON fora do formato esperado: {}", e.what()));
    }
}

bool _e_erro_de_cota(std::string_view texto) {
    const std::string minusculo = base::minusculas(texto);
    for (const auto& marca : ERRO_COTA_MARCAS)
        if (contem(minusculo, marca)) return true;
    return false;
}

bool chamada_falhou(const Resultado& r) {
    const std::string_view aviso = r.aviso;
    return r.texto.empty() && !aviso.empty() && !aviso.starts_with(AVISO_BLOQUEADO) && aviso != AVISO_SEM_CANDIDATOS &&
           !aviso.starts_with(AVISO_VAZIA) && !aviso.starts_with(AVISO_CORTADA);
}

}  // namespace certidoes::ai
