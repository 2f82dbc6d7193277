#include "ai/cliente.h"

#include "apoio/apoio.h"
#include "apoio/servidor.h"
#include "base/relogio.h"
#include "shell/logs.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include <thread>

namespace certidoes::ai {
namespace {

using json = nlohmann::json;
using teste::RespostaRoteirizada;
using teste::ServidorTeste;
using testing::HasSubstr;
using testing::StartsWith;

// A scripted server, a client pointed at it, and a sleeper that records waits.
class Gemini : public testing::Test {
  protected:
    void SetUp() override {
        base::definir_dormidor([this](base::Segundos s) {
            std::lock_guard l(trava_);
            esperas_.push_back(s.count());
        });
    }
    void TearDown() override { base::definir_dormidor({}); }
    std::vector<double> esperas() {
        std::lock_guard l(trava_);
        return esperas_;
    }
    static json corpo(const teste::PedidoRecebido& p) { return json::parse(p.corpo); }
    static bool com_thinking(const teste::PedidoRecebido& p) {
        return corpo(p)["generationConfig"].contains("thinkingConfig");
    }
    static Resultado imagem(Cliente& c) { return c._chamar_gemini_imagem({"IMG"}, "image/jpeg", "transcreva"); }
    Resultado imagem() { return imagem(cliente_); }
    ModeloTextoREST texto(const std::string& chave = "k") { return ModeloTextoREST(cliente_, chave, "s"); }

    teste::PastaPrograma programa_;  // no .env of the build leaks in
    ServidorTeste servidor_;
    teste::VariavelAmbiente base_{"GEMINI_API_BASE", servidor_.base()};
    teste::VariavelAmbiente escala_{"GEMINI_ESPERA_ESCALA", std::nullopt};
    teste::VariavelAmbiente ca_{"CERTIDOES_CA_BUNDLE", std::nullopt};
    std::atomic<bool> parar_{false};
    Cliente cliente_{"CHAVE-SECRETA-123", "modelo-t", "gemini-3.5-flash", &parar_};  // after the settings
    std::mutex trava_;
    std::vector<double> esperas_;
    shell::diag::Captura log_;
};

TEST_F(Gemini, CorpoDaChamadaDeImagem) {
    servidor_.roteirizar({{200, teste::resposta_gemini("texto da página")}});
    const auto r = cliente_._chamar_gemini_imagem({"\x01\x02\x03", "ab"}, "image/png", "PROMPT");
    EXPECT_EQ(r, (Resultado{"texto da página", ""}));

    const auto pedidos = servidor_.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].caminho, "/v1beta/models/modelo-t:generateContent");
    EXPECT_EQ(pedidos[0].cabecalhos.at("x-goog-api-key"), "CHAVE-SECRETA-123");
    EXPECT_EQ(pedidos[0].consulta, "");  // the key never travels in the address
    const json b = corpo(pedidos[0]);
    EXPECT_EQ(b.dump(), json::parse(R"({"contents":[{"parts":[
        {"inline_data":{"mime_type":"image/png","data":"AQID"}},
        {"inline_data":{"mime_type":"image/png","data":"YWI="}},
        {"text":"PROMPT"}]}],
        "generationConfig":{"maxOutputTokens":65535,"thinkingConfig":{"thinkingLevel":"LOW"}}})")
                            .dump());
    EXPECT_EQ(cliente_.thinking_ok("modelo-t"), EstadoThinking::aceito);
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::info, "thinkingLevel='low' aceito pela API ✅"));
}

// The thinking configuration is the model's: a refusal turns it off for that
// model, for this run and the ones that inherit from it, not for the other.
TEST_F(Gemini, ThinkingRecusadoDesligaParaOModeloEOsQueOHerdam) {
    servidor_.roteirizar({{400, teste::erro_gemini(400, "Invalid JSON payload: thinking_config not supported")},
                          {200, teste::resposta_gemini("ok")}});
    EXPECT_EQ(imagem().texto, "ok");
    EXPECT_EQ(esperas(), std::vector<double>{10});
    EXPECT_EQ(cliente_.thinking_ok("modelo-t"), EstadoThinking::rejeitado);
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso,
                            "API rejeitou thinkingConfig — DESLIGADO automaticamente; repetindo a chamada sem ele."));
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso, "Retry em 10s (tentativa 2/4)..."));

    imagem();
    EXPECT_EQ(_chamar_gemini_texto(texto("CHAVE-SECRETA-123"), "p"), "ok");
    // The next run of the same tool keeps the refusal.
    Cliente seguinte("CHAVE-SECRETA-123", "modelo-t", "gemini-3.5-flash");
    seguinte.herdar(cliente_);
    EXPECT_EQ(imagem(seguinte).texto, "ok");
    EXPECT_EQ(_chamar_gemini_texto(ModeloTextoREST(seguinte, "CHAVE-SECRETA-123", "s"), "p"), "ok");
    const auto pedidos = servidor_.pedidos();
    ASSERT_EQ(pedidos.size(), 6u);
    for (std::size_t i = 0; i < pedidos.size(); ++i) {
        SCOPED_TRACE(i);
        const bool texto = corpo(pedidos[i]).contains("systemInstruction");
        // The stage-2 model was never refused: its calls carry the level.
        EXPECT_EQ(com_thinking(pedidos[i]), i == 0 || texto);
    }
    EXPECT_EQ(seguinte.thinking_ok("gemini-3.5-flash"), EstadoThinking::aceito);
}

