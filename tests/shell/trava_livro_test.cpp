#include "shell/trava_livro.h"

#include "apoio/apoio.h"
#include "base/relogio.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <chrono>
#include <fstream>

namespace certidoes::shell {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

class Trava : public testing::Test {
  protected:
    void SetUp() override {
        base::definir_dormidor([this](base::Segundos) { ++pausas_; });
    }
    void TearDown() override { base::definir_dormidor({}); }

    fs::path arquivo() const { return livro_.caminho() / ARQUIVO_TRAVA; }
    nlohmann::json conteudo() const { return nlohmann::json::parse(teste::ler(arquivo())); }
    // A name as another holder would have written it.
    void gravar_nome(const std::string& maquina, const std::string& computador, long pid) const {
        teste::gravar(arquivo(), nlohmann::json({{"versao", 1},
                                                 {"programa", "certidoes-lote"},
                                                 {"usuario", "ana"},
                                                 {"computador", computador},
                                                 {"maquina", maquina},
                                                 {"pid", pid},
                                                 {"desde", "2027-01-04T19:01:21-0300"}})
                                     .dump());
    }
    // This computer as a name in the file says it (its machine id where it has one).
    static std::pair<std::string, std::string> este_computador() {
        std::ifstream f("/etc/machine-id");
        std::string id;
        std::getline(f, id);
        char nome[256] = {};
        ::gethostname(nome, sizeof nome - 1);
        return {id, nome};
    }
    // A process id that nobody has now: a child that has ended and been waited for.
    static long pid_encerrado() {
        const pid_t p = ::fork();
        if (p == 0) ::_exit(0);
        ::waitpid(p, nullptr, 0);
        return p;
    }

    teste::PastaTemporaria livro_;
    int pausas_ = 0;
};

TEST_F(Trava, TomadaNomeiaOProcessoEAoFimOLivroFicaLivre) {
    ASSERT_FALSE(fs::exists(arquivo()));  // an older folder has none
    EXPECT_EQ(quem_usa_livro(livro_.caminho()), std::nullopt);
    {
        TomadaLivro t = tomar_livro(livro_.caminho(), "teste-trava");
        ASSERT_TRUE(t.trava) << t.recusa;
        EXPECT_TRUE(t.trava->protegido());
        EXPECT_EQ(t.aviso, "");
        const nlohmann::json j = conteudo();
        EXPECT_EQ(j["programa"], "teste-trava");
        EXPECT_EQ(j["pid"], ::getpid());
        EXPECT_FALSE(j["usuario"].get<std::string>().empty());
        EXPECT_FALSE(j["computador"].get<std::string>().empty());
        EXPECT_THAT(j["desde"].get<std::string>(), MatchesRegex(R"(20[0-9-]+T[0-9:]+[-+][0-9]{4})"));

        const auto d = quem_usa_livro(livro_.caminho());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->programa, "teste-trava");
        EXPECT_EQ(d->pid, ::getpid());
        // A second run in this very process is refused too, naming the first.
        const TomadaLivro outra = tomar_livro(livro_.caminho(), "outra");
        EXPECT_FALSE(outra.trava);
        EXPECT_THAT(outra.recusa, StartsWith("Este livro está em uso por teste-trava (usuário "));
        EXPECT_THAT(outra.recusa, HasSubstr(fmt::format("processo {}) desde ", ::getpid())));
        EXPECT_THAT(outra.recusa, HasSubstr("; aguarde o fim ou feche o outro programa."));
    }
    // Let go: the file stays, empty, for the next run.
    EXPECT_EQ(teste::ler(arquivo()), "");
    EXPECT_EQ(quem_usa_livro(livro_.caminho()), std::nullopt);
    EXPECT_TRUE(tomar_livro(livro_.caminho()).trava);
}

// A child process of the test, killed and waited for at the end whatever happens.
struct Filho {
    pid_t pid = ::fork();
    ~Filho() { encerrar(); }
    void encerrar() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

TEST_F(Trava, OutroProcessoDetemOLivroAteSerMorto) {
    int canal[2];
    ASSERT_EQ(::pipe(canal), 0);
    Filho processo;
    const pid_t filho = processo.pid;
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        ::close(canal[0]);
        const TomadaLivro t = tomar_livro(livro_.caminho(), "certidoes-lote");
        const char c = t.trava ? 'S' : 'N';
        [[maybe_unused]] const auto n = ::write(canal[1], &c, 1);
        for (;;)
            ::pause();  // killed by the test
    }
    ::close(canal[1]);
    char c = 0;
    ASSERT_EQ(::read(canal[0], &c, 1), 1);
    ::close(canal[0]);
    ASSERT_EQ(c, 'S');

    const auto d = quem_usa_livro(livro_.caminho());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->programa, "certidoes-lote");
    EXPECT_EQ(d->pid, filho);
    const TomadaLivro recusada = tomar_livro(livro_.caminho());
    EXPECT_FALSE(recusada.trava);
    EXPECT_EQ(recusada.recusa, texto_livro_em_uso(*d));
    EXPECT_THAT(recusada.recusa, HasSubstr(fmt::format("processo {}", filho)));

    // Killed as kill -9 does: the kernel lets the lock go, the name stays.
    processo.encerrar();
    EXPECT_EQ(quem_usa_livro(livro_.caminho()), std::nullopt);
    const TomadaLivro t = tomar_livro(livro_.caminho(), "seguinte");
    ASSERT_TRUE(t.trava) << t.recusa;
    EXPECT_THAT(t.aviso, HasSubstr("o livro estava marcado como em uso por certidoes-lote"));
    EXPECT_THAT(t.aviso, HasSubstr("que já terminou; a trava foi assumida"));
    EXPECT_EQ(conteudo()["pid"], ::getpid());
}

