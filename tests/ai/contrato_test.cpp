// Contract fixtures: request and answer bodies in the shapes the service's
// public REST reference gives, checked against the client's body builders and
// answer readers. They hold the client to the service when the client and
// the stand-in change together.

#include "ai/arquivos_api.h"
#include "ai/cliente.h"
#include "ai/corpo.h"
#include "ai/limites.h"
#include "ai/lote_api.h"
#include "ai/resposta.h"
#include "ai/tokens.h"
#include "apoio/apoio.h"
#include "apoio/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace certidoes::ai {
namespace {

using json = nlohmann::json;

// Every member path of a JSON value ("contents[].parts[].text"), list
// elements folded into one: the shape, without the values.
void caminhos(const json& j, const std::string& prefixo, std::set<std::string>& r) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string c = prefixo.empty() ? it.key() : prefixo + "." + it.key();
            r.insert(c);
            caminhos(it.value(), c, r);
        }
    } else if (j.is_array()) {
        for (const json& e : j)
            caminhos(e, prefixo + "[]", r);
    }
}
std::set<std::string> forma(const json& j) {
    std::set<std::string> r;
    caminhos(j, "", r);
    return r;
}

// https://ai.google.dev/api/generate-content#method:-models.generatecontent (request body; the image part as the
// REST example of https://ai.google.dev/gemini-api/docs/image-understanding writes it; thinkingConfig of the
// Gemini 3 family: https://ai.google.dev/gemini-api/docs/thinking)
const char* PEDIDO_IMAGEM = R"({
  "contents": [{"parts": [
    {"inline_data": {"mime_type": "image/jpeg", "data": "/9j/4AAQSkZJRg=="}},
    {"text": "Caption this image."}]}],
  "generationConfig": {"maxOutputTokens": 65535, "thinkingConfig": {"thinkingLevel": "LOW"}}})";

// The same call on an uploaded file: https://ai.google.dev/api/files (the "file_data" part of a prompt)
const char* PEDIDO_ARQUIVO = R"({
  "contents": [{"parts": [
    {"file_data": {"mime_type": "image/jpeg", "file_uri": "https://generativelanguage.googleapis.com/v1beta/files/abc-123"}},
    {"text": "Caption this image."}]}],
  "generationConfig": {"maxOutputTokens": 65535, "thinkingConfig": {"thinkingLevel": "LOW"}}})";

// A text call with a system instruction and a 2.5 model's thinking budget:
// https://ai.google.dev/api/generate-content#request-body (systemInstruction, generationConfig) and
// https://ai.google.dev/gemini-api/docs/thinking#set-budget (thinkingBudget)
const char* PEDIDO_TEXTO = R"({
  "systemInstruction": {"parts": [{"text": "You are a cat. Your name is Neko."}]},
  "contents": [{"parts": [{"text": "Hello there"}]}],
  "generationConfig": {"maxOutputTokens": 32768, "temperature": 0.0, "thinkingConfig": {"thinkingBudget": 1024}}})";

// https://ai.google.dev/api/generate-content#generatecontentresponse (candidates, finishReason, usageMetadata with
// thoughtsTokenCount and cachedContentTokenCount, modelVersion)
const char* RESPOSTA = R"({
  "candidates": [{
    "content": {"parts": [{"text": "The image shows "}, {"text": "a cat."}], "role": "model"},
    "finishReason": "STOP", "index": 0}],
  "usageMetadata": {"promptTokenCount": 1290, "cachedContentTokenCount": 1024, "candidatesTokenCount": 7,
                    "thoughtsTokenCount": 150, "totalTokenCount": 1447,
                    "promptTokensDetails": [{"modality": "IMAGE", "tokenCount": 1290}]},
  "modelVersion": "gemini-2.5-flash",
  "responseId": "mV1aaPe8Jp2vnvgP0p2xyQI"})";