// Each model in the form its family takes, from the first call on.
TEST_F(Gemini, ThinkingNaFormaDaFamiliaDoModelo) {
    struct Caso {
        std::string modelo;
        std::string thinking;  // the thinkingConfig sent, or empty
    };
    for (const Caso& c : {Caso{"gemini-2.5-flash", R"({"thinkingBudget":1024})"},
                          Caso{"models/gemini-2.5-pro", R"({"thinkingBudget":1024})"},
                          Caso{"gemini-3-flash-preview", R"({"thinkingLevel":"LOW"})"},
                          Caso{"gemini-3.5-pro", R"({"thinkingLevel":"LOW"})"}, Caso{"gemini-2.0-flash", ""},
                          Caso{"gemini-1.5-pro", ""}, Caso{"gemini-flash-latest", R"({"thinkingLevel":"LOW"})"}}) {
        SCOPED_TRACE(c.modelo);
        Cliente cl("CHAVE-SECRETA-123", c.modelo, c.modelo);
        servidor_.roteirizar({{200, teste::resposta_gemini("ok")}});
        EXPECT_EQ(imagem(cl).texto, "ok");
        EXPECT_EQ(ModeloTextoREST(cl, "CHAVE-SECRETA-123", "s").gerar("p").texto, "ok");
        const auto pedidos = servidor_.pedidos();
        for (const auto* p : {&pedidos[pedidos.size() - 2], &pedidos.back()}) {
            const json cfg = corpo(*p)["generationConfig"];
            EXPECT_EQ(cfg.contains("thinkingConfig") ? cfg["thinkingConfig"].dump() : "", c.thinking);
        }
    }
}

// A name of no known family starts with the level and learns: a level refused
// by name goes on as a budget, a refused budget without thinking.
TEST_F(Gemini, ThinkingAprendidoPorModelo) {
    servidor_.responder_com([](const teste::PedidoRecebido& p) -> RespostaRoteirizada {
        const json cfg = json::parse(p.corpo)["generationConfig"];
        if (cfg.contains("thinkingConfig") && cfg["thinkingConfig"].contains("thinkingLevel"))
            return {400,
                    teste::erro_gemini(400, "Thinking level is not supported for this model.", "INVALID_ARGUMENT")};
        if (p.caminho.find("sem-thinking") != std::string::npos && cfg.contains("thinkingConfig"))
            return {400,
                    teste::erro_gemini(400, "Thinking budget is not supported for this model.", "INVALID_ARGUMENT")};
        return {200, teste::resposta_gemini("ok")};
    });
    Cliente c("CHAVE-SECRETA-123", "apelido-t", "sem-thinking");
    EXPECT_EQ(imagem(c).texto, "ok");
    EXPECT_EQ(c.thinking("apelido-t").forma, FormaThinking::orcamento);
    EXPECT_EQ(c.thinking_ok("apelido-t"), EstadoThinking::aceito);
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso,
                            "API recusou thinkingLevel para o modelo apelido-t — repetindo com thinkingBudget."));
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::info, "thinkingBudget=1024 aceito pela API ✅ (apelido-t)"));
    EXPECT_EQ(ModeloTextoREST(c, "CHAVE-SECRETA-123", "s").gerar("p").texto, "ok");
    EXPECT_EQ(c.thinking_ok("sem-thinking"), EstadoThinking::rejeitado);
    EXPECT_EQ(esperas(), (std::vector<double>{10, 30, 60}));
    // Learnt once: the next calls go in the learnt form at once.
    const auto antes = servidor_.pedidos().size();
    EXPECT_EQ(imagem(c).texto, "ok");
    EXPECT_EQ(ModeloTextoREST(c, "CHAVE-SECRETA-123", "s").gerar("p").texto, "ok");
    EXPECT_EQ(servidor_.pedidos().size(), antes + 2);
}

TEST_F(Gemini, FalhaDefinitivaTerminaSemRepetir) {
    for (int status : {400, 404}) {
        SCOPED_TRACE(status);
        Cliente c("CHAVE-SECRETA-123", "modelo-t", "", &parar_);
        servidor_.roteirizar({{status, teste::erro_gemini(status, "models/modelo-t is not found")}});
        const auto antes = servidor_.pedidos().size();
        const auto r = imagem(c);
        EXPECT_EQ(r.texto, "");
        EXPECT_EQ(r.aviso, fmt::format("HTTP {}: models/modelo-t is not found", status));
        EXPECT_EQ(c.ultimo_erro_api(), r.aviso);
        EXPECT_EQ(servidor_.pedidos().size(), antes + 1);
        EXPECT_FALSE(c.quota_esgotada());
    }
    // An address the client refuses to use is a setting to correct: the text call gives up at once too.
    const teste::VariavelAmbiente recusada("GEMINI_API_BASE", "http://exemplo.com.br/v1beta");
    cliente_.carregar_configuracao();
    EXPECT_THAT(texto().gerar("p").aviso,
                testing::StartsWith("falha de rede: endereço http:// recusado (exemplo.com.br)"));
    EXPECT_THAT(cliente_.ultimo_erro_api(), testing::StartsWith("falha de rede: endereço http:// recusado"));
    EXPECT_TRUE(esperas().empty());
    EXPECT_FALSE(parar_.load());
}

