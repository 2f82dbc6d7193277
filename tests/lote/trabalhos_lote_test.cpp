#include "lote/trabalhos_lote.h"

#include "apoio/apoio.h"
#include "apoio/servidor.h"
#include "base/relogio.h"
#include "servico_roteirizado.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <numeric>
#include <set>

namespace certidoes::lote {
namespace {

using json = nlohmann::json;
using teste::RespostaRoteirizada;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

const RespostaRoteirizada RODANDO = teste::situacao_lote("RUNNING");
const RespostaRoteirizada FALHOU = teste::situacao_lote("FAILED", {{"error", {{"code", 13}, {"message", "interno"}}}});
const RespostaRoteirizada EXPIROU = teste::situacao_lote("EXPIRED");
const RespostaRoteirizada ILEGIVEL{503, teste::erro_gemini(503, "overloaded")};
// Ended well with the answers in a results file.
const RespostaRoteirizada COM_ARQUIVO =
    teste::situacao_lote("SUCCEEDED", {{"response", {{"responsesFile", "files/res-1"}}}});
using teste::lote_concluido;

// The phase a job's requests belong to: it counts what the lifecycle asks
// and gives it.
class DonoFalso : public PedidosDaFase {
  public:
    std::optional<ai::PedidoLote> pedido(const Envio& envio, const std::string& chave) override {
        envios.push_back(envio);
        if (dispensadas.count(chave)) return std::nullopt;
        if (uma_vez.count(chave)) dispensadas.insert(chave);
        return ai::PedidoLote{chave, {{"contents", {{{"parts", {{{"text", chave}}}}}}}}};
    }
    void guardar(Fase, const std::string& chave, const ai::Resultado& r) override { guardadas[chave] = r.texto; }
    void deixar_pendente(Fase, const std::string& chave, const std::string& motivo) override {
        pendentes[chave] = motivo;
    }

    std::set<std::string> uma_vez;      // not needed any more once asked
    std::set<std::string> dispensadas;  // not needed any more
    std::vector<Envio> envios;
    std::map<std::string, std::string> guardadas;
    std::map<std::string, std::string> pendentes;
};

class TrabalhosLoteTeste : public teste::ComServicoRoteirizado {
  protected:
    TrabalhosLote novo(const fs::path& pasta) { return TrabalhosLote(pasta, "livro 1", cliente_, registrar()); }
    TrabalhosLote novo() { return novo(livro_.caminho()); }
    bool aguardar_todos(
        TrabalhosLote& t, const base::TestaParada& parado = [] { return false; }) {
        return aguardar(
            {&t}, [this](const std::string& l) { progresso_.push_back(l); }, parado);
    }
    std::string log() const {
        std::string r;
        for (const auto& l : linhas_)
            r += l + "\n";
        return r;
    }

