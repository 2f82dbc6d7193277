// End to end, resuming: a run stopped by the quota, then --retomar, pays only
// for what was not yet paid for, and leaves the same files as a run without
// interruption.

#include "amostra.h"
#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"
#include "base/texto.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include <fstream>
#include <map>

namespace certidoes {
namespace {

using testing::HasSubstr;
namespace fs = std::filesystem;

class Retomada : public teste::ComAmostra {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(VIPS_INIT("retomada_test"), 0);
        ComAmostra::SetUpTestSuite();
    }

    // A fresh copy of the sample book in `nome`.
    fs::path livro(const std::string& nome) const {
        const fs::path p = pasta_ / nome;
        if (!fs::exists(p)) fs::copy(*comum_ / "livro", p);
        return p;
    }
    // One run; answers the requests the simulator saw, one line each.
    std::vector<std::string> rodar(const fs::path& livro, const std::vector<std::string>& extra = {},
                                   const std::function<void(nlohmann::json&)>& ajustar = {},
                                   const std::string& modelo_t = "gemini-demo-transcricao", int* status = nullptr) {
        nlohmann::json c = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
        c["modelos"].push_back("outro-modelo");
        if (ajustar) ajustar(c);
        const fs::path registro = pasta_ / "pedidos.txt";
        fs::remove(registro);
        std::vector<std::string> r;
        {
            teste::SimuladorProcesso sim(SIMULADOR, c, registro.string());
            std::vector<std::string> args = {lote_, "--tipo", "casamento", "--pasta", livro.string(), "--folha", "0V"};
            args.insert(args.end(), extra.begin(), extra.end());
            teste::Processo p(args,
                              {{"GEMINI_API_BASE", sim.base()},
                               {"GEMINI_API_KEY", "chave-de-teste"},
                               {"T_GEMINI_MODEL", modelo_t},
                               {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                               {"GEMINI_ESPERA_ESCALA", "0"}},
                              pasta_.caminho().string());
            const int s = p.esperar();
            if (status)
                *status = s;
            else
                EXPECT_EQ(s, 0) << p.saida() << p.erros();
            saida_ = p.saida();
        }
        if (fs::exists(registro)) r = base::dividir_linhas(teste::ler(registro));
        return r;
    }
    static int contar(const std::vector<std::string>& pedidos, const std::string& trecho) {
        int n = 0;
        for (const auto& p : pedidos)
            n += p.find(trecho) != std::string::npos;
        return n;
    }
    static std::map<std::string, std::string> registros(const fs::path& livro) {
        std::map<std::string, std::string> r;
        for (const char* pasta : {"arquivos", "arquivos_N"})
            for (const auto& n : teste::nomes_em(livro / pasta))
                if (n.ends_with(".txt")) r[std::string(pasta) + "/" + n] = teste::ler(livro / pasta / n);
        return r;
    }
    std::string log_da_etapa1(const fs::path& livro) const {
        std::string ultimo;
        for (const auto& n : teste::nomes_em(livro))
            if (n.starts_with("transcricao_log_")) ultimo = n;
        return teste::ler(livro / ultimo);
    }

    teste::PastaTemporaria pasta_;
    std::string saida_;
};

TEST_F(Retomada, DepoisDaCotaSoAsPaginasQueFaltamVaoAApi) {
    // The reference: one run without interruption.
    const fs::path inteiro = livro("inteiro");
    const auto todos = rodar(inteiro, {"--etapa", "1"});
    const int transcricoes = contar(todos, " transcricao");
    EXPECT_EQ(transcricoes, 8);

    // The quota runs out after a few requests: the run stops, some raw pages are kept.
    const fs::path parado = livro("parado");
    int status = 0;
    // Calls take a moment, so the first pages are done before the quota runs out.
    rodar(
        parado, {"--etapa", "1"},
        [](nlohmann::json& c) {
            c["cota_apos_pedidos"] = 10;
            c["atraso_ms"] = 300;
        },
        "gemini-demo-transcricao", &status);
    EXPECT_EQ(status, 2);
    EXPECT_THAT(saida_, HasSubstr("COTA DA API ESGOTADA"));
    const auto manifesto = nlohmann::json::parse(teste::ler(parado / "paginas_brutas" / "manifesto.json"));
    const int guardadas = static_cast<int>(manifesto["paginas"].size());
    EXPECT_GT(guardadas, 0);
    EXPECT_LT(guardadas, 8);

    // Resumed: only the pages not yet transcribed are asked for; the records are a whole run's.
    const auto retomada = rodar(parado, {"--etapa", "1", "--retomar"});
    EXPECT_EQ(contar(retomada, " transcricao"), transcricoes - guardadas);
    EXPECT_EQ(registros(parado), registros(inteiro));
    EXPECT_THAT(log_da_etapa1(parado),
                HasSubstr(fmt::format("Páginas reaproveitadas: {} | transcritas agora: {}", guardadas, 8 - guardadas)));
    std::cout << fmt::format("[ retomada ] chamadas de imagem: execução inteira {}, retomada {}\n", todos.size(),
                             retomada.size());

    // Another photo or another model: those pages are transcribed again.
    vips::VImage::new_from_file((parado / "3.jpg").c_str()).invert().write_to_file((parado / "3b.png").c_str());
    vips::VImage::new_from_file((parado / "3b.png").c_str()).write_to_file((parado / "3.jpg").c_str());
    fs::remove(parado / "3b.png");
    EXPECT_EQ(contar(rodar(parado, {"--etapa", "1", "--retomar"}), " transcricao"), 2);
    EXPECT_EQ(contar(rodar(parado, {"--etapa", "1", "--retomar"}, {}, "outro-modelo"), " transcricao"), 8);
}

TEST_F(Retomada, Etapa2SoEnviaAsCertidoesQueMudaram) {
    const fs::path p = livro("etapa2");
    const auto primeira = rodar(p, {"--etapa", "todas"});
    const int textos = contar(primeira, "texto\t");
    EXPECT_GT(textos, 2);

    // Nothing changed: a resumed run sends nothing to stage 1, and to stage 2
    // only the record whose extraction failed (an error row is never reused).
    const auto segunda = rodar(p, {"--etapa", "todas", "--retomar"});
    EXPECT_EQ(segunda, std::vector<std::string>{"texto\tLázaro Fernandes"});
    EXPECT_THAT(saida_, HasSubstr("reaproveitada de certidoes_diario_"));

    // One record file changes: only that record (and again the failed one) goes to the model.
    const fs::path alterado = p / "arquivos" / "certidao_3225.txt";
    teste::gravar(alterado, teste::ler(alterado) + "\nAverbação posterior.");
    const auto retomada = rodar(p, {"--etapa", "2", "--retomar"});
    EXPECT_EQ(contar(retomada, "texto\t"), 2) << base::juntar(retomada, "\n");
}

TEST_F(Retomada, CertidaoSeparadaAoLadoDeOutraDeMesmoNomeNaoEPagaDeNovo) {
    const fs::path p = livro("separada");
    // Another record already holds the name 3228 (no groom's name) is set apart under.
    const fs::path outra = p / "arquivos_N" / "certidao_3228_N.txt";
    fs::create_directories(outra.parent_path());
    teste::gravar(outra, "<<<FOLHA 2>>>\nregistro lido 3228? de outra certidão");
    EXPECT_GE(contar(rodar(p, {"--etapa", "todas"}), "texto\tLuiz de Paula Souza"), 1);
    EXPECT_EQ(teste::ler(outra), "<<<FOLHA 2>>>\nregistro lido 3228? de outra certidão");
    EXPECT_THAT(teste::ler(p / "arquivos_N" / "certidao_3228_N_2.txt"), testing::StartsWith("<<<MATRICULA 3228>>>"));
    EXPECT_EQ(contar(rodar(p, {"--etapa", "todas", "--retomar"}), "texto\tLuiz de Paula Souza"), 0);
    EXPECT_FALSE(fs::exists(p / "arquivos" / "certidao_3228.txt"));
}

}  // namespace
}  // namespace certidoes