TEST_F(Gemini, CotaEsgotadaNasQuatroTentativasParaAExecucao) {
    servidor_.roteirizar({{429, teste::erro_gemini(429, "You exceeded your current quota", "RESOURCE_EXHAUSTED")}});
    const auto r = imagem();
    EXPECT_EQ(r.texto, "");
    EXPECT_EQ(r.aviso, "falha após 4 tentativas: HTTP 429: You exceeded your current quota");
    EXPECT_EQ(esperas(), (std::vector<double>{10, 25, 60}));
    EXPECT_TRUE(cliente_.quota_esgotada());
    EXPECT_TRUE(parar_.load());
    EXPECT_EQ(
        log_.mensagens(shell::diag::Nivel::erro),
        std::vector<std::string>{"COTA ESGOTADA — execucao interrompida: HTTP 429: You exceeded your current quota"});
    EXPECT_EQ(log_.mensagens(shell::diag::Nivel::aviso).front(),
              "Transitório: HTTP 429: You exceeded your current quota");
}

// Two runs side by side: quota, stop flag, thinking state, last failure and
// tokens are each client's own.
TEST_F(Gemini, DoisClientesNaoPartilhamEstado) {
    servidor_.responder_com([](const teste::PedidoRecebido& p) -> RespostaRoteirizada {
        if (p.caminho.find("esgotado") != std::string::npos)
            return {429, teste::erro_gemini(429, "You exceeded your current quota", "RESOURCE_EXHAUSTED")};
        json r = json::parse(teste::resposta_gemini("ok"));
        r["usageMetadata"] = {{"promptTokenCount", 10}, {"totalTokenCount", 12}};
        return {200, r.dump()};
    });
    std::atomic<bool> parar_a{false};
    std::atomic<bool> parar_b{false};
    Cliente a("CHAVE-SECRETA-123", "esgotado", "gemini-3.5-flash", &parar_a);
    Cliente b("CHAVE-SECRETA-123", "modelo-t", "gemini-3.5-flash", &parar_b);
    EXPECT_EQ(imagem(a).texto, "");
    EXPECT_EQ(imagem(b).texto, "ok");

    EXPECT_TRUE(a.quota_esgotada());
    EXPECT_TRUE(parar_a.load());
    EXPECT_EQ(a.ultimo_erro_api(), "HTTP 429: You exceeded your current quota");
    EXPECT_EQ(a.thinking_ok("esgotado"), EstadoThinking::indefinido);
    EXPECT_EQ(a.tokens(Cliente::Contagem::imagem).chamadas.load(), 0u);
    EXPECT_FALSE(b.quota_esgotada());
    EXPECT_FALSE(parar_b.load());
    EXPECT_EQ(b.ultimo_erro_api(), "");
    EXPECT_EQ(b.thinking_ok("modelo-t"), EstadoThinking::aceito);
    EXPECT_EQ(b.tokens(Cliente::Contagem::imagem).total.load(), 12u);
    EXPECT_FALSE(parar_.load());
}

// What the next run of a tool takes over from the last: the thinking state and
// the last failure, never the quota flag, the stop flag or the tokens.
TEST_F(Gemini, HerdarLevaSoOQueSobreviveAExecucao) {
    cliente_.conhecer_thinking("modelo-t", FormaThinking::nenhuma);
    cliente_.gravar_ultimo_erro_api("HTTP 404: models/modelo-t is not found");
    cliente_._abortar_por_cota("quota");
    cliente_.somar_tokens(Cliente::Contagem::imagem, json{{"totalTokenCount", 5}});
    ASSERT_TRUE(parar_.load());

    std::atomic<bool> parar{false};
    Cliente seguinte("CHAVE-SECRETA-123", "modelo-t", "gemini-3.5-flash", &parar);
    seguinte.herdar(cliente_);
    EXPECT_EQ(seguinte.thinking_ok("modelo-t"), EstadoThinking::rejeitado);
    EXPECT_EQ(seguinte.ultimo_erro_api(), "HTTP 404: models/modelo-t is not found");
    EXPECT_FALSE(seguinte.quota_esgotada());
    EXPECT_EQ(seguinte.tokens(Cliente::Contagem::imagem).total.load(), 0u);
    EXPECT_FALSE(parar.load());
}

TEST_F(Gemini, IndisponivelNasQuatroTentativasNaoAborta) {
    servidor_.roteirizar({{503, teste::erro_gemini(503, "The model is overloaded.")}});
    const auto r = imagem();
    EXPECT_EQ(r.aviso, "falha após 4 tentativas: HTTP 503: The model is overloaded.");
    EXPECT_EQ(cliente_.ultimo_erro_api(), "HTTP 503: The model is overloaded.");
    EXPECT_FALSE(cliente_.quota_esgotada());
    EXPECT_FALSE(parar_.load());
    EXPECT_EQ(servidor_.pedidos().size(), 4u);
}

TEST_F(Gemini, EscalaDasEsperas) {
    teste::VariavelAmbiente escala("GEMINI_ESPERA_ESCALA", "0");
    cliente_.carregar_configuracao();
    servidor_.roteirizar({{500, "<html>erro interno</html>", "text/html"}});
    EXPECT_EQ(imagem().aviso, "falha após 4 tentativas: HTTP 500: <html>erro interno</html>");
    EXPECT_EQ(esperas(), (std::vector<double>{0, 0, 0}));
}