// https://ai.google.dev/api/generate-content#FinishReason: cut for safety, part of the text given
const char* RESPOSTA_CORTADA = R"({
  "candidates": [{"content": {"parts": [{"text": "Aos vinte e dois dias"}], "role": "model"},
                  "finishReason": "SAFETY", "index": 0,
                  "safetyRatings": [{"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "probability": "HIGH"}]}],
  "usageMetadata": {"promptTokenCount": 10, "candidatesTokenCount": 5, "totalTokenCount": 15}})";

// https://ai.google.dev/api/generate-content#PromptFeedback (a prompt blocked, no candidates)
const char* RESPOSTA_BLOQUEADA = R"({"promptFeedback": {"blockReason": "PROHIBITED_CONTENT"},
                                      "usageMetadata": {"promptTokenCount": 8, "totalTokenCount": 8}})";

// https://ai.google.dev/api/files#File (the upload's answer {"file": File}; files.get answers the File)
const char* ARQUIVO_ENVIADO = R"({"file": {
  "name": "files/abc-123", "displayName": "12V.jpg esquerda 1", "mimeType": "image/jpeg",
  "sizeBytes": "1048576", "createTime": "2027-01-04T10:00:00.123456Z", "updateTime": "2027-01-04T10:00:00.123456Z",
  "expirationTime": "2027-01-06T10:00:00.123456Z", "sha256Hash": "ZjNkMjY0YjE4ZWQ0",
  "uri": "https://generativelanguage.googleapis.com/v1beta/files/abc-123", "state": "PROCESSING",
  "source": "UPLOADED"}})";
const char* ARQUIVO_COM_FALHA = R"({
  "name": "files/abc-123", "mimeType": "image/jpeg", "uri": "https://generativelanguage.googleapis.com/v1beta/files/abc-123",
  "state": "FAILED", "error": {"code": 3, "message": "File could not be processed."}})";

// https://ai.google.dev/api/batch-mode#method:-models.batchgeneratecontent (request body: batch with display name
// and inlined requests, each with its metadata key; or an input file)
const char* LOTE_CRIACAO =
    R"({"batch": {"display_name": "my-batch-requests", "input_config": {"requests": {"requests": [
  {"request": {"contents": [{"parts": [{"text": "Describe the process of photosynthesis."}]}]},
   "metadata": {"key": "request-1"}}]}}}})";
const char* LOTE_CRIACAO_ARQUIVO = R"({"batch": {"display_name": "my-batch-requests",
                                                  "input_config": {"file_name": "files/123456"}}})";

// https://ai.google.dev/api/batch-mode#method:-batches.get (the Operation of a finished batch: its output in the
// batch itself, metadata.output, and as the operation's response)
const char* LOTE_CONCLUIDO = R"({
  "name": "batches/123456",
  "metadata": {"@type": "type.googleapis.com/google.ai.generativelanguage.v1beta.GenerateContentBatch",
               "model": "models/gemini-2.5-flash", "displayName": "my-batch-requests",
               "createTime": "2027-01-04T10:00:00Z", "endTime": "2027-01-04T10:05:00Z",
               "batchStats": {"requestCount": "1", "successfulRequestCount": "1"},
               "state": "BATCH_STATE_SUCCEEDED", "name": "batches/123456",
               "output": {"inlinedResponses": {"inlinedResponses": [
                 {"response": {"candidates": [{"content": {"parts": [{"text": "Plants turn light into sugar."}],
                                                            "role": "model"}, "finishReason": "STOP"}],
                               "usageMetadata": {"promptTokenCount": 6, "candidatesTokenCount": 6,
                                                 "totalTokenCount": 12}},
                  "metadata": {"key": "request-1"}}]}}},
  "done": true,
  "response": {"@type": "type.googleapis.com/google.ai.generativelanguage.v1beta.GenerateContentBatchOutput",
               "inlinedResponses": {"inlinedResponses": [
                 {"response": {"candidates": [{"content": {"parts": [{"text": "Plants turn light into sugar."}],
                                                            "role": "model"}, "finishReason": "STOP"}],
                               "usageMetadata": {"promptTokenCount": 6, "candidatesTokenCount": 6,
                                                 "totalTokenCount": 12}},
                  "metadata": {"key": "request-1"}}]}}})";
