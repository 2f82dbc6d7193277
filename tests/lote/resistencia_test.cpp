// Both stages under injected API faults. Stage 1: on a generated book, every
// page ends as a record file, a problem record, or a failure named in the
// run's messages. Stage 2: on a folder of 60 records (some in two parts, some
// without the groom's name, some already set apart), every record ends as an
// extracted row, an error row named in the run's messages, or a record set
// apart with its row in the problem-record CSV; every CSV stays whole.

#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"
#include "base/csv.h"
#include "base/texto.h"
#include "extraction/csv_arquivos_n.h"
#include "extraction/grupos.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include <filesystem>
#include <map>
#include <set>

namespace certidoes {
namespace {

using vips::VImage;

constexpr int FOTOS = 24;
constexpr int LARGURA = 2400;  // wide enough not to be enlarged: the pages keep their sizes

// A book of FOTOS photos, each page opening record 1000 + its position; the
// simulator tells the pages apart by the size of the image it receives.
class Resistencia : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(VIPS_INIT("resistencia_test"), 0);
        programa_ = new teste::PastaTemporaria;
        lote_ = teste::programa_isolado(LOTE, (*programa_ / "programa").string());
    }
    static void TearDownTestSuite() {
        delete programa_;
        programa_ = nullptr;
    }

    void SetUp() override {
        std::filesystem::create_directories(livro());
        const int meio = LARGURA / 2, lombada = 4 * LARGURA / 100;
        for (int k = 0; k < FOTOS; ++k) {
            const int altura = 1000 + k;
            VImage foto =
                (VImage::black(LARGURA, altura, VImage::option()->set("bands", 3)) + 150 + k).cast(VIPS_FORMAT_UCHAR);
            foto.write_to_file((livro() / fmt::format("{}.jpg", k + 1)).c_str());
            pagina(fmt::format("{}x{}", meio, altura), 2 * k);
            pagina(fmt::format("{}x{}", LARGURA - meio + lombada, altura), 2 * k + 1);
        }
    }

    void pagina(const std::string& tamanho, int posicao) {
        const int n = 1000 + posicao;
        cenario_["paginas"][tamanho] = {
            {"transcricao", fmt::format("<<<MATRICULA {}>>>\nAos {} dias do mês de maio de mil novecentos e trinta, "
                                        "compareceram os contrahentes fulano e fulana.",
                                        n, posicao + 1)},
            {"metadados", fmt::format("FOLHA|||\nMATRICULAS|||{}\nLIVRO|||", n)}};
    }

    std::filesystem::path livro() const { return pasta_ / "livro"; }

    // The run-log lines that mention a page (for a failure's message).
    std::string linhas_do_log_com(const std::string& id) const {
        std::string r;
        for (const auto& n : teste::nomes_em(livro()))
            if (n.starts_with("transcricao_log_"))
                for (const auto& l : base::dividir_linhas(teste::ler(livro() / n)))
                    if (l.find(id) != std::string::npos) r += l + "\n";
        return r;
    }

    // Runs stage 1 under the faults and checks that no page is lost without a word.
    void verificar(double taxa, unsigned semente) {
        SCOPED_TRACE(fmt::format("taxa {} semente {}", taxa, semente));
        cenario_["semente"] = semente;
        cenario_["falhas"] = {{{"tipo", "status"}, {"status", 503}, {"taxa", taxa / 2}},
                              {{"tipo", "queda"}, {"taxa", taxa / 4}},
                              {{"tipo", "malformado"}, {"taxa", taxa / 4}}};
        teste::SimuladorProcesso sim(SIMULADOR, cenario_);
        teste::Processo p({lote_, "--tipo", "casamento", "--pasta", livro().string(), "--folha", "1", "--etapa", "1"},
                          {{"GEMINI_API_BASE", sim.base()},
                           {"GEMINI_API_KEY", "chave-de-teste"},
                           {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                           {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                           {"GEMINI_ESPERA_ESCALA", "0"}},
                          pasta_.caminho().string());
        ASSERT_EQ(p.esperar(), 0) << p.saida() << p.erros();
        const std::string saida = p.saida();
        // A page's record is found by its text: around failed pages the sequence
        // correction may rename a record, which the run log reports.
        std::string registros;
        for (const char* pasta : {"arquivos", "arquivos_N"})
            if (std::filesystem::exists(livro() / pasta))
                for (const auto& n : teste::nomes_em(livro() / pasta))
                    registros += teste::ler(livro() / pasta / n) + "\n";
        int gravadas = 0, nomeadas = 0;
        for (int posicao = 0; posicao < 2 * FOTOS; ++posicao) {
            const std::string id = fmt::format("{}{}.jpg [{}]", 1 + posicao / 2, posicao % 2 ? "V" : "",
                                               posicao % 2 ? "direita" : "esquerda");
            const bool gravada = registros.find(fmt::format("Aos {} dias do mês", posicao + 1)) != std::string::npos;
            const bool nomeada = saida.find("[ATENCAO T1] Página " + id + " não transcrita") != std::string::npos;
            EXPECT_TRUE(gravada || nomeada) << id << "\n" << linhas_do_log_com(id);
            gravadas += gravada;
            nomeadas += nomeada;
        }
        std::cout << fmt::format("[ resistência ] taxa {:.0f}% semente {}: {} gravadas, {} falhas nomeadas\n",
                                 100 * taxa, semente, gravadas, nomeadas);
        for (const auto& n : teste::nomes_em(livro()))
            if (n.starts_with("transcri") || n == "arquivos" || n == "arquivos_N")
                std::filesystem::remove_all(livro() / n);
    }

    static inline teste::PastaTemporaria* programa_ = nullptr;
    static inline std::string lote_;
    teste::PastaTemporaria pasta_;
    nlohmann::json cenario_ = {{"modelos", {"gemini-demo-transcricao", "gemini-demo-extracao"}},
                               {"paginas", nlohmann::json::object()}};
};

TEST_F(Resistencia, NenhumaPaginaSomeSemAvisoCom20Porcento) {
    for (unsigned semente : {1u, 2u, 3u})
        verificar(0.2, semente);
}

TEST_F(Resistencia, NenhumaPaginaSomeSemAvisoCom30Porcento) {
    for (unsigned semente : {4u, 5u, 6u})
        verificar(0.3, semente);
    verificar(0.6, 7);  // where pages do fail for good, every one of them is named
}

constexpr int CERTIDOES = 60;
constexpr int PRIMEIRA = 7000;      // no leading 40 or 50, which the cursive-number correction drops
constexpr int SEPARADAS_ANTES = 4;  // already in arquivos_N when the run begins

bool sem_nome(int k) {
    return k % 10 == 9;
}
bool em_duas_partes(int k) {
    return k % 15 == 7;
}

class ResistenciaEtapa2 : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        programa_ = new teste::PastaTemporaria;
        lote_ = teste::programa_isolado(LOTE, (*programa_ / "programa").string());
    }
    static void TearDownTestSuite() {
        delete programa_;
        programa_ = nullptr;
    }