TEST_F(Gemini, ChamadaDeTexto) {
    servidor_.roteirizar({{503, teste::erro_gemini(503, "overloaded")}});
    const ModeloTextoREST cliente(cliente_, "CHAVE-SECRETA-123", "instrução do sistema");
    EXPECT_EQ(cliente.gerar("PROMPT").aviso, "falha após 4 tentativas: HTTP 503: overloaded");
    EXPECT_EQ(esperas(), (std::vector<double>{30, 60, 90}));
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso, "Gemini (texto): aguardando 30s (tentativa 2/4)..."));
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso, "Transitório (texto): HTTP 503: overloaded"));

    const auto pedidos = servidor_.pedidos();
    EXPECT_EQ(pedidos[0].caminho, "/v1beta/models/gemini-3.5-flash:generateContent");
    EXPECT_EQ(corpo(pedidos[0]).dump(), json::parse(R"({
        "systemInstruction":{"parts":[{"text":"instrução do sistema"}]},
        "contents":[{"parts":[{"text":"PROMPT"}]}],
        "generationConfig":{"maxOutputTokens":32768,"thinkingConfig":{"thinkingLevel":"LOW"}}})")
                                            .dump());

    Cliente gemini2("CHAVE-SECRETA-123", "modelo-t", "gemini-2.5-flash");
    servidor_.roteirizar({{200, teste::resposta_gemini("r")}});
    EXPECT_EQ(ModeloTextoREST(gemini2, "CHAVE-SECRETA-123", "instrução do sistema").gerar("p").texto, "r");
    EXPECT_EQ(servidor_.pedidos().back().caminho, "/v1beta/models/gemini-2.5-flash:generateContent");
    const json cfg = corpo(servidor_.pedidos().back())["generationConfig"];
    // The 2.5 family takes a budget, not a level.
    EXPECT_EQ(cfg.dump(), R"({"maxOutputTokens":32768,"temperature":0.0,"thinkingConfig":{"thinkingBudget":1024}})");
    EXPECT_EQ(gemini2.thinking_ok("gemini-2.5-flash"), EstadoThinking::aceito);
    EXPECT_FALSE(log_.contem(shell::diag::Nivel::info, "aceito pela API"));
}

TEST_F(Gemini, TextoRecusaThinkingComSuaPropriaLinha) {
    servidor_.roteirizar(
        {{400, teste::erro_gemini(400, "Unknown field \"thinkingConfig\"")}, {200, teste::resposta_gemini("ok")}});
    EXPECT_EQ(texto().gerar("p").texto, "ok");
    EXPECT_EQ(esperas(), std::vector<double>{30});
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso,
                            "API rejeitou thinkingConfig na Etapa 2 — DESLIGADO automaticamente; repetindo."));
}

TEST_F(Gemini, PromptBloqueadoNaoRepete) {
    servidor_.roteirizar({{200, R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})"}});
    EXPECT_EQ(imagem(), (Resultado{"", "prompt bloqueado: PROHIBITED_CONTENT"}));
    EXPECT_EQ(servidor_.pedidos().size(), 1u);
}

TEST_F(Gemini, JsonDeFormatoErradoEErro) {
    servidor_.roteirizar({{200, R"({"candidates":{"x":1}})"}});
    EXPECT_THROW(imagem(), std::runtime_error);
    EXPECT_EQ(_chamar_gemini_texto(texto(), "p"), "");
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso, "_chamar_gemini_texto erro: "));
}

TEST_F(Gemini, RespostaTruncadaPeloEmbrulhoDeTexto) {
    servidor_.roteirizar({{200, teste::resposta_gemini("CAMPO|||x", "MAX_TOKENS")}});
    EXPECT_EQ(_chamar_gemini_texto(texto(), "p"), "CAMPO|||x");
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso,
                            "_chamar_gemini_texto: RESPOSTA TRUNCADA (MAX_TOKENS) — texto incompleto"));
}

TEST_F(Gemini, ChaveVaziaNaoFazPedido) {
    Cliente sem_chave("", "modelo-t", "gemini-3.5-flash", &parar_);
    Cliente vazio;  // what a stage uses when it is given no client
    for (Cliente* c : {&sem_chave, &vazio}) {
        EXPECT_EQ(imagem(*c), (Resultado{"", "API Key não configurada"}));
        EXPECT_EQ(ModeloTextoREST(*c, "", "s").gerar("p"), (Resultado{"", "API Key não configurada"}));
        try {
            c->_validar_chave();
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "API Key não configurada. Informe a chave e clique em Salvar.");
        }
        try {
            c->_init_gemini("s");
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Chave Gemini não configurada para este cartório.");
        }
    }
    EXPECT_TRUE(servidor_.pedidos().empty());
}

TEST_F(Gemini, InitGeminiGuardaChaveEInstrucao) {
    const ModeloTextoREST c = cliente_._init_gemini("instr");
    EXPECT_EQ(c.chave(), "CHAVE-SECRETA-123");
    EXPECT_EQ(c.instrucao_sistema(), "instr");
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::info, "Etapa 2 usando o modelo: gemini-3.5-flash"));
    EXPECT_EQ(cliente_._modelo_ativo(), "gemini-3.5-flash");
}