// Another computer's name counts while it is renewed: on a share whose locks
// stay on each computer (or that has none), it is what keeps two runs apart.
TEST_F(Trava, NomeDeOutroComputadorValeEnquantoRenovado) {
    gravar_nome("0123456789abcdef0123456789abcdef", "balcao-2", 4242);
    const TomadaLivro recusada = tomar_livro(livro_.caminho());
    EXPECT_EQ(recusada.recusa,
              "Este livro está em uso por certidoes-lote (usuário ana, computador balcao-2, processo 4242) desde "
              "04/01/2027 19:01; aguarde o fim ou feche o outro programa.");
    ASSERT_TRUE(quem_usa_livro(livro_.caminho()));

    // Not renewed for longer than VALIDADE_TRAVA: that computer's run is gone.
    fs::last_write_time(arquivo(), fs::file_time_type::clock::now() - VALIDADE_TRAVA - std::chrono::minutes(1));
    EXPECT_EQ(quem_usa_livro(livro_.caminho()), std::nullopt);
    const TomadaLivro t = tomar_livro(livro_.caminho());
    ASSERT_TRUE(t.trava) << t.recusa;
    EXPECT_THAT(t.aviso,
                HasSubstr("em uso por certidoes-lote (ana, balcao-2) desde 04/01/2027 19:01, que já terminou"));
}

TEST_F(Trava, NomeDeProcessoDesteComputadorQueJaTerminou) {
    const auto [maquina, computador] = este_computador();
    gravar_nome(maquina, computador, pid_encerrado());
    EXPECT_EQ(quem_usa_livro(livro_.caminho()), std::nullopt);
    const TomadaLivro t = tomar_livro(livro_.caminho());
    ASSERT_TRUE(t.trava) << t.recusa;
    EXPECT_THAT(t.aviso, HasSubstr("que já terminou; a trava foi assumida"));
}

TEST_F(Trava, DetentorSemNome) {
    // Locked through a descriptor of its own, as a holder that could not write its name.
    teste::gravar(arquivo(), "");
    const int fd = ::open(arquivo().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto d = quem_usa_livro(livro_.caminho());
    ASSERT_TRUE(d);
    EXPECT_EQ(texto_livro_em_uso(*d),
              "Este livro está em uso por outro programa; aguarde o fim ou feche o outro programa.");
    const TomadaLivro t = tomar_livro(livro_.caminho());
    EXPECT_EQ(t.recusa, texto_livro_em_uso(*d));
    EXPECT_GT(pausas_, 0);  // asked again for a name, through the sleeper
    ::close(fd);
    EXPECT_TRUE(tomar_livro(livro_.caminho()).trava);
}

TEST_F(Trava, ArquivoQueNaoSeUsaRecusaOLivroSemTocarNele) {
    teste::PastaTemporaria fora;
    const fs::path alvo = fora.caminho() / "alvo.txt";
    struct Caso {
        std::string nome;
        std::function<void()> preparar;
        std::string porque;
    };
    const std::vector<Caso> casos = {
        {"link", [&] { fs::create_symlink(alvo, arquivo()); }, "é um link simbólico"},
        {"link para nada", [&] { fs::create_symlink(fora.caminho() / "nada", arquivo()); }, "é um link simbólico"},
        {"link físico", [&] { fs::create_hard_link(alvo, arquivo()); }, "tem outros nomes (link físico)"},
        {"pasta", [&] { fs::create_directory(arquivo()); }, "é uma pasta"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(arquivo().c_str(), 0600), 0); }, "não é um arquivo comum"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::gravar(alvo, "não mexer");
        fs::remove_all(arquivo());
        c.preparar();
        const TomadaLivro t = tomar_livro(livro_.caminho());
        EXPECT_FALSE(t.trava);
        EXPECT_THAT(t.recusa, HasSubstr(ARQUIVO_TRAVA));
        EXPECT_THAT(t.recusa, HasSubstr(c.porque));
        EXPECT_EQ(teste::ler(alvo), "não mexer");
        EXPECT_FALSE(fs::exists(fora.caminho() / "nada"));
        EXPECT_EQ(quem_usa_livro(livro_.caminho()), std::nullopt);
        fs::remove_all(arquivo());
    }
}

TEST_F(Trava, PastaQueNaoExisteNaoSeTrava) {
    const TomadaLivro t = tomar_livro(livro_.caminho() / "nao_existe");
    ASSERT_TRUE(t.trava);
    EXPECT_FALSE(t.trava->protegido());
    EXPECT_EQ(t.aviso, "");
    EXPECT_FALSE(fs::exists(livro_.caminho() / "nao_existe"));
}

TEST_F(Trava, NomeForjadoNaoQuebraAMensagem) {
    teste::gravar(arquivo(), nlohmann::json({{"programa", "x\n>> Execucao concluida\x07"},
                                             {"usuario", std::string(500, 'u')},
                                             {"computador", 12},
                                             {"maquina", "outra"},
                                             {"pid", "1"}})
                                 .dump());
    const auto d = quem_usa_livro(livro_.caminho());
    ASSERT_TRUE(d);
    const std::string texto = texto_livro_em_uso(*d);
    EXPECT_EQ(texto.find('\n'), std::string::npos);
    EXPECT_EQ(texto.find('\x07'), std::string::npos);
    EXPECT_THAT(texto, HasSubstr("x\\n>> Execucao concluida\\x07 (usuário " + std::string(80, 'u') + ");"));
    // Not a holder's file at all: the book is free.
    teste::gravar(arquivo(), std::string(100000, '{'));
    EXPECT_EQ(quem_usa_livro(livro_.caminho()), std::nullopt);
    EXPECT_TRUE(tomar_livro(livro_.caminho()).trava);
}

}  // namespace
}  // namespace certidoes::shell