    std::filesystem::path livro() const { return pasta_ / "livro"; }

    // The book's record files, and what the model answers for each.
    void preparar() {
        namespace fs = std::filesystem;
        fs::remove_all(livro());
        fs::create_directories(livro() / "arquivos");
        fs::create_directories(livro() / "arquivos_N");
        cenario_ = {{"modelos", {"gemini-demo-transcricao", "gemini-demo-extracao"}},
                    {"extracao", nlohmann::json::array()}};
        for (int k = 0; k < CERTIDOES; ++k) {
            const int n = PRIMEIRA + k;
            teste::gravar(livro() / "arquivos" / fmt::format("certidao_{}.txt", n),
                          fmt::format("<<<MATRICULA {}>>>\n<<<FOLHA {}>>>\nREGISTRO-{} Aos {} dias do mês de maio, "
                                      "compareceram os contrahentes.",
                                      n, 1 + k / 2, n, 1 + k % 28));
            if (em_duas_partes(k))
                teste::gravar(livro() / "arquivos" / fmt::format("certidao_{}_2.txt", n),
                              fmt::format("continuação REGISTRO-{}-B do registro anterior.", n));
            std::string resposta =
                fmt::format("TERMO|||{}\nDATA_CASAMENTO|||{:02}/05/1934\nSEXO_NOIVO|||M", n, 1 + k % 28);
            if (!sem_nome(k))
                resposta += fmt::format("\nNOME_NOIVO_SOLTEIRO|||Noivo {}\nNOME_NOIVA_SOLTEIRA|||Noiva {}", n, n);
            cenario_["extracao"].push_back({{"contem", fmt::format("REGISTRO-{} ", n)}, {"resposta", resposta}});
        }
        for (int j = 0; j < SEPARADAS_ANTES; ++j) {
            teste::gravar(livro() / "arquivos_N" / fmt::format("certidao_{}_N.txt", 90 + j),
                          fmt::format("REGISTRO-N{} sem número legível na margem.", j));
            cenario_["extracao"].push_back({{"contem", fmt::format("REGISTRO-N{} ", j)},
                                            {"resposta", fmt::format("NOME_NOIVO_SOLTEIRO|||Separado {}", j)}});
        }
    }

    struct Figuras {
        int extraidas = 0, com_erro = 0, separadas = 0, falhas_injetadas = 0, pendencias = 0;
    };

