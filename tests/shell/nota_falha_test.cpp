#include "shell/nota_falha.h"

#include "apoio/apoio.h"
#include "base/segredos.h"
#include "shell/logs.h"
#include "versao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <stdexcept>
#include <thread>

namespace certidoes::shell {
namespace {

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// The child of a death test forks from this process, so it writes into this test's folders.
class NotaDeFalha : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    // The one note the child left, its text.
    std::string nota_unica() {
        std::vector<fs::path> notas;
        for (const auto& e : fs::directory_iterator(programa_.caminho()))
            if (e.path().filename().string().starts_with("nota_de_falha_2")) notas.push_back(e.path());
        EXPECT_EQ(notas.size(), 1u);
        if (notas.empty()) return "";
        struct stat st {};
        EXPECT_EQ(::stat(notas[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const auto pendente = nota_de_falha_pendente();
        EXPECT_EQ(pendente, notas[0]);
        EXPECT_EQ(nota_de_falha_pendente(), std::nullopt);  // told once
        return teste::ler(notas[0]);
    }
    teste::PastaPrograma programa_;
};

TEST_F(NotaDeFalha, SinalFatalDeixaANotaEOProximoInicioAVe) {
    EXPECT_EQ(nota_de_falha_pendente(), std::nullopt);
    EXPECT_EXIT(
        {
            instalar_nota_de_falha("certidoes --app casamento");
            registrar_atividade("Etapa 1 (transcrição)", "/livros/casamento 31");
            ::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "");
    const std::string nota = nota_unica();
    EXPECT_THAT(nota, HasSubstr("O programa terminou de forma anormal.\nprograma: certidoes --app casamento\n"));
    EXPECT_THAT(nota, HasSubstr(std::string("\nversão: ") + VERSAO + "\n"));
    EXPECT_THAT(nota, ContainsRegex("\nhora: 20[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "));
    EXPECT_THAT(nota, HasSubstr("\nmotivo: sinal 11 (SIGSEGV, acesso inválido à memória)\n"));
    EXPECT_THAT(nota, HasSubstr("\netapa: Etapa 1 (transcrição)\nlivro: /livros/casamento 31\n"));
    EXPECT_THAT(aviso_de_falha_anterior("/x/nota.txt"),
                HasSubstr("terminou de forma anormal. Uma nota sobre o que aconteceu foi gravada em /x/nota.txt"));
}

TEST_F(NotaDeFalha, ExcecaoNaoTratadaSemAChave) {
    EXPECT_EXIT(
        {
            instalar_nota_de_falha("certidoes-lote");
            const diag::Ocultacao chave(base::Segredos({"CHAVE-SECRETA-1234567890"}));
            const AtividadeAtual atividade("Etapa 2 (extração)", "/livros/obito");
            std::thread([] { throw std::runtime_error("falhou com CHAVE-SECRETA-1234567890 dentro"); }).join();
        },
        testing::KilledBySignal(SIGABRT), "");
    const std::string nota = nota_unica();
    EXPECT_THAT(nota, HasSubstr("\nmotivo: exceção não tratada: falhou com *** dentro\n"));
    EXPECT_THAT(nota, HasSubstr("\netapa: Etapa 2 (extração)\n"));
    EXPECT_THAT(nota, Not(HasSubstr("CHAVE-SECRETA")));
    EXPECT_THAT(nota, Not(HasSubstr("SIGABRT")));  // the abort after the note writes no second one
}

TEST_F(NotaDeFalha, MarcaSemNotaNaoDizNada) {
    teste::gravar(programa_.caminho() / "nota_de_falha_pendente", (programa_.caminho() / "sumiu.txt").string());
    EXPECT_EQ(nota_de_falha_pendente(), std::nullopt);
    EXPECT_FALSE(fs::exists(programa_.caminho() / "nota_de_falha_pendente"));
}

}  // namespace
}  // namespace certidoes::shell
