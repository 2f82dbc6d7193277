#include "app/entrada.h"

#include "apoio/apoio.h"

#include <gtest/gtest.h>

#include <sstream>

namespace certidoes::app {
namespace {

TEST(LinhaDeComando, EscolheFerramentaOuLancador) {
    struct Caso {
        std::vector<std::string> args;
        std::optional<std::string> app;
    };
    const std::vector<Caso> casos = {
        {{}, std::nullopt},
        {{"--app"}, std::nullopt},
        {{"--app", "Casamento"}, "Casamento"},
        {{"--app", "obito", "extra"}, "obito"},
        {{"--APP", "obito"}, std::nullopt},
        {{"obito"}, std::nullopt},
        {{"-x", "--app", "obito"}, std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(app_da_linha_de_comando(c.args), c.app);
    }
}

// Runs in a temporary working directory, with a temporary program folder.
class Entrada : public testing::Test {
  protected:
    void SetUp() override {
        anterior_ = std::filesystem::current_path();
        std::filesystem::current_path(trabalho_.caminho());
    }
    void TearDown() override { std::filesystem::current_path(anterior_); }

    int rodar(const std::vector<std::string>& args, std::string escolhido_no_lancador = "", bool lancador_falha = false,
              bool ferramenta_falha = false) {
        return executar_programa(
            args,
            [&](const shell::PerfilCertidao& p) {
                aberto_ = p.PROGRAMA_CODIGO;
                if (ferramenta_falha) throw std::runtime_error("janela quebrou");
            },
            [&] {
                lancador_aberto_ = true;
                if (lancador_falha) throw std::runtime_error("sem tela");
                return escolhido_no_lancador;
            },
            erros_,
            [&] {
                treinou_ = true;
                if (ferramenta_falha) throw std::runtime_error("sem simulador");
            });
    }
    std::string log_diario() const {
        const auto nomes = teste::nomes_em(programa_.caminho() / "logs");
        return nomes.empty() ? "" : teste::ler(programa_.caminho() / "logs" / nomes.front());
    }

    teste::PastaTemporaria trabalho_;
    teste::PastaPrograma programa_;
    std::filesystem::path anterior_;
    std::ostringstream erros_;
    std::string aberto_;
    bool lancador_aberto_ = false;
    bool treinou_ = false;
};

TEST_F(Entrada, AppAbreFerramentaNormalizada) {
    EXPECT_EQ(rodar({"--app", "Casamento"}), 0);
    EXPECT_EQ(aberto_, "casamento");
    EXPECT_FALSE(lancador_aberto_);
}

TEST_F(Entrada, AppComEspacosEMaiusculas) {
    EXPECT_EQ(rodar({"--app", "  OBITO  ", "ignorado"}), 0);
    EXPECT_EQ(aberto_, "obito");
}

TEST_F(Entrada, AppDesconhecidoNaoEscreveLogDiario) {
    EXPECT_NE(rodar({"--app", "xyz"}), 0);
    EXPECT_EQ(erros_.str(), "Programa interno desconhecido: xyz\n");
    EXPECT_TRUE(aberto_.empty());
    EXPECT_FALSE(std::filesystem::exists(programa_.caminho() / "logs"));
}

TEST_F(Entrada, FalhaDaFerramentaPorAppNaoEscreveLogDiario) {
    EXPECT_NE(rodar({"--app", "nascimento"}, "", false, true), 0);
    EXPECT_FALSE(std::filesystem::exists(programa_.caminho() / "logs"));
}

TEST_F(Entrada, LancadorSemEscolhaTermina) {
    EXPECT_EQ(rodar({"--app"}), 0);
    EXPECT_TRUE(lancador_aberto_);
    EXPECT_TRUE(aberto_.empty());
}

TEST_F(Entrada, LancadorEscolheFerramenta) {
    EXPECT_EQ(rodar({}, "nascimento"), 0);
    EXPECT_EQ(aberto_, "nascimento");
}

TEST_F(Entrada, FalhaDoLancadorVaiAoLogDiario) {
    EXPECT_NE(rodar({}, "", true), 0);
    const std::string log = log_diario();
    EXPECT_NE(log.find("\n\nCentralCertidoes  (SISTEMA)\n\nFalha fatal: sem tela\n"), std::string::npos) << log;
}

TEST_F(Entrada, FalhaDaFerramentaEscolhidaVaiAoLogDiario) {
    EXPECT_NE(rodar({}, "obito", false, true), 0);
    const std::string log = log_diario();
    EXPECT_NE(log.find("\n\nobito  (SISTEMA)\n\nFalha ao abrir módulo: janela quebrou\n"), std::string::npos) << log;
}

// --treinamento, or the launcher's training card, runs the training mode instead of a tool.
TEST_F(Entrada, TreinamentoPelaLinhaDeComandoOuPeloLancador) {
    EXPECT_EQ(rodar({"--treinamento"}), 0);
    EXPECT_TRUE(treinou_);
    EXPECT_FALSE(lancador_aberto_);
    treinou_ = false;
    EXPECT_EQ(rodar({}, "treinamento"), 0);
    EXPECT_TRUE(lancador_aberto_);
    EXPECT_TRUE(treinou_);
    EXPECT_TRUE(aberto_.empty());
}

TEST_F(Entrada, FalhaDoTreinamento) {
    EXPECT_EQ(rodar({"--treinamento"}, "", false, true), 1);
    EXPECT_EQ(erros_.str(), "sem simulador\n");
    EXPECT_FALSE(std::filesystem::exists(programa_.caminho() / "logs")) << "como um início direto";
    EXPECT_EQ(rodar({}, "treinamento", false, true), 1);
    const std::string log = log_diario();
    EXPECT_NE(log.find("\n\ntreinamento  (SISTEMA)\n\nFalha ao abrir módulo: sem simulador\n"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace certidoes::app
