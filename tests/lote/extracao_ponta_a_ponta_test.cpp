// End to end, both stages: certidoes-lote against the simulador on the sample
// book; the CSV files it leaves, a second run, a stop, faults and kills.

#include "amostra.h"
#include "apoio/apoio.h"
#include "apoio/leitor_xlsx.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"
#include "base/csv.h"
#include "base/texto.h"
#include "extraction/csv_arquivos_n.h"
#include "extraction/extracao_certidao.h"
#include "extraction/grupos.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

namespace certidoes {
namespace {

using teste::Processo;
using testing::HasSubstr;
namespace fs = std::filesystem;

// The UTF-8 byte order mark that each CSV must begin with.
const std::string BOM = "\xEF\xBB\xBF";

// The sample book is generated once per test binary; every test runs the batch
// runner from a program folder of its own on its own copy of the book.
class Extracao : public teste::ComAmostra {
  protected:
    // The runner writes its folders and CSVs into the book, so a shared copy would let one test
    // see the output of another.
    void SetUp() override { fs::copy(*comum_ / "livro", livro()); }

    fs::path livro() const { return pasta_ / "livro"; }
    // The simulador's list of requests. It lies beside the book and not in it, so it never shows
    // up among the book's files.
    fs::path registro() const { return pasta_ / "pedidos.txt"; }

