// Stage 1 under injected API faults: on a generated book, every page ends as a
// record file, a problem record, or a failure named in the run's messages.

#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"
#include "base/texto.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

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

}  // namespace
}  // namespace certidoes