TEST_F(Gemini, TempoDeLeituraEsgotado) {
    cliente_.definir_tempos_limite(std::chrono::milliseconds(2000), std::chrono::milliseconds(200));
    servidor_.roteirizar({{200, teste::resposta_gemini("tarde"), "application/json", std::chrono::milliseconds(2500)}});
    const auto r = imagem();
    EXPECT_EQ(r.aviso, "falha após 4 tentativas: timeout (300s) — página muito pesada ou API lenta");
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso, "timeout (300s) — página muito pesada ou API lenta"));
    cliente_.definir_tempos_limite({}, {});
    const auto t = texto();  // the text client takes the time-outs at each call
    cliente_.definir_tempos_limite(std::chrono::milliseconds(2000), std::chrono::milliseconds(200));
    EXPECT_EQ(t.gerar("p").aviso, "falha após 4 tentativas: timeout (300s) na extração");
}

TEST_F(Gemini, CorpoQueNaoEJsonETransitorio) {
    servidor_.roteirizar({{200, "<html>proxy</html>", "text/html"}, {200, teste::resposta_gemini("ok")}});
    EXPECT_EQ(imagem().texto, "ok");
    EXPECT_TRUE(log_.contem(shell::diag::Nivel::aviso, "falha de rede: resposta 200 sem JSON válido"));
    EXPECT_EQ(esperas(), std::vector<double>{10});
}

TEST_F(Gemini, ConfiguracaoLidaUmaVezPorExecucao) {
    teste::gravar(programa_.caminho() / ".env", "GEMINI_ESPERA_ESCALA=\xff\n");  // not UTF-8
    const auto avisos_do_env = [this] {
        std::size_t n = 0;
        for (const auto& m : log_.mensagens(shell::diag::Nivel::aviso))
            n += m.starts_with("Falha ao ler o .env");
        return n;
    };
    servidor_.roteirizar({{200, teste::resposta_gemini("ok")}});
    Cliente c("CHAVE-SECRETA-123", "modelo-t", "gemini-3.5-flash");
    EXPECT_EQ(avisos_do_env(), 1u);
    EXPECT_EQ(imagem(c).texto, "ok");
    EXPECT_EQ(imagem(c).texto, "ok");
    EXPECT_EQ(_chamar_gemini_texto(ModeloTextoREST(c, "k", "s"), "p"), "ok");
    EXPECT_NO_THROW(c._validar_chave());
    EXPECT_EQ(avisos_do_env(), 1u);

    // A new load takes a new snapshot; until then the requests keep the old one.
    ServidorTeste outro;
    outro.roteirizar({{200, teste::resposta_gemini("outro")}});
    teste::VariavelAmbiente base("GEMINI_API_BASE", outro.base() + "/");
    EXPECT_EQ(imagem(c).texto, "ok");
    c.carregar_configuracao();
    EXPECT_EQ(imagem(c).texto, "outro");
    EXPECT_EQ(outro.pedidos().size(), 1u);
    EXPECT_EQ(outro.pedidos()[0].caminho, "/v1beta/models/modelo-t:generateContent");
    // The file was read again, but its unchanged cause is said once per process.
    EXPECT_EQ(avisos_do_env(), 1u);
}

TEST_F(Gemini, ChaveNuncaApareceNasMensagens) {
    servidor_.roteirizar({{403, teste::erro_gemini(403, "key CHAVE-SECRETA-123 revoked")}});
    const auto r = imagem();
    EXPECT_EQ(r.aviso, "HTTP 403: key *** revoked");
    EXPECT_EQ(cliente_.ultimo_erro_api(), "HTTP 403: key *** revoked");
    for (const auto& reg : log_.registros())
        EXPECT_THAT(reg.mensagem, testing::Not(HasSubstr("CHAVE-SECRETA")));
}

// A key of the real length (39 characters).
constexpr std::string_view CHAVE_REAL = "AIzaSyD3-kQ9vX2mPz7LbN4tR8wYc1HfJ6eUoGs";

// Whether any 8-character stretch of the key occurs in `texto`.
bool vaza_chave(std::string_view texto) {
    for (std::size_t i = 0; i + 8 <= CHAVE_REAL.size(); ++i)
        if (texto.find(CHAVE_REAL.substr(i, 8)) != std::string_view::npos) return true;
    return false;
}

TEST_F(Gemini, NenhumPedacoDaChaveEscapaDosTextosDeFalha) {
    static_assert(CHAVE_REAL.size() == 39);
    const std::string chave(CHAVE_REAL);
    // Key positions in the server's message that straddle every cut: 150 (log lines), 165 and 200
    // (exhausted attempts, body), 300 (definitive failure).
    for (std::size_t pos : {121u, 151u, 181u, 195u, 281u}) {
        // "quota" leads the message so that the exhausted attempts also take the quota abort.
        const std::string msg = "quota" + std::string(pos - 5, '.') + chave + std::string(300, '.');
        for (bool em_json : {false, true}) {
            for (int status : {403, 503, 200}) {
                if (status == 200 && em_json) continue;  // a 200 with a JSON body is no failure
                SCOPED_TRACE(fmt::format("posição {}, {}, HTTP {}", pos, em_json ? "JSON" : "texto", status));
                Cliente c(chave, "modelo-t", "gemini-3.5-flash", &parar_);
                // The text body opens a quote, so that the JSON reader quotes it back in its error (200).
                servidor_.roteirizar({em_json ? RespostaRoteirizada{status, teste::erro_gemini(status, msg)}
                                              : RespostaRoteirizada{status, "\"" + msg, "text/plain"}});
                shell::diag::Captura log;

                std::vector<std::string> textos;
                const Resultado r = imagem(c);
                textos.push_back(r.aviso);
                const std::string ultimo = c.ultimo_erro_api();
                textos.push_back(ultimo);
                textos.push_back(_chamar_gemini_texto(ModeloTextoREST(c, chave, "s"), "p"));
                textos.push_back(c.ultimo_erro_api());
                if (status != 200) {
                    try {
                        c._validar_chave();
                        ADD_FAILURE() << "a chave foi aceita";
                    } catch (const std::runtime_error& e) {
                        textos.emplace_back(e.what());
                    }
                }
                EXPECT_EQ(r.texto, "");
                if (status != 200 && (em_json || pos < 200)) {
                    EXPECT_THAT(ultimo, HasSubstr("***"));
                }
                for (const auto& reg : log.registros())
                    textos.push_back(reg.mensagem);
                for (const auto& t : textos)
                    EXPECT_FALSE(vaza_chave(t)) << t;
            }
        }
    }
}

