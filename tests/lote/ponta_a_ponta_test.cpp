// End to end: certidoes-lote against the simulador on the sample book.

#include "amostra.h"
#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"
#include "base/indice_certidoes.h"
#include "base/texto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace certidoes {
namespace {

using teste::Processo;
using testing::HasSubstr;

// The simulator with the sample scenario (optionally changed).
class Simulador : public teste::SimuladorProcesso {
  public:
    explicit Simulador(const std::function<void(nlohmann::json&)>& ajustar = {}, const std::string& registro = "")
        : SimuladorProcesso(SIMULADOR, cenario(ajustar), registro) {}

  private:
    static nlohmann::json cenario(const std::function<void(nlohmann::json&)>& ajustar) {
        nlohmann::json c = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
        if (ajustar) ajustar(c);
        return c;
    }
};

// The sample book is generated once per test binary; every test runs the batch
// runner from a program folder of its own, inside its own working folder, on
// its own copy of the book.
class PontaAPonta : public teste::ComAmostra {
  protected:
    void SetUp() override { std::filesystem::copy(*comum_ / "livro", livro()); }

    std::filesystem::path livro() const { return pasta_ / "livro"; }

    std::unique_ptr<Processo> lote(const Simulador& sim, const std::string& modelo = "gemini-demo-transcricao") {
        return std::make_unique<Processo>(std::vector<std::string>{lote_, "--tipo", "casamento", "--pasta",
                                                                   livro().string(), "--folha", "0V", "--etapa", "1"},
                                          std::map<std::string, std::string>{{"GEMINI_API_BASE", sim.base()},
                                                                             {"GEMINI_API_KEY", "chave-de-teste"},
                                                                             {"T_GEMINI_MODEL", modelo},
                                                                             {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                                                                             {"GEMINI_ESPERA_ESCALA", "0"}},
                                          pasta_.caminho().string());
    }
    std::filesystem::path caminho_do_log() const {
        for (const auto& n : teste::nomes_em(livro()))
            if (n.starts_with("transcricao_log_")) return livro() / n;
        return {};
    }
    std::string log_da_execucao() const { return teste::ler(caminho_do_log()); }
    // Whether the simulator has received a model call within 20 s: it writes
    // each one to `registro` as it arrives.
    static bool pedido_recebido(const std::filesystem::path& registro) {
        for (int i = 0; i < 2000 && !std::filesystem::exists(registro); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(registro);
    }

    teste::PastaTemporaria pasta_;
};

const std::vector<std::string> REGISTROS = {"certidao_3225.txt", "certidao_3226.txt", "certidao_3227.txt",
                                            "certidao_3228.txt", "certidao_3229.txt", "certidao_3230.txt",
                                            "certidao_3231.txt"};

TEST_F(PontaAPonta, LivroDeAmostraViraArquivosDeCertidao) {
    Simulador sim;
    auto p = lote(sim);
    ASSERT_EQ(p->esperar(), 0) << p->saida() << p->erros();

    EXPECT_EQ(teste::nomes_em(livro() / "arquivos"), REGISTROS);
    EXPECT_EQ(teste::nomes_em(livro() / "arquivos_N"), std::vector<std::string>{"certidao_N.txt"});
    EXPECT_THAT(
        teste::ler(livro() / "arquivos" / "certidao_3227.txt"),
        testing::StartsWith("<<<MATRICULA 3227>>>\n<<<FOLHA 1V>>>\n<<<LIVRO 31>>>\nAos cinco dias do mês de abril"));
    EXPECT_THAT(teste::ler(livro() / "arquivos" / "certidao_3229.txt"), testing::StartsWith("<<<MATRICULA 3229>>>\n"));
    // Eight pages, the manifest, the index and the texts stage 1 wrote.
    EXPECT_EQ(teste::nomes_em(livro() / "paginas_brutas").size(), 11u);
    // The index: each record file with the pages its text came from (3229 under its corrected name), and the
    // hash of what stage 1 wrote, which is what each file holds, and that text kept beside it.
    const base::IndiceCertidoes indice(livro());
    std::map<std::string, std::vector<std::string>> paginas;
    for (const std::string& n : indice.nomes()) {
        paginas[n] = indice.entrada(n)->paginas;
        const auto arquivo = base::localizar_certidao(livro() / "arquivos", n);
        ASSERT_TRUE(arquivo) << n;
        EXPECT_FALSE(indice.editada(n, teste::ler(*arquivo))) << n;
        EXPECT_EQ(indice.texto_etapa1(n), teste::ler(*arquivo)) << n;
    }
    using P = std::vector<std::string>;
    EXPECT_EQ(paginas, (std::map<std::string, P>{{"certidao_3225.txt", P{"1.jpg [direita]"}},
                                                 {"certidao_3226.txt", P{"1.jpg [direita]", "1V.jpg [esquerda]"}},
                                                 {"certidao_3227.txt", P{"1V.jpg [esquerda]"}},
                                                 {"certidao_3228.txt", P{"2.jpg [direita]"}},
                                                 {"certidao_3229.txt", P{"2.jpg [direita]"}},
                                                 {"certidao_3230.txt", P{"2V.jpg [esquerda]"}},
                                                 {"certidao_3231.txt", P{"3V.jpg [esquerda]"}},
                                                 {"certidao_N.txt", P{"3.jpg [direita]"}}}));

    const std::string log = log_da_execucao();
    EXPECT_THAT(log,
                HasSubstr("PAR — 2.jpg + 2a.jpg: fotos complementares do mesmo livro aberto → páginas 1V.jpg e 2.jpg, "
                          "2 foto(s) por página"));
    EXPECT_THAT(log, HasSubstr("matrícula parcial '322?' em 1V.jpg [esquerda]:3; sequência após 3226 → INFERIDA 3227"));
    EXPECT_THAT(log, HasSubstr("SEGMENTAÇÃO — livro 31 em 0V.jpg [esquerda]:9"));
    EXPECT_THAT(log, HasSubstr("páginas 1.jpg [direita], 1V.jpg [esquerda]"));
    EXPECT_THAT(log, HasSubstr("CERTIDÃO COM PROBLEMA — certidao_N.txt movido de arquivos/ para arquivos_N/"));
    EXPECT_THAT(log, HasSubstr("CORREÇÃO PELA SEQUÊNCIA — matrícula lida 3292 → 3229"));
    EXPECT_THAT(log, HasSubstr("Certidões gravadas  : 8"));
    EXPECT_THAT(log, HasSubstr("] ETAPA 1 CONCLUÍDA."));

    const std::string saida = p->saida();
    EXPECT_THAT(saida, testing::StartsWith(std::string(60, '=') + "\nETAPA 1 — Transcricao JPG/TIF -> TXT\n"));
    EXPECT_THAT(saida, HasSubstr("Etapa 1 concluida: 8 TXT em " + (livro() / "arquivos").string()));
    EXPECT_THAT(saida, HasSubstr("TXT gerados : 8\n\nTXT : " + (livro() / "arquivos").string() +
                                 "\nLOG : " + caminho_do_log().string() + "\n\nTokens (Etapa 1)   : entrada 15000 | "));
    // Stage 1 alone: its own tokens only.
    EXPECT_THAT(saida, testing::EndsWith(" (15 resposta(s))\n"));
    EXPECT_THAT(saida, testing::Not(HasSubstr("Tokens (Etapa 2)")));
    EXPECT_THAT(p->erros(), HasSubstr("[100%] 8 certidão(ões) gravada(s)"));
    EXPECT_THAT(p->erros(), HasSubstr("INFO  3.jpg [esquerda]: foto pequena — ampliada para 1200px (fallback)"));
}

TEST_F(PontaAPonta, FalhasTransitoriasSaoRepetidas) {
    Simulador sim([](nlohmann::json& c) {
        c["semente"] = 3;
        c["falhas"] = {{{"tipo", "status"}, {"status", 503}, {"taxa", 0.08}},
                       {{"tipo", "queda"}, {"taxa", 0.04}},
                       {{"tipo", "malformado"}, {"taxa", 0.03}}};
    });
    auto p = lote(sim);
    ASSERT_EQ(p->esperar(), 0) << p->saida() << p->erros();
    EXPECT_EQ(teste::nomes_em(livro() / "arquivos"), REGISTROS);
}

TEST_F(PontaAPonta, CtrlCParaATranscricao) {
    // The signal comes while a call is in flight, so the stop is one of the transcription.
    const teste::PastaTemporaria pasta;
    const auto registro = pasta / "pedidos.txt";
    Simulador sim([](nlohmann::json& c) { c["atraso_ms"] = 1500; }, registro.string());
    auto p = lote(sim);
    ASSERT_TRUE(pedido_recebido(registro));
    p->sinal(SIGINT);
    EXPECT_EQ(p->esperar(), 2) << p->saida() << p->erros();
    const std::string saida = p->saida();
    EXPECT_THAT(saida, HasSubstr(">> Solicitado parar...\n"));
    EXPECT_THAT(
        saida,
        HasSubstr("  [ATENCAO T1] Interrompido durante a transcrição.\nEtapa 1 interrompida: nenhum TXT gravado.\n"));
    EXPECT_THAT(saida, HasSubstr(">> Execucao interrompida pelo usuario.\n"));
    EXPECT_THAT(saida, HasSubstr("[Interrompido]\nExecucao parada pelo usuario.\n\nOK (CSV)  : 0\nErros     : 0\n\n"
                                 "CSV : (nao gerado)\nLOG : (nao gerado)\n"));
    EXPECT_FALSE(std::filesystem::exists(livro() / "arquivos"));
    EXPECT_THAT(log_da_execucao(), HasSubstr("TRANSCRIÇÃO — interrompida pelo usuário."));
}

// The run's page spool in the system's temporary folder, while it exists.
std::vector<std::filesystem::path> spools_de(int pid) {
    std::vector<std::filesystem::path> r;
    const std::string prefixo = "certidoes-paginas-" + std::to_string(pid) + "-";
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().starts_with(prefixo)) r.push_back(e.path());
    return r;
}

TEST_F(PontaAPonta, SigtermPedeParadaESegundoSinalSaiSemDeixarSpool) {
    // Calls are still in flight when the second signal comes: the first
    // signal waits for the simulator to have received one (a stop before any
    // call began would end the run at once, with nothing to cut short).
    const teste::PastaTemporaria pasta;
    const auto registro = pasta / "pedidos.txt";
    Simulador sim([](nlohmann::json& c) { c["atraso_ms"] = 15000; }, registro.string());
    auto p = lote(sim);
    ASSERT_TRUE(p->aguardar_saida("ETAPA 1 — Transcricao JPG/TIF -> TXT", std::chrono::seconds(20)));
    ASSERT_TRUE(pedido_recebido(registro));
    ASSERT_FALSE(spools_de(p->pid()).empty());
    p->sinal(SIGTERM);
    ASSERT_TRUE(p->aguardar_saida(">> Solicitado parar...", std::chrono::seconds(5)));
    p->sinal(SIGINT);  // a second signal ends at once, calls in flight or not
    EXPECT_EQ(p->esperar(), 128 + SIGINT) << p->saida() << p->erros();
    EXPECT_TRUE(spools_de(p->pid()).empty());
    EXPECT_FALSE(std::filesystem::exists(livro() / "arquivos"));
}

// The model is asked for at the start: nothing is sent for a model the
// service does not offer, and the ending names the field to correct.
TEST_F(PontaAPonta, ModeloDesconhecidoFalhaComADica) {
    const std::filesystem::path registro = pasta_ / "pedidos.txt";
    Simulador sim({}, registro.string());
    auto p = lote(sim, "modelo-que-nao-existe");
    EXPECT_EQ(p->esperar(), 1);
    const std::string saida = p->saida();
    EXPECT_THAT(saida, HasSubstr("  [ATENCAO T1] Erro ao inicializar Gemini: O modelo de IA da Etapa 1 "
                                 "(modelo-que-nao-existe) não existe no serviço"));
    EXPECT_THAT(saida, HasSubstr("[Erro]\nO modelo de IA da Etapa 1 (modelo-que-nao-existe) não existe no serviço ou "
                                 "não está liberado para esta chave: corrija em Configurações → Modelo da Etapa 1.\n"));
    EXPECT_THAT(saida, HasSubstr("Situação: HTTP 404 (verificação do modelo)\nMensagem do serviço: "
                                 "models/modelo-que-nao-existe is not found"));
    EXPECT_FALSE(std::filesystem::exists(registro));  // no model call
    EXPECT_FALSE(std::filesystem::exists(livro() / "arquivos"));
}

}  // namespace
}  // namespace certidoes