    // Starts a simulador on the demo scenario. `ajustar` may change the scenario first, for
    // instance to add a delay or faults; left empty, the scenario runs as it is.
    std::unique_ptr<teste::SimuladorProcesso> simulador(const std::function<void(nlohmann::json&)>& ajustar = {}) {
        nlohmann::json c = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
        if (ajustar) ajustar(c);
        return std::make_unique<teste::SimuladorProcesso>(SIMULADOR, c, registro().string());
    }
    // Starts the batch runner and returns at once, so a test can wait for a line of output and
    // send a signal. The environment points it at the given simulador, which must stay alive until
    // the runner ends. `etapa` is "todas" for both stages or "2" for the extraction alone.
    std::unique_ptr<Processo> lote(const teste::SimuladorProcesso& sim, const std::string& etapa = "todas") {
        return std::make_unique<Processo>(
            std::vector<std::string>{lote_, "--tipo", "casamento", "--pasta", livro().string(), "--folha", "0V",
                                     "--etapa", etapa},
            std::map<std::string, std::string>{{"GEMINI_API_BASE", sim.base()},
                                               {"GEMINI_API_KEY", "chave-de-teste"},
                                               {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                                               {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                                               {"GEMINI_ESPERA_ESCALA", "0"}},
            pasta_.caminho().string());
    }
    // The stage-2 CSVs of the folder, oldest name first.
    std::vector<fs::path> csvs() const {
        std::vector<fs::path> r;
        for (const auto& n : teste::nomes_em(livro()))
            if (n.starts_with("certidoes_casamento_") && n.ends_with(".csv")) r.push_back(livro() / n);
        return r;
    }
    fs::path csv_n() const { return livro() / "arquivos_N" / std::string(extraction::CSV_ARQUIVOS_N); }
    // The text requests the simulador has received, without their six-character "texto" and tab
    // prefix. No file means no request yet, so a test can delete the file to start counting
    // afresh.
    std::vector<std::string> pedidos_de_texto() const {
        std::vector<std::string> r;
        if (!fs::exists(registro())) return r;
        for (const auto& l : base::dividir_linhas(teste::ler(registro())))
            if (l.starts_with("texto\t")) r.push_back(l.substr(6));
        return r;
    }

    teste::PastaTemporaria pasta_;
};

// The twelve columns of the stage-2 CSV. The problem-record CSV starts with the same ones and adds
// two of its own.
const std::string CABECALHO =
    "Arquivo;Data_Registro;Livro;Folha;Termo;Nome_Noivo_Solteiro;Novo_Nome_Noivo;Sexo_Noivo;Nome_Noiva_Solteira;"
    "Novo_Nome_Noiva;Sexo_Noiva;Data_Casamento";

// The answers of demo/cenario.json after normalisation and precedence: dates
// written out or year first become DD/MM/AAAA, continuation lines join, the
// new names copy the single ones, the record-number and book markers win over
// the model, 3228 (no groom's name) goes to arquivos_N and 3230 is an error row.
const std::string CSV_DO_LIVRO =
    BOM + CABECALHO +
    "\r\n"
    "certidao_3225.txt;22/03/1934;31;1;3225;José Ferreira da Silva;José Ferreira da Silva;M;Ana Maria de Oliveira;"
    "Ana Maria de Oliveira Silva;F;22/03/1934\r\n"
    "certidao_3226.txt;29/03/1934;31;1;3226;Manoel Rodrigues Lima;Manoel Rodrigues Lima;M;Luzia Aparecida dos "
    "Santos;Luzia Aparecida dos Santos;F;29/03/1934\r\n"
    "certidao_3227.txt;05/04/1934;31;;3227;Sebastião Moreira;Sebastião Moreira;M;Conceição Aparecida Ribeiro;"
    "Conceição Aparecida Ribeiro;F;05/04/1934\r\n"
    "certidao_3229.txt;14/04/1934;31;2;3229;Antonio Carlos Mendes;Antonio Carlos Mendes;M;Joanna Baptista Ferreira;"
    "Joanna Baptista Ferreira;F;14/04/1934\r\n"
    "certidao_3230.txt;;;;;;;;;;;\r\n"
    "certidao_3231.txt;27/04/1934;31;3V;3231;Olavo Bastos;Olavo Bastos;M;Cecília Prado;Cecília Prado;F;27/04/1894\r\n";

// The rows of the records set apart. Campos_Faltando names the empty columns that put them here:
// certidao_N.txt has no record number and no groom's names, 3228 lacks only the names. A missing
// page number alone is not enough, as 3227 stays in the main CSV with an empty Folha.
const std::string CSV_N_DO_LIVRO =
    BOM + CABECALHO +
    ";Campos_Faltando;Observacoes\r\n"
    "certidao_N.txt;20/04/1934;31;3;;;;M;Rosa;Rosa;F;20/04/1934;Termo, Nome_Noivo_Solteiro, Novo_Nome_Noivo;\r\n"
    "certidao_3228_N.txt;12/04/1934;31;2;3228;;;M;Maria José Carvalho;Maria José Carvalho;F;12/04/1934;"
    "Nome_Noivo_Solteiro, Novo_Nome_Noivo;\r\n";

TEST_F(Extracao, AsDuasEtapasNoLivroDeAmostra) {
    auto sim = simulador();
    auto p = lote(*sim);
    ASSERT_EQ(p->esperar(), 0) << p->saida() << p->erros();
    const auto gravados = csvs();
    ASSERT_EQ(gravados.size(), 1u);
    EXPECT_EQ(teste::ler(gravados[0]), CSV_DO_LIVRO);
    EXPECT_EQ(teste::ler(csv_n()), CSV_N_DO_LIVRO);
    EXPECT_EQ(teste::nomes_em(livro() / "arquivos_N"),
              (std::vector<std::string>{"certidao_3228_N.txt", "certidao_N.txt", "certidoes_faltando_dados.csv"}));
    EXPECT_EQ(pedidos_de_texto().size(), 9u);  // seven records, then the two set apart

    const std::string saida = p->saida();
    EXPECT_THAT(saida, HasSubstr("ETAPA 2 — Extracao TXT -> CSV  (8 arquivo(s))\n"));
    EXPECT_THAT(saida, HasSubstr("EXTRAÇÃO — certidao_3228.txt → SEM NOME DO NOIVO: fora do CSV; TXT movido para "
                                 "arquivos_N/ ["));
    // The counts are the files': five rows with values and the error row; the
    // two records in arquivos_N (one set apart by each stage) on a line of their own.
    EXPECT_THAT(saida, HasSubstr("\n[Processamento Concluido]\nOK (CSV)  : 5\nErros     : 1\nSeparadas para "
                                 "conferência: 2\n\nCSV : " +
                                 gravados[0].string() + "\nLOG : "));
    // 3230's record file is the CSV's error row: an extraction error of that file, not a missing number.
    EXPECT_THAT(saida, HasSubstr("AUDITORIA — 1 termo(s) justificado(s) por arquivos_N, 0 ausente(s) sem "
                                 "justificativa.\nAUDITORIA — TERMO 3230: erro de extração em certidao_3230.txt; "
                                 "reextraia.\n"));
    EXPECT_THAT(saida, HasSubstr("  TERMO 3230 — erro de extração em certidao_3230.txt, reextraia\n"));
    EXPECT_THAT(saida, testing::Not(HasSubstr("— AUSENTE")));
    // The spreadsheet beside the CSV, its path in the ending.
    const fs::path planilha = fs::path(gravados[0]).replace_extension(".xlsx");
    EXPECT_THAT(saida, HasSubstr("\nPLANILHA — " + planilha.string() + "\nAUDITORIA — "));
    const teste::Xlsx x = teste::ler_xlsx(planilha);
    EXPECT_THAT(x.nomes(), testing::ElementsAre("Certidões", "Pendências", "Auditoria"));
    EXPECT_EQ(x.aba("Certidões").texto("A6"), "certidao_3230.txt");
    EXPECT_EQ(x.aba("Certidões").texto("M6"), "erro de extração: a resposta da IA não trouxe os campos");
    EXPECT_EQ(x.aba("Certidões").texto("L7"), "27/04/1894");
    EXPECT_EQ(x.aba("Pendências").ultima_linha(), 3);
    EXPECT_THAT(saida, HasSubstr("    Arquivo : arquivos_N/certidao_3228_N.txt\n"));
    EXPECT_THAT(saida, HasSubstr(std::string(60, '=') + "\n\nTokens (Etapa 1)   : "));
    EXPECT_THAT(p->erros(), HasSubstr("[100%] OK:5 Erro:1 [extração] "));
    EXPECT_THAT(p->erros(), testing::ContainsRegex("\\[100%\\] OK:5 Erro:1 \\[extração\\] [^\\n]* \\(7/7\\) · "));
    // The pages' percentage beside their count; no time left while the records set apart are extracted.
    EXPECT_THAT(p->erros(), HasSubstr("[ 50%] [transcrição] "));
    EXPECT_THAT(p->erros(), testing::ContainsRegex("\\[ 50%\\] \\[transcrição\\] [^\\n]* \\(4/8\\) · "));
    EXPECT_THAT(p->erros(), HasSubstr("\n[100%] OK:5 Erro:1 [arquivos_N] extraindo 2 certidão(ões) separada(s) para "
                                      "conferência\n"));

    // A second run of stage 2 over the same folder: a CSV of its own, the
    // first one untouched, and no model call for the unchanged problem records.
    fs::remove(registro());
    auto segunda = lote(*sim, "2");
    ASSERT_EQ(segunda->esperar(), 0) << segunda->saida() << segunda->erros();
    const auto agora = csvs();
    ASSERT_EQ(agora.size(), 2u);
    EXPECT_EQ(teste::ler(agora[0]), CSV_DO_LIVRO);
    EXPECT_EQ(teste::ler(agora[1]), CSV_DO_LIVRO);
    EXPECT_TRUE(fs::exists(fs::path(agora[1]).replace_extension(".xlsx")));
    EXPECT_EQ(teste::ler(csv_n()), CSV_N_DO_LIVRO);
    const auto pedidos = pedidos_de_texto();
    EXPECT_EQ(pedidos.size(), 6u) << testing::PrintToString(pedidos);
    EXPECT_THAT(pedidos, testing::Not(testing::Contains("Nogueira")));
    EXPECT_THAT(pedidos, testing::Not(testing::Contains("Luiz de Paula Souza")));
    EXPECT_THAT(segunda->saida(),
                testing::StartsWith(std::string(60, '=') + "\nETAPA 2 — Extracao TXT -> CSV  (6 arquivo(s))\n"));
    EXPECT_THAT(segunda->saida(), HasSubstr("arquivos_N — 2 certidão(ões) em arquivos_N/"
                                            "certidoes_faltando_dados.csv\n"));
    EXPECT_THAT(segunda->saida(), testing::Not(HasSubstr("arquivos_N — extraindo")));
    EXPECT_THAT(segunda->saida(), HasSubstr("\nTokens (Etapa 2)   : "));
    EXPECT_THAT(segunda->saida(), testing::Not(HasSubstr("Tokens (Etapa 1)")));  // stage 2 alone
}

// An interruption during stage 2 must still leave a CSV with the records finished so far.
TEST_F(Extracao, ParadaNaEtapa2GravaOQueFoiExtraido) {
    // The delay on each answer leaves time for the signal to arrive while records are still
    // waiting.
    auto sim = simulador([](nlohmann::json& c) { c["atraso_ms"] = 400; });
    auto p = lote(*sim);
    // Waits for the first record's result, so there is at least one row to save when the stop
    // comes.
    ASSERT_TRUE(p->aguardar_saida("EXTRAÇÃO — certidao_", std::chrono::seconds(60)));
    p->sinal(SIGINT);
    // Exit code 2 tells an interrupted run from a finished one (0) and from one that had nothing
    // to read (1).
    EXPECT_EQ(p->esperar(), 2) << p->saida() << p->erros();
    const std::string saida = p->saida();
    EXPECT_THAT(saida, HasSubstr("EXTRAÇÃO — interrompida pelo usuário.\n"));
    EXPECT_THAT(saida, HasSubstr("\n[Interrompido na Etapa 2]\nInterrompido na Etapa 2 — "));
    const auto gravados = csvs();
    ASSERT_EQ(gravados.size(), 1u);
    // The rows taken before the stop: one per OK or ERRO event line.
    std::size_t linhas_de_resultado = 0;
    // The pattern leaves out the line of 3228, which ends in neither OK nor ERRO and gives no CSV
    // row.
    for (const auto& l : base::dividir_linhas(saida))
        if (std::regex_search(l, std::regex("^EXTRAÇÃO — .* → (OK|ERRO) "))) ++linhas_de_resultado;
    const auto tabela = base::ler_csv(gravados[0]);
    EXPECT_GE(linhas_de_resultado, 1u);
    // Fewer than the seven records, which proves that the stop came before the end and not after
    // it.
    EXPECT_LT(linhas_de_resultado, 7u);
    EXPECT_EQ(tabela.linhas.size(), linhas_de_resultado);
    EXPECT_FALSE(fs::exists(csv_n()));  // the problem-record CSV is not touched
    EXPECT_THAT(saida, testing::Not(HasSubstr("arquivos_N — ")));
}

TEST_F(Extracao, Etapa2SemTxtParaLerNaoTerminaComoSucesso) {
    auto sim = simulador();
    // Stage 2 reads the transcriptions in the "arquivos" folder, which does not exist until stage
    // 1 has run.
    auto p = lote(*sim, "2");  // the sample book holds photos only
    EXPECT_EQ(p->esperar(), 1) << p->saida() << p->erros();
    EXPECT_THAT(p->saida(), HasSubstr("Pasta 'arquivos' não encontrada em: " + livro().string()));
    // The ending still has its CSV line, with an empty path because no CSV was written.
    EXPECT_THAT(p->saida(), HasSubstr("\nCSV : \n"));
    EXPECT_TRUE(csvs().empty());
    EXPECT_TRUE(pedidos_de_texto().empty());
}

// Every record file ends as a CSV row (extracted or error) or a problem row.
void conferir_sem_perdas(const fs::path& livro) {
    // Takes the first stage-2 output by name; the test that calls this starts each run from a
    // fresh copy of the book, so there are no older ones.
    const auto tabela = base::ler_csv([&] {
        for (const auto& n : teste::nomes_em(livro))
            if (n.starts_with("certidoes_casamento_")) return livro / n;
        return fs::path();
    }());
    std::set<std::string> linhas;
    for (const auto& l : tabela.linhas)
        linhas.insert(l.at("Arquivo"));
    std::size_t esperadas = 0;
    // Several files may belong to one record, so they are grouped first and the row is looked up
    // under the name shown for the whole group.
    for (const auto& g : extraction::agrupar_txt_por_certidao(extraction::listar_txt(livro / "arquivos"))) {
        std::vector<fs::path> caminhos;
        for (const auto& a : g.arquivos)
            caminhos.push_back(livro / "arquivos" / a);
        EXPECT_TRUE(linhas.contains(extraction::nome_exibicao(caminhos))) << g.base;
        ++esperadas;
    }
    // Every group was found above, so equal counts also mean that no row names a record without
    // files.
    EXPECT_EQ(linhas.size(), esperadas);
    // Without this folder no record was set apart, and there is nothing more to compare.
    if (!fs::exists(livro / "arquivos_N")) return;
    std::vector<std::string> agrupamento;
    // Names in this folder are first turned into their grouping form, so that files of one record
    // fall into one group and the groups can be counted against the rows.
    for (const auto& n : extraction::listar_txt(livro / "arquivos_N"))
        agrupamento.push_back(extraction::nome_de_agrupamento(n));
    const auto problemas = base::ler_csv(livro / "arquivos_N" / std::string(extraction::CSV_ARQUIVOS_N));
    EXPECT_EQ(problemas.linhas.size(), extraction::agrupar_txt_por_certidao(agrupamento).size());
}

// Temporary faults must be retried or end as an error row, without losing a record or failing the
// run.
TEST_F(Extracao, FalhasDe20PorCentoNasDuasEtapasNaoPerdemCertidao) {
    // The seed goes into the simulador's scenario, and the trace names it, so a failing case can
    // be run again.
    for (unsigned semente : {1u, 2u, 3u}) {
        SCOPED_TRACE(semente);
        auto sim = simulador([&](nlohmann::json& c) {
            c["semente"] = semente;
            // The three rates add up to the 20 percent: 0.1 for status 503, 0.05 for dropped
            // connections and 0.05 for malformed answers.
            c["falhas"] = {{{"tipo", "status"}, {"status", 503}, {"taxa", 0.1}},
                           {{"tipo", "queda"}, {"taxa", 0.05}},
                           {{"tipo", "malformado"}, {"taxa", 0.05}}};
        });
        auto p = lote(*sim);
        ASSERT_EQ(p->esperar(), 0) << p->saida() << p->erros();
        EXPECT_THAT(p->saida(), HasSubstr("\n[Processamento Concluido]\n"));
        conferir_sem_perdas(livro());
        // The next seed starts from the bare book; otherwise the transcriptions and CSVs of this
        // one would still be there.
        fs::remove_all(livro());
        fs::copy(*comum_ / "livro", livro());
    }
}

// Every CSV of the folder is whole: a BOM, CR LF after every row, as many
// cells as the header in every row.
void conferir_csvs_inteiros(const fs::path& livro) {
    std::vector<fs::path> arquivos;
    // The problem-record folder may not exist yet when a run is killed early.
    for (const fs::path& pasta : {livro, livro / "arquivos_N"})
        if (fs::exists(pasta))
            for (const auto& n : teste::nomes_em(pasta))
                if (n.ends_with(".csv")) arquivos.push_back(pasta / n);
    for (const fs::path& a : arquivos) {
        SCOPED_TRACE(a.string());
        // The raw bytes are checked as well as the parsed table: a file cut in the middle of a row
        // would not end in CR LF.
        const std::string bytes = teste::ler(a);
        EXPECT_TRUE(bytes.starts_with(BOM));
        EXPECT_TRUE(bytes.ends_with("\r\n"));
        const auto tabela = base::ler_csv(a);
        EXPECT_FALSE(tabela.cabecalho.empty());
        for (const auto& l : tabela.linhas)
            EXPECT_EQ(l.size(), tabela.cabecalho.size());
    }
}

// SIGKILL cannot be caught, so the runner gets no chance to tidy up. Whatever is on disk at that
// moment must already be whole, and a later run must be able to finish from it.
TEST_F(Extracao, Kill9DuranteAEtapa2DeixaCsvsInteirosEONovoLoteTermina) {
    auto sim = simulador([](nlohmann::json& c) { c["atraso_ms"] = 150; });
    // The moments go from the start of the extraction, through its records and the problem
    // records, to the finished CSV. The book is not reset in between, so each run starts from what
    // the last kill left.
    for (const std::string momento :
         {"EXTRAÇÃO — iniciando", "[2/7]", "[5/7]", "arquivos_N — extraindo", "CSV — 6 linha(s)"}) {
        SCOPED_TRACE(momento);
        auto p = lote(*sim);
        ASSERT_TRUE(p->aguardar_saida(momento, std::chrono::seconds(60))) << p->saida();
        p->sinal(SIGKILL);
        // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
        EXPECT_EQ(p->esperar(), 128 + SIGKILL);
        conferir_csvs_inteiros(livro());
    }
    // Stage 2 alone is enough, because the killed runs had already reached the extraction and left
    // their transcriptions.
    auto p = lote(*sim, "2");
    ASSERT_EQ(p->esperar(), 0) << p->saida() << p->erros();
    EXPECT_THAT(p->saida(), HasSubstr("\n[Processamento Concluido]\n"));
    conferir_csvs_inteiros(livro());
    for (const fs::path& pasta : {livro(), livro() / "arquivos", livro() / "arquivos_N"})
        for (const auto& n : teste::nomes_em(pasta))
            EXPECT_FALSE(n.ends_with(".tmp")) << n;  // left by the kills, removed by the run
    // After five kills the problem records come out exactly as in a run that was never disturbed.
    EXPECT_EQ(teste::ler(csv_n()), CSV_N_DO_LIVRO);
}

}  // namespace
}  // namespace certidoes