// The shapes in which a peer echoes pieces of the key.
std::vector<std::pair<std::string, std::string>> ecos_da_chave() {
    const std::string k(CHAVE_REAL);
    return {{"prefixo de 20", "API key " + k.substr(0, 20) + "... is not valid"},
            {"trecho de 3 a 25", "chave '" + k.substr(3, 22) + "' desconhecida"},
            {"partida por quebra de linha", "linha 1: " + k.substr(0, 19) + "\nlinha 2: " + k.substr(19)},
            {"no texto do modelo", "Aos vinte dias do mês de maio, a chave " + k + " compareceu."},
            {"no eco de um cabeçalho", "recebido:\r\nx-goog-api-key: " + k + "\r\nhost: 127.0.0.1"}};
}

TEST_F(Gemini, NenhumPedacoDaChaveEscapaDoQueOParVolta) {
    const std::string chave(CHAVE_REAL);
    for (const auto& [forma, eco] : ecos_da_chave()) {
        for (const RespostaRoteirizada& resposta :
             {RespostaRoteirizada{200, teste::resposta_gemini(eco)},
              RespostaRoteirizada{403, teste::erro_gemini(403, eco)}, RespostaRoteirizada{503, eco, "text/plain"},
              RespostaRoteirizada{200, "{" + eco, "text/plain"}}) {
            SCOPED_TRACE(fmt::format("{}, HTTP {}, {}", forma, resposta.status, resposta.corpo.substr(0, 12)));
            Cliente c(chave, "modelo-t", "gemini-3.5-flash", &parar_);
            servidor_.roteirizar({resposta});
            shell::diag::Captura log;
            std::vector<std::string> textos;
            const Resultado img = imagem(c);
            const Resultado txt = ModeloTextoREST(c, chave, "s").gerar("p");
            textos.insert(textos.end(), {img.texto, img.aviso, txt.texto, txt.aviso, c.ultimo_erro_api()});
            textos.push_back(_chamar_gemini_texto(ModeloTextoREST(c, chave, "s"), "p"));
            try {
                c._validar_chave();
            } catch (const std::runtime_error& e) {
                textos.emplace_back(e.what());
            }
            // Text any layer quotes (a file name, an answer) while the client lives.
            shell::diag::aviso("arquivo " + eco + ".txt");
            for (const auto& reg : log.registros())
                textos.push_back(reg.mensagem);
            for (const auto& t : textos)
                EXPECT_FALSE(vaza_chave(t)) << t;
            if (resposta.status == 200 && resposta.corpo.starts_with("{\"")) {
                // The answer is kept, only the key's pieces go.
                EXPECT_THAT(img.texto, HasSubstr("***"));
                EXPECT_LT(img.texto.size(), eco.size());
            }
        }
    }
    // Without a client of that key, the diagnostic log has nothing to blank.
    shell::diag::Captura depois;
    shell::diag::aviso("x " + chave);
    EXPECT_TRUE(depois.contem(shell::diag::Nivel::aviso, chave));
}

TEST_F(Gemini, RespostaAcimaDe8MiBEFalhaSemRepetir) {
    const std::string grande = teste::resposta_gemini(std::string(LIMITE_CORPO_RESPOSTA, 'a'));
    for (const bool texto_call : {false, true}) {
        SCOPED_TRACE(texto_call ? "texto" : "imagem");
        Cliente c("CHAVE-SECRETA-123", "modelo-t", "gemini-3.5-flash", &parar_);
        servidor_.roteirizar({{200, grande, "application/octet-stream"}});
        const auto antes = servidor_.pedidos().size();
        const Resultado r = texto_call ? ModeloTextoREST(c, "CHAVE-SECRETA-123", "s").gerar("p") : imagem(c);
        EXPECT_EQ(r, (Resultado{"", "resposta da API grande demais (mais de 8 MiB)"}));
        EXPECT_EQ(c.ultimo_erro_api(), "resposta da API grande demais (mais de 8 MiB)");
        EXPECT_EQ(servidor_.pedidos().size(), antes + 1);  // another runaway answer would cost as much again
        EXPECT_TRUE(esperas().empty());
        EXPECT_TRUE(log_.contem(shell::diag::Nivel::erro, "resposta da API grande demais (mais de 8 MiB)"));
    }
    // Just under the limit, an answer is read as usual.
    const std::string texto(LIMITE_CORPO_RESPOSTA - 1024, 'b');
    servidor_.roteirizar({{200, teste::resposta_gemini(texto)}});
    EXPECT_EQ(imagem().texto, texto);
    // The key check reads its body under the same limit.
    servidor_.roteirizar({{403, std::string(LIMITE_CORPO_RESPOSTA + 1, 'x'), "text/plain"}});
    try {
        cliente_._validar_chave();
        ADD_FAILURE() << "a chave foi aceita";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "resposta da API grande demais (mais de 8 MiB)");
    }
}

