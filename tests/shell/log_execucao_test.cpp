#include "shell/log_execucao.h"

#include "apoio/apoio.h"
#include "base/relogio.h"
#include "shell/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::shell {
namespace {

TEST(LogExecucao, CabecalhoLinhasComHoraEBlocos) {
    teste::PastaTemporaria p;
    base::definir_relogio([] { return base::Instante(std::chrono::hours(24 * 365 * 30)); });
    const LogExecucao log(p / "log.txt");
    log.criar("CABEÇALHO\n");
    log.linha("TRANSCRIÇÃO — uma linha");
    log.anexar("\nRESUMO\n");
    base::definir_relogio({});
    EXPECT_THAT(
        teste::ler(p / "log.txt"),
        testing::MatchesRegex("CABEÇALHO\n\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] TRANSCRIÇÃO — uma linha\n\nRESUMO\n"));
}

TEST(LogExecucao, FalhaDeGravacaoViraAvisoESemArquivoNadaAcontece) {
    teste::PastaTemporaria p;
    diag::Captura captura;
    const LogExecucao log(p / "nao-existe" / "log.txt");
    log.linha("x");
    EXPECT_TRUE(captura.contem(diag::Nivel::aviso, "Falha ao gravar log: "));
    EXPECT_THROW(log.criar("x"), std::runtime_error);
    const LogExecucao sem_arquivo;
    sem_arquivo.linha("x");
    EXPECT_EQ(captura.registros().size(), 1u);
}

TEST(LogExecucao, AnexarOuFalharDeixaOAvisoParaQuemChama) {
    teste::PastaTemporaria p;
    diag::Captura captura;
    EXPECT_THROW(LogExecucao(p / "nao-existe" / "log.txt").anexar_ou_falhar("x"), std::runtime_error);
    LogExecucao().anexar_ou_falhar("x");
    EXPECT_TRUE(captura.registros().empty());
    const LogExecucao log(p / "log.txt");
    log.anexar_ou_falhar(LogExecucao::com_hora("EXTRAÇÃO — x"));
    EXPECT_THAT(teste::ler(p / "log.txt"), testing::MatchesRegex("\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] EXTRAÇÃO — x\n"));
}

}  // namespace
}  // namespace certidoes::shell