const char* LOTE_EM_ARQUIVO = R"({"name": "batches/123456",
  "metadata": {"@type": "type.googleapis.com/google.ai.generativelanguage.v1beta.GenerateContentBatch",
               "state": "BATCH_STATE_SUCCEEDED", "output": {"responsesFile": "files/batch-123456"}},
  "done": true,
  "response": {"@type": "type.googleapis.com/google.ai.generativelanguage.v1beta.GenerateContentBatchOutput",
               "responsesFile": "files/batch-123456"}})";
const char* LOTE_RODANDO = R"({"name": "batches/123456",
  "metadata": {"@type": "type.googleapis.com/google.ai.generativelanguage.v1beta.GenerateContentBatch",
               "state": "BATCH_STATE_RUNNING"}})";

// https://ai.google.dev/gemini-api/docs/rate-limits and https://cloud.google.com/apis/design/errors#error_details
// (google.rpc.QuotaFailure, RetryInfo, Help in a 429)
const char* ERRO_429 = R"({"error": {"code": 429,
  "message": "You exceeded your current quota, please check your plan and billing details.",
  "status": "RESOURCE_EXHAUSTED",
  "details": [
    {"@type": "type.googleapis.com/google.rpc.QuotaFailure", "violations": [
      {"quotaMetric": "generativelanguage.googleapis.com/generate_content_free_tier_requests",
       "quotaId": "GenerateRequestsPerMinutePerProjectPerModel-FreeTier",
       "quotaDimensions": {"location": "global", "model": "gemini-2.5-flash"}, "quotaValue": "10"}]},
    {"@type": "type.googleapis.com/google.rpc.Help",
     "links": [{"description": "Learn more about Gemini API quotas", "url": "https://ai.google.dev/gemini-api/docs/rate-limits"}]},
    {"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": "34s"}]}})";
// https://ai.google.dev/gemini-api/docs/troubleshooting#error-codes (RESOURCE_EXHAUSTED without details)
const char* ERRO_429_SEM_DETALHES = R"({"error": {"code": 429,
  "message": "Resource has been exhausted (e.g. check quota).", "status": "RESOURCE_EXHAUSTED"}})";
// https://cloud.google.com/apis/design/errors#error_info (google.rpc.ErrorInfo)
const char* ERRO_FATURAMENTO = R"({"error": {"code": 429, "message": "Billing is disabled for this project.",
  "status": "RESOURCE_EXHAUSTED",
  "details": [{"@type": "type.googleapis.com/google.rpc.ErrorInfo", "reason": "BILLING_DISABLED",
               "domain": "googleapis.com", "metadata": {"service": "generativelanguage.googleapis.com"}}]}})";
// https://ai.google.dev/gemini-api/docs/troubleshooting#error-codes (INVALID_ARGUMENT); the text a 2.5 model gives a
// thinkingLevel
const char* ERRO_THINKING = R"({"error": {"code": 400, "message": "Thinking level is not supported for this model.",
                                          "status": "INVALID_ARGUMENT"}})";

// https://ai.google.dev/api/models#Model (models.get)
const char* MODELO = R"({"name": "models/gemini-2.5-flash", "baseModelId": "gemini-2.5-flash", "version": "001",
  "displayName": "Gemini 2.5 Flash", "description": "Stable version of Gemini 2.5 Flash",
  "inputTokenLimit": 1048576, "outputTokenLimit": 65536,
  "supportedGenerationMethods": ["generateContent", "countTokens", "createCachedContent", "batchGenerateContent"],
  "temperature": 1, "topP": 0.95, "topK": 64, "maxTemperature": 2, "thinking": true})";

