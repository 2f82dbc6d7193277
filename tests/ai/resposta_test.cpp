#include "ai/resposta.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace certidoes::ai {
namespace {

using json = nlohmann::json;

TEST(Resposta, LeituraDaRespostaDe200) {
    struct Caso {
        const char* json;
        Resultado esperado;
    };
    const std::vector<Caso> casos = {
        {R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[]})", {"", "prompt bloqueado: SAFETY"}},
        {R"({"promptFeedback":{"blockReason":""}})", {"", "sem candidates na resposta"}},
        {R"({})", {"", "sem candidates na resposta"}},
        {R"({"candidates":[]})", {"", "sem candidates na resposta"}},
        {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"inlineData":{}},{"text":"b"}]},"finishReason":"STOP"},
                           {"content":{"parts":[{"text":"ignorado"}]}}]})",
         {"ab", ""}},
        {R"({"candidates":[{"content":{"parts":[{"text":"meio"}]},"finishReason":"MAX_TOKENS"}]})",
         {"meio", "RESPOSTA TRUNCADA (MAX_TOKENS) — texto incompleto"}},
        {R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", {"", "resposta vazia (finishReason=MAX_TOKENS)"}},
        {R"({"candidates":[{"content":{}}]})", {"", "resposta vazia (finishReason=?)"}},
        // Cut by the service: the part that came is never taken for the whole answer.
        {R"({"candidates":[{"content":{"parts":[{"text":"Aos dez"}]},"finishReason":"SAFETY"}]})",
         {"", "resposta cortada pelo serviço (finishReason=SAFETY): o texto parcial (7 caracteres) foi descartado"}},
        {R"({"candidates":[{"content":{"parts":[{"text":"ção"}]},"finishReason":"RECITATION"}]})",
         {"",
          "resposta cortada pelo serviço (finishReason=RECITATION): o texto parcial (3 caracteres) foi descartado"}},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"OTHER"}]})",
         {"", "resposta cortada pelo serviço (finishReason=OTHER): o texto parcial (1 caracteres) foi descartado"}},
        {R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"FINISH_REASON_UNSPECIFIED"}]})",
         {"x", ""}},
        {R"({"candidates":[{"finishReason":"PROHIBITED_CONTENT"}]})",
         {"", "resposta vazia (finishReason=PROHIBITED_CONTENT)"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(_parsear_resposta(json::parse(c.json)), c.esperado);
    }
    for (const char* fim : {"BLOCKLIST", "SPII", "LANGUAGE", "IMAGE_SAFETY"}) {
        SCOPED_TRACE(fim);
        const Resultado r = _parsear_resposta(
            json{{"candidates", {{{"content", {{"parts", {{{"text", "parte"}}}}}}, {"finishReason", fim}}}}});
        EXPECT_EQ(r.texto, "");
        EXPECT_TRUE(r.aviso.starts_with(std::string("resposta cortada pelo serviço (finishReason=") + fim + ")"));
        // An answer read and found cut, not a call that failed: no retry of the call.
        EXPECT_FALSE(chamada_falhou(r));
    }
    for (const char* errado :
         {R"([1,2])", R"({"candidates":"x"})", R"({"candidates":{}})", R"({"candidates":[{"content":[]}]})",
          R"({"candidates":[{"content":{"parts":"abc"},"finishReason":"STOP"}]})",
          R"({"candidates":[{"content":{"parts":["abc"]}}]})",
          R"({"candidates":[{"content":{"parts":[{"text":3}]}}]})"}) {
        SCOPED_TRACE(errado);
        EXPECT_THROW(_parsear_resposta(json::parse(errado)), std::runtime_error);
    }
}

}  // namespace
}  // namespace certidoes::ai