TEST_F(Gemini, QuatroThreadsAoMesmoTempo) {
    servidor_.responder_com([](const teste::PedidoRecebido& p) -> RespostaRoteirizada {
        if (json::parse(p.corpo)["generationConfig"].contains("thinkingConfig"))
            return {400, teste::erro_gemini(400, "thinking is not supported")};
        return {200, teste::resposta_gemini("ok")};
    });
    std::vector<std::thread> threads;
    std::vector<Resultado> resultados(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { resultados[static_cast<std::size_t>(i)] = imagem(); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : resultados)
        EXPECT_EQ(r, (Resultado{"ok", ""}));
    EXPECT_EQ(cliente_.thinking_ok("modelo-t"), EstadoThinking::rejeitado);
    EXPECT_LE(servidor_.pedidos().size(), 8u);
}

TEST_F(Gemini, TokensSomadosPorTipoDeChamadaEntreThreads) {
    servidor_.responder_com([](const teste::PedidoRecebido& p) -> RespostaRoteirizada {
        json r = json::parse(teste::resposta_gemini("ok"));
        const bool texto = json::parse(p.corpo).contains("systemInstruction");
        r["usageMetadata"] = texto ? json{{"promptTokenCount", 7}, {"candidatesTokenCount", 1}, {"totalTokenCount", 8}}
                                   : json{{"promptTokenCount", 1000},
                                          {"candidatesTokenCount", 30},
                                          {"thoughtsTokenCount", 20},
                                          {"totalTokenCount", 1050}};
        return {200, r.dump()};
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                imagem();
        });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { _chamar_gemini_texto(texto("CHAVE-SECRETA-123"), "p"); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(cliente_.tokens(Cliente::Contagem::imagem).chamadas.load(), 20u);
    EXPECT_EQ(cliente_.tokens(Cliente::Contagem::imagem).entrada.load(), 20000u);
    EXPECT_EQ(cliente_.tokens(Cliente::Contagem::imagem).saida.load(), 600u);
    EXPECT_EQ(cliente_.tokens(Cliente::Contagem::imagem).raciocinio.load(), 400u);
    EXPECT_EQ(cliente_.tokens(Cliente::Contagem::imagem).total.load(), 21000u);
    EXPECT_EQ(cliente_.tokens(Cliente::Contagem::texto).chamadas.load(), 2u);
    EXPECT_EQ(cliente_.tokens(Cliente::Contagem::texto).total.load(), 16u);

    EXPECT_EQ(resumo_tokens(cliente_.tokens(Cliente::Contagem::imagem), "Etapa 1", std::nullopt),
              "Tokens (Etapa 1)   : entrada 20000 | saída 600 | raciocínio 400 | total 21000 (20 resposta(s))\n");
    EXPECT_THAT(resumo_tokens(cliente_.tokens(Cliente::Contagem::imagem), "Etapa 1", Precos{0.30, 2.50, std::nullopt}),
                testing::EndsWith("Custo estimado (Etapa 1): US$ 0.0085 (entrada 0.3/M, saída 2.5/M)\n"));
}

TEST_F(Gemini, ValidacaoDaChave) {
    servidor_.roteirizar({{200, R"({"models":[]})"}});
    EXPECT_NO_THROW(cliente_._validar_chave());
    const auto p = servidor_.pedidos().back();
    EXPECT_EQ(p.metodo, "GET");
    EXPECT_EQ(p.caminho, "/v1beta/models");
    EXPECT_EQ(p.consulta, "pageSize=1");
    EXPECT_EQ(p.cabecalhos.at("x-goog-api-key"), "CHAVE-SECRETA-123");

    servidor_.roteirizar({{403, std::string(300, 'x')}});
    try {
        cliente_._validar_chave();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "API Key inválida ou sem acesso (HTTP 403): " + std::string(200, 'x'));
    }
}

TEST_F(Gemini, TlsComAcDescartavel) {
    teste::PastaTemporaria pasta;
    const auto certs = teste::gerar_certificados(pasta.caminho());
    ServidorTeste seguro(&certs);
    seguro.roteirizar({{200, R"({"models":[]})"}});
    teste::VariavelAmbiente base("GEMINI_API_BASE", seguro.base());
    cliente_.carregar_configuracao();
    try {
        cliente_._validar_chave();
        FAIL() << "certificado não confiável foi aceito";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("certificate"));
    }
    EXPECT_THAT(imagem().aviso, StartsWith("falha após 4 tentativas: falha de rede: "));

    teste::VariavelAmbiente ca("CERTIDOES_CA_BUNDLE", certs.ca.string());
    cliente_.carregar_configuracao();
    EXPECT_NO_THROW(cliente_._validar_chave());
    seguro.roteirizar({{200, teste::resposta_gemini("seguro")}});
    EXPECT_EQ(imagem().texto, "seguro");
}