    // Stage 2 alone under the faults; checks that no record is lost without a word.
    Figuras verificar(double taxa, unsigned semente) {
        namespace fs = std::filesystem;
        SCOPED_TRACE(fmt::format("taxa {} semente {}", taxa, semente));
        preparar();
        cenario_["semente"] = semente;
        cenario_["falhas"] = {{{"tipo", "status"}, {"status", 503}, {"taxa", taxa / 2}},
                              {{"tipo", "queda"}, {"taxa", taxa / 4}},
                              {{"tipo", "malformado"}, {"taxa", taxa / 4}}};
        teste::SimuladorProcesso sim(SIMULADOR, cenario_);
        teste::Processo p({lote_, "--tipo", "casamento", "--pasta", livro().string(), "--etapa", "2"},
                          {{"GEMINI_API_BASE", sim.base()},
                           {"GEMINI_API_KEY", "chave-de-teste"},
                           {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                           {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                           {"GEMINI_ESPERA_ESCALA", "0"}},
                          pasta_.caminho().string());
        Figuras f;
        EXPECT_EQ(p.esperar(), 0) << p.saida() << p.erros();
        const std::string saida = p.saida();
        EXPECT_THAT(saida, testing::HasSubstr("\n[Processamento Concluido]\n"));
        std::string log;
        for (const auto& n : teste::nomes_em(livro()))
            if (n.starts_with("certidoes_log_")) log = teste::ler(livro() / n);
        for (const std::string& l : base::dividir_linhas(p.erros()))
            f.falhas_injetadas += l.find("Transitório (texto): ") != std::string::npos ||
                                  l.find("  falha de rede: ") != std::string::npos;

        // Every CSV whole: a BOM, CR LF after every row, a cell per column.
        std::vector<fs::path> csvs;
        for (const fs::path& pasta : {livro(), livro() / "arquivos_N"})
            for (const auto& n : teste::nomes_em(pasta))
                if (n.ends_with(".csv")) csvs.push_back(pasta / n);
        EXPECT_EQ(csvs.size(), 2u);
        std::map<std::string, base::LinhaCsv> linhas;  // of the stage-2 CSV, by Arquivo
        for (const fs::path& a : csvs) {
            SCOPED_TRACE(a.string());
            const std::string bytes = teste::ler(a);
            EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF") && bytes.ends_with("\r\n"));
            const auto tabela = base::ler_csv(a);
            for (const auto& l : tabela.linhas)
                EXPECT_EQ(l.size(), tabela.cabecalho.size());
            if (a.parent_path() == livro())
                for (const auto& l : tabela.linhas)
                    linhas.emplace(l.at("Arquivo"), l);
        }

        for (int k = 0; k < CERTIDOES; ++k) {
            const int n = PRIMEIRA + k;
            const std::string base_nome = fmt::format("certidao_{}.txt", n);
            const std::string nome = em_duas_partes(k) ? base_nome + " (+1 parte(s))" : base_nome;
            SCOPED_TRACE(nome);
            const auto it = linhas.find(nome);
            if (it == linhas.end()) {
                // Set apart: only a record without the name, its files in arquivos_N.
                EXPECT_TRUE(sem_nome(k));
                EXPECT_TRUE(fs::exists(livro() / "arquivos_N" / fmt::format("certidao_{}_N.txt", n)));
                ++f.separadas;
            } else if (it->second.at("Termo").empty()) {
                // An error row: named in the run log's list of errors.
                EXPECT_THAT(log, testing::HasSubstr("\n  • " + base::para_log(nome) + " → "));
                ++f.com_erro;
            } else {
                EXPECT_EQ(it->second.at("Termo"), std::to_string(n));
                EXPECT_EQ(it->second.at("Nome_Noivo_Solteiro"), fmt::format("Noivo {}", n));
                ++f.extraidas;
            }
        }
        EXPECT_EQ(linhas.size(), static_cast<std::size_t>(CERTIDOES - f.separadas));

        // The problem-record CSV: one row per record of arquivos_N.
        std::vector<std::string> agrupamento;
        for (const auto& n : extraction::listar_txt(livro() / "arquivos_N"))
            agrupamento.push_back(extraction::nome_de_agrupamento(n));
        const auto problemas = base::ler_csv(livro() / "arquivos_N" / std::string(extraction::CSV_ARQUIVOS_N));
        f.pendencias = static_cast<int>(problemas.linhas.size());
        EXPECT_EQ(problemas.linhas.size(), extraction::agrupar_txt_por_certidao(agrupamento).size());
        EXPECT_EQ(problemas.linhas.size(), static_cast<std::size_t>(SEPARADAS_ANTES + f.separadas));
        std::cout << fmt::format(
            "[ resistência etapa 2 ] taxa {:.0f}% semente {}: {} certidões, {} tentativas falhas injetadas; "
            "{} extraídas, {} com erro nomeado, {} separadas; {} linhas de pendências\n",
            100 * taxa, semente, CERTIDOES, f.falhas_injetadas, f.extraidas, f.com_erro, f.separadas, f.pendencias);
        return f;
    }

    static inline teste::PastaTemporaria* programa_ = nullptr;
    static inline std::string lote_;
    teste::PastaTemporaria pasta_;
    nlohmann::json cenario_;
};

TEST_F(ResistenciaEtapa2, NenhumaCertidaoSomeSemAvisoCom20E30Porcento) {
    int falhas = 0;
    for (const auto& [taxa, semente] : {std::pair{0.2, 1u}, std::pair{0.2, 2u}, std::pair{0.3, 3u}, std::pair{0.3, 4u}})
        falhas += verificar(taxa, semente).falhas_injetadas;
    EXPECT_GT(falhas, 0);  // the faults were there
    // Where records do fail for good, every one of them is named.
    EXPECT_GT(verificar(0.6, 5).com_erro, 0);
}

}  // namespace
}  // namespace certidoes