TEST(Contrato, CorposDosPedidosTemAFormaDaReferencia) {
    EXPECT_EQ(forma(_montar_body({"\xff\xd8"}, "image/jpeg", "P", "low")), forma(json::parse(PEDIDO_IMAGEM)));
    const ArquivoRemoto a{"files/abc-123", "https://h/v1beta/files/abc-123", "image/jpeg", std::nullopt, std::nullopt};
    EXPECT_EQ(forma(corpo_imagem_arquivos({a}, "P", "low")), forma(json::parse(PEDIDO_ARQUIVO)));
    EXPECT_EQ(forma(json::parse(corpo_imagem(codificar({"\xff\xd8"}), "image/jpeg", "P", "low"))),
              forma(json::parse(PEDIDO_IMAGEM)));
    Cliente c("k", "", "gemini-2.5-flash");
    const ModeloTextoREST texto(c, "k", "S");
    EXPECT_EQ(forma(texto._body("P", "low")), forma(json::parse(PEDIDO_TEXTO)));
    EXPECT_EQ(texto._body("P", "low")["generationConfig"]["thinkingConfig"],
              json::parse(PEDIDO_TEXTO)["generationConfig"]["thinkingConfig"]);
    // Each value where the reference spells one: the level in upper case, the budget a number.
    EXPECT_EQ(config_geracao(1, false, "low")["thinkingConfig"], json::parse(R"({"thinkingLevel": "LOW"})"));
    EXPECT_TRUE(config_geracao(1, false, "low", FormaThinking::orcamento)["thinkingConfig"]["thinkingBudget"]
                    .is_number_integer());
}

TEST(Contrato, RespostasLidas) {
    EXPECT_EQ(_parsear_resposta(json::parse(RESPOSTA)), (Resultado{"The image shows a cat.", ""}));
    ContagemTokens t;
    t.somar(json::parse(RESPOSTA)["usageMetadata"]);
    EXPECT_EQ(t.entrada.load(), 1290u);
    EXPECT_EQ(t.em_cache.load(), 1024u);
    EXPECT_EQ(t.saida.load(), 7u);
    EXPECT_EQ(t.raciocinio.load(), 150u);
    EXPECT_EQ(t.total.load(), 1447u);
    const Resultado cortada = _parsear_resposta(json::parse(RESPOSTA_CORTADA));
    EXPECT_EQ(cortada.texto, "");
    EXPECT_THAT(cortada.aviso, testing::StartsWith("resposta cortada pelo serviço (finishReason=SAFETY)"));
    EXPECT_EQ(_parsear_resposta(json::parse(RESPOSTA_BLOQUEADA)),
              (Resultado{"", "prompt bloqueado: PROHIBITED_CONTENT"}));
    EXPECT_EQ(forma_do_modelo(json::parse(MODELO)), FormaThinking::orcamento);
}

TEST(Contrato, ArquivosLidos) {
    const auto lido = ler_arquivo(ARQUIVO_ENVIADO, "image/jpeg");
    ASSERT_TRUE(lido);
    EXPECT_EQ(lido->arquivo.nome, "files/abc-123");
    EXPECT_EQ(lido->arquivo.uri, "https://generativelanguage.googleapis.com/v1beta/files/abc-123");
    EXPECT_EQ(lido->estado, "PROCESSING");
    EXPECT_EQ(lido->arquivo.expira, ler_instante("2027-01-06T10:00:00.123456Z"));
    EXPECT_EQ(lido->arquivo.criado, ler_instante("2027-01-04T10:00:00.123456Z"));
    ASSERT_TRUE(lido->arquivo.expira);
    EXPECT_EQ(*lido->arquivo.expira - *lido->arquivo.criado, std::chrono::hours(48));
    const auto falha = ler_arquivo(ARQUIVO_COM_FALHA, "image/jpeg");
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->estado, "FAILED");
    EXPECT_EQ(falha->erro, "File could not be processed.");
}