// GET models/{model}: whether the service offers the model, and the thinking
// form its entry tells, learnt before any call.
TEST_F(Gemini, VerificacaoDosModelos) {
    servidor_.responder_com([](const teste::PedidoRecebido& p) -> RespostaRoteirizada {
        if (p.caminho == "/v1beta/models/gemini-2.5-flash")
            return {200, R"({"name":"models/gemini-2.5-flash","version":"001","thinking":true})"};
        if (p.caminho == "/v1beta/models/apelido-novo")
            return {200, R"({"name":"models/apelido-novo","version":"3.1","thinking":true})"};
        if (p.caminho == "/v1beta/models/sem-pensar") return {200, R"({"name":"models/sem-pensar","thinking":false})"};
        if (p.caminho == "/v1beta/models/mudo") return {200, R"({"name":"models/mudo"})"};
        if (p.caminho == "/v1beta/models/ocupado") return {503, teste::erro_gemini(503, "overloaded")};
        return {404, teste::erro_gemini(404, "models/x is not found for API version v1beta", "NOT_FOUND")};
    });
    using Situacao = VerificacaoModelo::Situacao;
    struct Caso {
        std::string modelo;
        Situacao situacao;
        FormaThinking forma;
        bool conhecida;
    };
    for (const Caso& c : {Caso{"gemini-2.5-flash", Situacao::existe, FormaThinking::orcamento, true},
                          Caso{"apelido-novo", Situacao::existe, FormaThinking::nivel, true},
                          Caso{"sem-pensar", Situacao::existe, FormaThinking::nenhuma, true},
                          Caso{"mudo", Situacao::existe, FormaThinking::nivel, false},
                          Caso{"ocupado", Situacao::indeterminada, FormaThinking::nivel, false},
                          Caso{"nao-existe", Situacao::inexistente, FormaThinking::nivel, false}}) {
        SCOPED_TRACE(c.modelo);
        Cliente cl("CHAVE-SECRETA-123", c.modelo, "");
        const VerificacaoModelo v = cl.verificar_modelo(c.modelo);
        EXPECT_EQ(v.situacao, c.situacao);
        EXPECT_EQ(cl.thinking(c.modelo).forma, c.forma);
        EXPECT_EQ(cl.thinking(c.modelo).conhecida, c.conhecida);
        EXPECT_EQ(servidor_.pedidos().back().metodo, "GET");
        EXPECT_EQ(servidor_.pedidos().back().cabecalhos.at("x-goog-api-key"), "CHAVE-SECRETA-123");
    }
    // Both models of a run: the one the service does not offer stops it, named by its setting.
    Cliente run("CHAVE-SECRETA-123", "gemini-2.5-flash", "nao-existe");
    try {
        run.verificar_modelos();
        ADD_FAILURE() << "o modelo inexistente passou";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "O modelo de IA da Etapa 2 (nao-existe) não existe no serviço ou não está liberado "
                     "para esta chave: corrija em Configurações → Modelo da Etapa 2.");
    }
    EXPECT_EQ(run.ultima_falha().etapa_modelo, 2);
    EXPECT_EQ(run.ultima_falha().status, 404);
    EXPECT_THAT(run.ultimo_erro_api(), StartsWith("HTTP 404: models/x is not found"));
    // A model that is there, or an answer about something else, does not stop anything here.
    Cliente bom("CHAVE-SECRETA-123", "gemini-2.5-flash", "ocupado");
    EXPECT_NO_THROW(bom.verificar_modelos());
    EXPECT_EQ(servidor_.pedidos().size(), 10u);
    for (const auto& p : servidor_.pedidos())
        EXPECT_FALSE(p.caminho.ends_with(":generateContent"));
}

// Before a batch job is built the form must be known: by the family or the
// model's entry, with no call; otherwise one small call finds it.
TEST_F(Gemini, ThinkingPreparadoAntesDeUmLote) {
    servidor_.responder_com([](const teste::PedidoRecebido& p) -> RespostaRoteirizada {
        const json cfg = json::parse(p.corpo)["generationConfig"];
        if (cfg.contains("thinkingConfig") && cfg["thinkingConfig"].contains("thinkingLevel"))
            return {400,
                    teste::erro_gemini(400, "Thinking level is not supported for this model.", "INVALID_ARGUMENT")};
        return {200, teste::resposta_gemini("ok")};
    });
    Cliente c("CHAVE-SECRETA-123", "gemini-2.5-pro", "apelido");
    EXPECT_EQ(c.preparar_thinking("gemini-2.5-pro"), FormaThinking::orcamento);
    EXPECT_TRUE(servidor_.pedidos().empty());
    c.conhecer_thinking("outro", FormaThinking::nivel);
    EXPECT_EQ(c.preparar_thinking("outro"), FormaThinking::nivel);
    EXPECT_TRUE(servidor_.pedidos().empty());
    EXPECT_EQ(c.preparar_thinking("apelido"), FormaThinking::orcamento);
    ASSERT_EQ(servidor_.pedidos().size(), 2u);  // the level refused, the budget taken
    EXPECT_EQ(json::parse(servidor_.pedidos()[0].corpo)["contents"][0]["parts"][0]["text"], "Responda apenas: ok");
    EXPECT_EQ(c.preparar_thinking("apelido"), FormaThinking::orcamento);  // learnt once
    EXPECT_EQ(servidor_.pedidos().size(), 2u);
}

}  // namespace
}  // namespace certidoes::ai