    std::vector<std::string> progresso_;
};

// The state changes of a job of two requests, from submission to its end.
TEST_F(TrabalhosLoteTeste, CicloDeVidaDeUmTrabalho) {
    const std::string A = "t|1.jpg [esquerda]", B = "t|1.jpg [direita]";
    struct Caso {
        std::string nome;
        std::vector<std::vector<RespostaRoteirizada>> roteiro;
        std::set<std::string> uma_vez;  // keys not needed at a resubmission
        RespostaRoteirizada download;
        std::vector<EstadoTrabalho> estados;  // of the record's jobs at the end
        std::vector<std::vector<std::string>> criados;
        std::map<std::string, std::string> guardadas;
        std::map<std::string, std::string> pendentes;
        std::vector<std::string> linhas;
    };
    const std::vector<Caso> casos = {
        {"concluído",
         {{RODANDO, RODANDO, lote_concluido({{A, "página A"}, {B, "página B"}})}},
         {},
         {},
         {EstadoTrabalho::coletado},
         {{A, B}},
         {{A, "página A"}, {B, "página B"}},
         {},
         {"trabalho batches/j1 enviado: 2 pedido(s) de transcrição — preço de lote",
          "trabalho batches/j1 concluído: 2 resposta(s), 0 falha(s), 0 linha(s) com problema"}},
        {"um pedido falha no lote, outro não vem",
         {{lote_concluido({{A, "!"}})}},
         {},
         {},
         {EstadoTrabalho::coletado},
         {{A, B}},
         {},
         {{A, "pedido falhou no lote: HTTP 500: interno"},
          {B, "sem resultado utilizável no arquivo de resultados do lote"}},
         {"pedido t|1.jpg [esquerda] falhou no lote (HTTP 500: interno): vai pela chamada normal",
          "batches/j1: sem resultado para t|1.jpg [direita]: o pedido fica pendente"}},
        {"falha, e o reenvio conclui",
         {{RODANDO, FALHOU}, {lote_concluido({{A, "a"}, {B, "b"}})}},
         {},
         {},
         {EstadoTrabalho::falhou, EstadoTrabalho::coletado},
         {{A, B}, {A, B}},
         {{A, "a"}, {B, "b"}},
         {},
         {"trabalho batches/j1 terminou com falha (interno): enviado de novo, uma vez"}},
        {"expira duas vezes",
         {{EXPIROU}, {RODANDO, EXPIROU}},
         {},
         {},
         {EstadoTrabalho::falhou, EstadoTrabalho::desistido},
         {{A, B}, {A, B}},
         {},
         {{A, "o trabalho do lote terminou expirado duas vezes"},
          {B, "o trabalho do lote terminou expirado duas vezes"}},
         {"trabalho batches/j1 terminou expirado: enviado de novo, uma vez",
          "trabalho batches/j2 terminou expirado de novo: seus 2 pedido(s) vão pela chamada normal"}},
        {"o reenvio leva só o que ainda falta",
         {{FALHOU}, {lote_concluido({{A, "a"}})}},
         {B},
         {},
         {EstadoTrabalho::falhou, EstadoTrabalho::coletado},
         {{A, B}, {A}},
         {{A, "a"}},
         {},
         {"trabalho batches/j2 enviado: 1 pedido(s) de transcrição — preço de lote"}},
        {"resultados que não se baixam",
         {{COM_ARQUIVO}},
         {},
         {500, teste::erro_gemini(500, "interno")},
         {EstadoTrabalho::desistido},
         {{A, B}},
         {},
         {{A, "resultados do lote não puderam ser baixados"}, {B, "resultados do lote não puderam ser baixados"}},
         {"resultados de batches/j1 não puderam ser baixados (HTTP 500: interno): os pedidos vão pela chamada "
          "normal"}},
        {"situação ilegível por um tempo: dito uma vez",
         {{ILEGIVEL, ILEGIVEL, ILEGIVEL, lote_concluido({{A, "a"}, {B, "b"}})}},
         {},
         {},
         {EstadoTrabalho::coletado},
         {{A, B}},
         {{A, "a"}, {B, "b"}},
         {},
         {"situação de batches/j1 ilegível agora: HTTP 503: overloaded"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::PastaTemporaria livro;
        servico_.roteirizar(c.roteiro, c.download);
        linhas_.clear();
        DonoFalso dono;
        dono.uma_vez = c.uma_vez;
        TrabalhosLote t = novo(livro.caminho());
        t.atender(Fase::transcricao, dono);

        t.submeter(Fase::transcricao, {A, B});
        EXPECT_TRUE(aguardar_todos(t));

        std::vector<EstadoTrabalho> estados;
        for (const auto& j : t.registro().trabalhos)
            estados.push_back(j.estado);
        EXPECT_EQ(estados, c.estados);
        EXPECT_EQ(servico_.criados(), c.criados);
        EXPECT_EQ(dono.guardadas, c.guardadas);
        EXPECT_EQ(dono.pendentes, c.pendentes);
        for (const auto& l : c.linhas)
            EXPECT_THAT(linhas_, Contains(l)) << log();
        EXPECT_FALSE(t.falhou());
        EXPECT_FALSE(t.contar().em_aberto());
        // The record on disk says the same: a later run starts from here.
        const RegistroLote lido = ler_registro(livro.caminho());
        ASSERT_EQ(lido.trabalhos.size(), estados.size());
        for (std::size_t i = 0; i < estados.size(); ++i) {
            EXPECT_EQ(lido.trabalhos[i].estado, estados[i]);
            EXPECT_EQ(lido.trabalhos[i].reenvio, i > 0);
            EXPECT_EQ(lido.trabalhos[i].chaves, c.criados[i]);
        }
    }
}

TEST_F(TrabalhosLoteTeste, ConsultasComEsperaCrescenteAteOTeto) {
    std::vector<RespostaRoteirizada> leituras(12, RODANDO);
    leituras.push_back(lote_concluido({{"t|a", "a"}}));
    servico_.roteirizar({leituras});
    DonoFalso dono;
    TrabalhosLote t = novo();
    t.atender(Fase::transcricao, dono);
    t.submeter(Fase::transcricao, {"t|a"});
    ASSERT_TRUE(aguardar_todos(t));

    ASSERT_EQ(progresso_.size(), 12u);
    EXPECT_EQ(progresso_[0], "[lote da API] 0/1 trabalho(s) concluído(s) — nova consulta em 2 s");
    EXPECT_THAT(progresso_[1], HasSubstr("nova consulta em 3 s"));
    EXPECT_THAT(progresso_.back(), HasSubstr("nova consulta em 60 s"));
    // Waited through the sleeper a second at most at a time, the waits
    // growing by half from 2 s up to 60 s.
    double esperado = 0;
    for (double e = ESPERA_INICIAL_LOTE, n = 0; n < 12; ++n, e = std::min(e * CRESCIMENTO_ESPERA_LOTE, 60.0))
        esperado += e;
    EXPECT_NEAR(std::accumulate(esperas_.begin(), esperas_.end(), 0.0), esperado, 1e-9);
    EXPECT_LE(*std::max_element(esperas_.begin(), esperas_.end()), 1.0);
}

TEST_F(TrabalhosLoteTeste, ParadoDeixaOTrabalhoParaOutraExecucao) {
    servico_.roteirizar({{RODANDO, lote_concluido({{"e|1", "NOME|||Ana"}})}});
    DonoFalso dono;
    TrabalhosLote t = novo();
    t.atender(Fase::extracao, dono);
    t.submeter(Fase::extracao, {"e|1"});
    // Stopped once the first reading is made.
    EXPECT_FALSE(aguardar_todos(t, [this] { return servico_.leituras() > 0; }));
    EXPECT_TRUE(esperas_.empty());
    ASSERT_EQ(ler_registro(livro_.caminho()).trabalhos.size(), 1u);
    EXPECT_EQ(ler_registro(livro_.caminho()).trabalhos[0].estado, EstadoTrabalho::enviado);

    // The next run collects it without submitting again.
    DonoFalso outro;
    TrabalhosLote depois = novo();
    depois.atender(Fase::extracao, outro);
    EXPECT_TRUE(depois.contar().em_aberto());
    ASSERT_TRUE(aguardar_todos(depois));
    EXPECT_EQ(outro.guardadas, (std::map<std::string, std::string>{{"e|1", "NOME|||Ana"}}));
    EXPECT_EQ(servico_.criados().size(), 1u);
    EXPECT_EQ(depois.tokens(Fase::extracao).chamadas.load(), 0u);  // the stand-in's answer reports no usage
}

TEST_F(TrabalhosLoteTeste, TrabalhoQueNaoSeCriaEncerraOLivro) {
    servico_.recusar_criacao(true);
    DonoFalso dono;
    TrabalhosLote t = novo();
    t.atender(Fase::metadados, dono);
    t.submeter(Fase::metadados, {"m|1", "m|2"});
    EXPECT_TRUE(t.falhou());
    EXPECT_THAT(linhas_, ElementsAre("o trabalho de metadados não pôde ser criado (HTTP 400: modelo recusado): "
                                     "rode de novo mais tarde."));
    EXPECT_TRUE(t.registro().trabalhos.empty());
    // Given up: nothing more is submitted for the book.
    const auto pedidos = servidor_.pedidos().size();
    servico_.recusar_criacao(false);
    t.submeter(Fase::metadados, {"m|3"});
    EXPECT_EQ(servidor_.pedidos().size(), pedidos);
}

TEST_F(TrabalhosLoteTeste, CadaEnvioComOModeloDaFaseEONivelDeThinking) {
    servico_.roteirizar({{RODANDO}, {RODANDO}});
    DonoFalso dono;
    TrabalhosLote t = novo();
    t.atender(Fase::transcricao, dono);
    t.atender(Fase::extracao, dono);
    t.submeter(Fase::transcricao, {"t|a"});
    cliente_.conhecer_thinking("modelo-e", ai::FormaThinking::nenhuma);
    t.submeter(Fase::extracao, {"e|b"});
    ASSERT_EQ(dono.envios.size(), 2u);
    EXPECT_EQ(dono.envios[0].modelo, "modelo-t");
    EXPECT_EQ(dono.envios[0].nivel("low"), "low");
    EXPECT_EQ(dono.envios[1].modelo, "modelo-e");
    EXPECT_EQ(dono.envios[1].nivel("low"), "");  // the service refused thinking levels in this run
    EXPECT_EQ(servidor_.pedidos()[1].caminho, "/v1beta/models/modelo-e:batchGenerateContent");
    // Nothing still needed: no job.
    dono.dispensadas = {"t|c"};
    t.submeter(Fase::transcricao, {"t|c"});
    t.submeter(Fase::transcricao, {});
    EXPECT_EQ(servico_.criados().size(), 2u);
}

// A job the service never ends (or whose state never reads) is taken as
// expired PRAZO_TRABALHO_LOTE after its submission: sent again once, then
// given up to the normal call, by the clock seam.
TEST_F(TrabalhosLoteTeste, TrabalhoQueNuncaTerminaExpiraNoPrazo) {
    const std::string A = "t|1.jpg [esquerda]";
    std::atomic<base::Instante> agora{std::chrono::system_clock::from_time_t(1800000000)};
    base::definir_relogio([&] { return agora.load(); });
    // Each second the run waits, an hour goes by.
    base::definir_dormidor([&](base::Segundos s) {
        agora = agora.load() + std::chrono::duration_cast<base::Instante::duration>(s * 3600);
    });
    struct Restaurar {
        ~Restaurar() { base::definir_relogio({}); }
    } restaurar;
    for (const auto& [caso, leitura] : {std::pair{"em execução para sempre", RODANDO}, {"sempre ilegível", ILEGIVEL}}) {
        SCOPED_TRACE(caso);
        teste::PastaTemporaria livro;
        servico_.roteirizar({{leitura}, {leitura}});
        linhas_.clear();
        DonoFalso dono;
        TrabalhosLote t = novo(livro.caminho());
        t.atender(Fase::transcricao, dono);
        const base::Instante inicio = agora.load();
        t.submeter(Fase::transcricao, {A});
        EXPECT_TRUE(aguardar_todos(t));

        const RegistroLote lido = ler_registro(livro.caminho());
        ASSERT_EQ(lido.trabalhos.size(), 2u);
        EXPECT_EQ(lido.trabalhos[0].estado, EstadoTrabalho::falhou);
        EXPECT_EQ(lido.trabalhos[1].estado, EstadoTrabalho::desistido);
        // Not before its time: the second submission came past the ceiling.
        EXPECT_GE(lido.trabalhos[1].enviado_em - inicio, PRAZO_TRABALHO_LOTE);
        EXPECT_LT(lido.trabalhos[1].enviado_em - inicio, PRAZO_TRABALHO_LOTE + std::chrono::hours(60));
        EXPECT_THAT(linhas_, Contains("trabalho batches/j1 terminou expirado (sem fim 54 h depois do envio): enviado "
                                      "de novo, uma vez"))
            << log();
        EXPECT_THAT(linhas_, Contains("trabalho batches/j2 terminou expirado de novo (sem fim 54 h depois do envio): "
                                      "seus 1 pedido(s) vão pela chamada normal"))
            << log();
        EXPECT_EQ(dono.pendentes,
                  (std::map<std::string, std::string>{{A, "o trabalho do lote terminou expirado duas vezes"}}));
    }
}

// A job name in the record that cannot be the service's is refused once,
// naming the file and the field, and the book's run ends there.
TEST_F(TrabalhosLoteTeste, NomeForaDoFormatoEncerraOLivroEmVezDeConsultarParaSempre) {
    const fs::path arquivo = livro_.caminho() / ARQUIVO_LOTE_API;
    teste::gravar(arquivo, json{{"versao", 1},
                                {"trabalhos",
                                 {{{"nome", "batches/../../v1beta/files/arq1"},
                                   {"fase", "transcricao"},
                                   {"estado", "enviado"},
                                   {"chaves", {"t|a"}}}}},
                                {"ordem", json::array()},
                                {"paginas", json::object()},
                                {"extracao", json::object()}}
                               .dump());
    TrabalhosLote t = novo();
    EXPECT_TRUE(t.falhou());
    int rondas = 0;
    EXPECT_TRUE(aguardar_todos(t, [&] { return ++rondas > 20; }));
    EXPECT_TRUE(servidor_.pedidos().empty());
    EXPECT_THAT(linhas_, ElementsAre(HasSubstr(arquivo.string() + " ilegível (trabalhos[0].nome "
                                                                  "'batches/../../v1beta/files/arq1' fora do formato "
                                                                  "do serviço)")));
}

TEST_F(TrabalhosLoteTeste, RegistroIlegivelEncerraOLivroSemTocarNele) {
    teste::gravar(livro_.caminho() / ARQUIVO_LOTE_API, "{não é json");
    TrabalhosLote t = novo();
    EXPECT_TRUE(t.falhou());
    ASSERT_EQ(linhas_.size(), 1u);
    EXPECT_THAT(linhas_[0], HasSubstr("lote_api.json ilegível"));
    DonoFalso dono;
    t.atender(Fase::transcricao, dono);
    t.submeter(Fase::transcricao, {"t|a"});
    EXPECT_TRUE(servidor_.pedidos().empty());
    EXPECT_EQ(teste::ler(livro_.caminho() / ARQUIVO_LOTE_API), "{não é json");
}

}  // namespace
}  // namespace certidoes::lote