TEST(Contrato, ErrosLidos) {
    const Recusa429 minuto = classificar_recusa(ERRO_429);
    EXPECT_EQ(minuto.tipo, TipoRecusa::por_minuto);
    EXPECT_DOUBLE_EQ(minuto.espera, 34);
    EXPECT_EQ(minuto.cota, "GenerateRequestsPerMinutePerProjectPerModel-FreeTier");
    const Recusa429 sem = classificar_recusa(ERRO_429_SEM_DETALHES);
    EXPECT_EQ(sem.tipo, TipoRecusa::sem_detalhes);
    EXPECT_FALSE(sem.faturamento);
    EXPECT_EQ(classificar_recusa(ERRO_FATURAMENTO).tipo, TipoRecusa::diaria);
    const base::Segredos nada(std::vector<std::string>{});
    const FalhaHttp thinking = falha_http(400, ERRO_THINKING, nada);
    EXPECT_TRUE(thinking.recusa_thinking);
    EXPECT_EQ(thinking.texto, "HTTP 400: Thinking level is not supported for this model.");
    EXPECT_EQ(falha_http(429, ERRO_429_SEM_DETALHES, nada).texto,
              "HTTP 429: Resource has been exhausted (e.g. check quota).");
}

// The batch requests as the client sends them, and the operations it reads
// back, against a server that answers with the reference's bodies.
TEST(Contrato, LotesCriadosELidos) {
    teste::PastaPrograma programa;
    teste::ServidorTeste servidor;
    const teste::VariavelAmbiente base("GEMINI_API_BASE", servidor.base());
    Cliente c("k", "gemini-2.5-flash", "gemini-2.5-flash");
    const std::string origem = servidor.base().substr(0, servidor.base().size() - 7);  // without "/v1beta"
    servidor.responder_com([origem](const teste::PedidoRecebido& p) -> teste::RespostaRoteirizada {
        if (p.caminho == "/v1beta/batches/123456") return {200, LOTE_CONCLUIDO};
        if (p.caminho == "/v1beta/batches/654321") return {200, LOTE_EM_ARQUIVO};
        if (p.caminho == "/v1beta/batches/111111") return {200, LOTE_RODANDO};
        if (p.caminho == "/upload/v1beta/files" && p.consulta.empty()) {
            teste::RespostaRoteirizada r{200, "{}"};
            r.cabecalhos["X-Goog-Upload-URL"] = origem + "/upload/v1beta/files?upload_id=1";
            return r;
        }
        if (p.caminho == "/upload/v1beta/files") {
            json f = json::parse(ARQUIVO_ENVIADO);
            f["file"]["state"] = "ACTIVE";
            return {200, f.dump()};
        }
        return {200, R"({"name": "batches/123456", "metadata": {"state": "BATCH_STATE_PENDING"}})"};
    });
    const std::vector<PedidoLote> pedidos = {
        {"request-1", nlohmann::ordered_json::parse(
                          R"({"contents": [{"parts": [{"text": "Describe the process of photosynthesis."}]}]})")}};
    for (const bool em_linha : {true, false}) {
        SCOPED_TRACE(em_linha ? "em linha" : "arquivo");
        ASSERT_EQ(criar_trabalho(c, "gemini-2.5-flash", "my-batch-requests", pedidos, em_linha), "batches/123456");
        const auto criacao = servidor.pedidos().back();
        EXPECT_EQ(criacao.caminho, "/v1beta/models/gemini-2.5-flash:batchGenerateContent");
        EXPECT_EQ(forma(json::parse(criacao.corpo)),
                  forma(json::parse(em_linha ? LOTE_CRIACAO : LOTE_CRIACAO_ARQUIVO)));
    }

    const auto s = consultar_trabalho(c, "batches/123456");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->estado, EstadoLote::concluido);
    ContagemTokens tokens;
    const auto r = obter_resultados(c, *s, {"request-1"}, tokens);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->respostas.at("request-1").texto, "Plants turn light into sugar.");
    EXPECT_TRUE(r->problemas.empty());
    EXPECT_EQ(tokens.total.load(), 12u);
    const auto arquivo = consultar_trabalho(c, "batches/654321");
    ASSERT_TRUE(arquivo);
    EXPECT_EQ(arquivo->arquivo_resultados, "files/batch-123456");
    EXPECT_EQ(consultar_trabalho(c, "batches/111111")->estado, EstadoLote::rodando);
}

}  // namespace
}  // namespace certidoes::ai
