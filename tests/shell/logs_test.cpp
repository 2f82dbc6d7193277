#include "shell/logs.h"

#include "apoio/apoio.h"
#include "base/relogio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace certidoes::shell {
namespace {

namespace fs = std::filesystem;
using teste::PastaPrograma;

base::Instante local(int ano, int mes, int dia, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = ano - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

struct RelogioFixo {
    explicit RelogioFixo(base::Instante t) {
        base::definir_relogio([t] { return t; });
    }
    ~RelogioFixo() { base::definir_relogio({}); }
};

TEST(LogDiario, BlocoDeSeisLinhas) {
    PastaPrograma programa;
    RelogioFixo relogio(local(2025, 3, 7, 14, 5, 9));
    write_log("casamento", "SISTEMA", "Falha ao abrir módulo: x");
    EXPECT_EQ(teste::ler(programa.caminho() / "logs" / "central_2025-03-07.log"),
              "2025-03-07 14:05:09\n\ncasamento  (SISTEMA)\n\nFalha ao abrir módulo: x\n"
              "----------------------------------------\n");
}

TEST(LogDiario, MeiaNoiteSeparaArquivos) {
    PastaPrograma programa;
    {
        RelogioFixo r(local(2025, 12, 31, 23, 59, 59));
        write_log("a", "OK", "1");
    }
    {
        RelogioFixo r(local(2026, 1, 1, 0, 0, 0));
        write_log("b", "OK", "2");
    }
    EXPECT_EQ(teste::nomes_em(programa.caminho() / "logs"),
              (std::vector<std::string>{"central_2025-12-31.log", "central_2026-01-01.log"}));
    EXPECT_THAT(teste::ler(programa.caminho() / "logs" / "central_2026-01-01.log"),
                testing::StartsWith("2026-01-01 00:00:00\n"));
}

// Daily logs and crash notes older than the setting go at start, by the date
// in their names against the (injected) clock; other files stay.
TEST(LogDiario, PodaPelaDataDoNomeEPelaConfiguracao) {
    const base::Instante agora = local(2026, 12, 21, 9, 0, 0);  // 90 days before: 2026-09-22
    struct Caso {
        const char* nome;
        std::optional<std::string> dias;
        std::vector<std::string> ficam;
    };
    const std::vector<std::string> todos = {"central_2026-09-21.log", "central_2026-09-22.log",
                                            "central_2026-12-21.log", "central_x.log", "outro_2020-01-01.log"};
    const std::vector<Caso> casos = {
        {"padrão de 90 dias",
         std::nullopt,
         {"central_2026-09-22.log", "central_2026-12-21.log", "central_x.log", "outro_2020-01-01.log"}},
        {"zero guarda todos", "0", todos},
        {"um dia", "1", {"central_2026-12-21.log", "central_x.log", "outro_2020-01-01.log"}},
        {"inválido vale o padrão",
         "noventa",
         {"central_2026-09-22.log", "central_2026-12-21.log", "central_x.log", "outro_2020-01-01.log"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaPrograma programa;
        teste::VariavelAmbiente dias("CERTIDOES_DIAS_LOG", c.dias);
        for (const auto& nome : todos)
            teste::gravar(programa.caminho() / "logs" / nome, "x");
        teste::gravar(programa.caminho() / "nota_de_falha_20260101_101010_77.txt", "velha");
        teste::gravar(programa.caminho() / "nota_de_falha_20261220_101010_78.txt", "nova");
        diag::Captura captura;
        podar_logs(agora);
        EXPECT_EQ(teste::nomes_em(programa.caminho() / "logs"), c.ficam);
        EXPECT_EQ(fs::exists(programa.caminho() / "nota_de_falha_20260101_101010_77.txt"), c.dias == "0");
        EXPECT_TRUE(fs::exists(programa.caminho() / "nota_de_falha_20261220_101010_78.txt"));
        EXPECT_EQ(captura.contem(diag::Nivel::aviso, "CERTIDOES_DIAS_LOG inválido ('noventa')"), c.dias == "noventa");
    }
}

TEST(LogDiagnosticoArquivo, AcimaDoLimiteViraUmaCopia) {
    teste::PastaTemporaria pasta;
    const fs::path log = pasta / "certidoes_obito_erros.log";
    teste::gravar(log, std::string(diag::LIMITE_LOG_ERROS, 'a'));
    diag::rotacionar_log(log);  // at the limit: stays
    EXPECT_TRUE(fs::exists(log));
    teste::gravar(pasta / "certidoes_obito_erros.log.1", "cópia mais velha");
    teste::gravar(log, std::string(diag::LIMITE_LOG_ERROS + 1, 'b'));
    diag::rotacionar_log(log);
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(fs::file_size(pasta / "certidoes_obito_erros.log.1"), diag::LIMITE_LOG_ERROS + 1);
    diag::rotacionar_log(log);  // nothing there: nothing happens
    EXPECT_EQ(teste::nomes_em(pasta.caminho()), std::vector<std::string>{"certidoes_obito_erros.log.1"});
}

TEST(LogDiario, FalhaDeGravacaoEDescartadaEmSilencio) {
    PastaPrograma programa;
    teste::gravar(programa.caminho() / "logs", "um arquivo no lugar da pasta");
    EXPECT_NO_THROW(write_log("a", "b", "c"));
}

// Runs with the working directory in a temporary folder (the error log lives there).
class LogDiagnostico : public testing::Test {
  protected:
    void SetUp() override {
        anterior_ = std::filesystem::current_path();
        std::filesystem::current_path(pasta_.caminho());
    }
    void TearDown() override { std::filesystem::current_path(anterior_); }
    teste::PastaTemporaria pasta_;
    std::filesystem::path anterior_;
};

TEST_F(LogDiagnostico, DestinosNiveisEFormatos) {
    testing::internal::CaptureStderr();
    diag::configurar("obito");
    diag::info("linha de info");
    // The file is created at its first line: an INFO record writes none.
    EXPECT_FALSE(std::filesystem::exists(pasta_ / "certidoes_obito_erros.log"));
    diag::aviso("linha de aviso");
    diag::erro("Etapa 1 falhou", "descrição da falha");
    const std::string saida = testing::internal::GetCapturedStderr();

    EXPECT_THAT(saida, testing::ContainsRegex("^[0-9]{2}:[0-9]{2}:[0-9]{2}  INFO  linha de info\n"));
    EXPECT_THAT(saida, testing::ContainsRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}  WARNING  linha de aviso\n"));
    EXPECT_THAT(saida, testing::ContainsRegex("  ERROR  Etapa 1 falhou\ndescrição da falha\n"));

    const std::string arquivo = teste::ler(pasta_ / "certidoes_obito_erros.log");
    EXPECT_THAT(arquivo, testing::Not(testing::HasSubstr("linha de info")));
    EXPECT_THAT(arquivo, testing::ContainsRegex(
                             "^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} WARNING linha de aviso\n"));
    EXPECT_THAT(arquivo, testing::HasSubstr(" ERROR Etapa 1 falhou\ndescrição da falha\n"));
}

}  // namespace
}  // namespace certidoes::shell
