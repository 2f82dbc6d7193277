#include "shell/configuracao.h"

#include "apoio/apoio.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <thread>

namespace certidoes::shell {
namespace {

using teste::PastaPrograma;
using teste::VariavelAmbiente;
using testing::HasSubstr;

constexpr const char* CHAVE = "CERTIDOES_TESTE_CHAVE";

struct CasoLerEnv {
    const char* nome;
    std::string arquivo;                  // content of .env
    std::optional<std::string> ambiente;  // value of CHAVE in the environment
    std::string esperado;                 // _ler_env(CHAVE, "padrao")
};

TEST(LerEnv, RegrasDoArquivoDeConfiguracao) {
    const std::vector<CasoLerEnv> casos = {
        {"simples", "CERTIDOES_TESTE_CHAVE=abc\n", std::nullopt, "abc"},
        {"bom na primeira linha",
         "\xEF\xBB\xBF"
         "CERTIDOES_TESTE_CHAVE=abc\n",
         std::nullopt, "abc"},
        {"um espaco e aspas duplas", "CERTIDOES_TESTE_CHAVE = \"https://x/api\"\n", std::nullopt, "https://x/api"},
        {"espaco so antes", "CERTIDOES_TESTE_CHAVE =v", std::nullopt, "v"},
        {"dois espacos nao reconhecido", "CERTIDOES_TESTE_CHAVE  = v\n", std::nullopt, "padrao"},
        {"aspas simples", "CERTIDOES_TESTE_CHAVE='v'\n", std::nullopt, "v"},
        {"aspas misturadas nas pontas", "CERTIDOES_TESTE_CHAVE=\"'v'\"\n", std::nullopt, "v"},
        {"sem comentario", "CERTIDOES_TESTE_CHAVE=abc # x\n", std::nullopt, "abc # x"},
        {"igual no valor", "CERTIDOES_TESTE_CHAVE=b=c\n", std::nullopt, "b=c"},
        {"valor vazio nao e padrao", "CERTIDOES_TESTE_CHAVE=\n", std::nullopt, ""},
        {"linha recuada encontrada", "   CERTIDOES_TESTE_CHAVE=r\n", std::nullopt, "r"},
        {"primeira vence", "CERTIDOES_TESTE_CHAVE=1\nCERTIDOES_TESTE_CHAVE=2\n", std::nullopt, "1"},
        {"maiusculas importam", "certidoes_teste_chave=x\n", std::nullopt, "padrao"},
        {"prefixo de outra chave", "CERTIDOES_TESTE_CHAVE_2=x\n", std::nullopt, "padrao"},
        {"quebras CR", "A=1\rCERTIDOES_TESTE_CHAVE=cr\rB=2", std::nullopt, "cr"},
        {"ambiente vence", "CERTIDOES_TESTE_CHAVE=arquivo\n", std::string("  amb  "), "  amb  "},
        {"ambiente vazio e ausente", "CERTIDOES_TESTE_CHAVE=arquivo\n", std::string(""), "arquivo"},
        {"ausente", "OUTRA=1\n", std::nullopt, "padrao"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaPrograma programa;
        teste::gravar(programa.caminho() / ".env", c.arquivo);
        VariavelAmbiente amb(CHAVE, c.ambiente);
        EXPECT_EQ(_ler_env(CHAVE, "padrao"), c.esperado);
    }
}

TEST(LerEnv, SemArquivoUsaAmbienteEPadrao) {
    PastaPrograma programa;
    {
        VariavelAmbiente amb(CHAVE, std::nullopt);
        EXPECT_EQ(_ler_env(CHAVE, "p"), "p");
        EXPECT_EQ(_ler_env(CHAVE), "");
    }
    VariavelAmbiente amb(CHAVE, "e");
    EXPECT_EQ(_ler_env(CHAVE, "p"), "e");
}

TEST(LerEnv, ArquivoIndecifravelAvisaEDaPadrao) {
    PastaPrograma programa;
    teste::gravar(programa.caminho() / ".env", "CERTIDOES_TESTE_CHAVE=ol\xe1\n");
    VariavelAmbiente amb(CHAVE, std::nullopt);
    diag::Captura captura;
    EXPECT_EQ(_ler_env(CHAVE, "p"), "p");
    const auto avisos = captura.mensagens(diag::Nivel::aviso);
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_EQ(avisos[0],
              fmt::format("Falha ao ler o .env (erro de decodificação UTF-8 em {}). Salve o arquivo em UTF-8.",
                          (programa.caminho() / ".env").string()));
}

TEST(LerEnv, VariasChavesComUmaLeitura) {
    PastaPrograma programa;
    teste::gravar(programa.caminho() / ".env", "A_TESTE=1\nB_TESTE = '2'\n");
    VariavelAmbiente a("A_TESTE", std::nullopt);
    VariavelAmbiente b("B_TESTE", "do-ambiente");
    VariavelAmbiente c("C_TESTE", std::nullopt);
    EXPECT_EQ(ler_env_varios({{"A_TESTE", "pa"}, {"B_TESTE", "pb"}, {"C_TESTE", "pc"}}),
              (std::vector<std::string>{"1", "do-ambiente", "pc"}));

    teste::gravar(programa.caminho() / ".env", "A_TESTE=\xff\n");
    diag::Captura captura;
    EXPECT_EQ(ler_env_varios({{"A_TESTE", "pa"}, {"B_TESTE", "pb"}, {"C_TESTE", "pc"}}),
              (std::vector<std::string>{"pa", "do-ambiente", "pc"}));
    EXPECT_EQ(captura.mensagens(diag::Nivel::aviso).size(), 1u);
}

TEST(LerEnv, PipeNomeadoNoLugarDoArquivoNaoTrava) {
    PastaPrograma programa;
    const auto fifo = programa.caminho() / ".env";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    VariavelAmbiente amb(CHAVE, std::nullopt);
    VariavelAmbiente chave("GEMINI_API_KEY", "do-ambiente");
    // A reader that opened the pipe blocking would wait for a writer forever:
    // this one lets such a reader go on (reading nothing), so a fault fails the
    // test instead of hanging it.
    std::atomic<bool> fim{false};
    std::thread escritor([&] {
        while (!fim.load()) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    });
    diag::Captura captura;
    EXPECT_EQ(_ler_env(CHAVE, "p"), "p");
    EXPECT_EQ(_carregar_key(), "do-ambiente");
    fim.store(true);
    const int leitor = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // frees the writer's last open
    escritor.join();
    ::close(leitor);
    // Named for what it is, once for both readers.
    const std::string aviso = fmt::format(
        "O arquivo de configurações {} é um pipe nomeado, não um arquivo comum, e foi ignorado: ponha no lugar dele "
        "um arquivo de texto com as configurações.",
        fifo.string());
    EXPECT_EQ(captura.mensagens(diag::Nivel::aviso), std::vector<std::string>{aviso});
}

// Each reason a settings file is not used is named, once however many reads
// meet it; the file counts as absent (the environment's key applies).
TEST(LerEnv, CadaCausaDitaUmaVez) {
    struct Caso {
        const char* nome;
        std::function<void(const fs::path&)> preparar;
        std::string trecho;
    };
    const std::vector<Caso> casos = {
        {"pasta", [](const fs::path& f) { fs::create_directories(f); }, "é uma pasta, não um arquivo"},
        {"link",
         [](const fs::path& f) {
             teste::gravar(f.parent_path() / "alvo", "GEMINI_API_KEY=do-alvo\n");
             fs::create_symlink(f.parent_path() / "alvo", f);
         },
         "é um link simbólico e foi ignorado (links não são seguidos)"},
        {"outro dono",
         [](const fs::path& f) {
             teste::gravar(f, "GEMINI_API_KEY=de-outro\n");
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         "pertence a outro usuário"},
        {"qualquer um grava",
         [](const fs::path& f) {
             teste::gravar(f, "GEMINI_API_KEY=aberto\n");
             fs::permissions(f, fs::perms::others_write, fs::perm_options::add);
         },
         "pode ser alterado por qualquer usuário e foi ignorado: tire a escrita dos outros (chmod o-w"},
        {"grande demais", [](const fs::path& f) { teste::gravar(f, "GEMINI_API_KEY=x\n" + std::string(2 << 20, '#')); },
         "é grande demais para um arquivo de configurações"},
        {"fora de UTF-8", [](const fs::path& f) { teste::gravar(f, "GEMINI_API_KEY=\xff\n"); },
         "(erro de decodificação UTF-8 em "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (::geteuid() != 0 && std::string_view(c.nome) == "outro dono") continue;  // only root gives a file away
        PastaPrograma programa;
        const fs::path env = programa.caminho() / ".env";
        c.preparar(env);
        VariavelAmbiente chave("GEMINI_API_KEY", "do-ambiente");
        VariavelAmbiente amb(CHAVE, std::nullopt);
        diag::Captura captura;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(_carregar_key(), "do-ambiente");
            EXPECT_EQ(_ler_env(CHAVE, "p"), "p");
        }
        const auto avisos = captura.mensagens(diag::Nivel::aviso);
        ASSERT_EQ(avisos.size(), 1u);
        EXPECT_THAT(avisos[0], HasSubstr(c.trecho));
        EXPECT_THAT(avisos[0], HasSubstr(env.string()));
        // Only text that is not UTF-8 is told to be saved in UTF-8.
        EXPECT_EQ(avisos[0].find("Salve o arquivo em UTF-8") != std::string::npos,
                  c.trecho.find("UTF-8") != std::string::npos);
        ASSERT_EQ(problemas_env().size(), 1u);
        EXPECT_EQ(problemas_env()[0].mensagem, avisos[0]);
        EXPECT_THROW(valor_no_arquivo_env(env, "GEMINI_API_KEY"), std::runtime_error);
    }
}

// The office file a user outside its group cannot read: the cause and who
// mends it, in a child process that runs as an unprivileged user.
TEST(LerEnv, ArquivoDoCartorioSemPermissaoDizOGrupo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PastaPrograma programa;
    definir_teste_gravavel([](const fs::path&) { return false; });  // installed: the office file is read
    const fs::path env = programa.sistema() / ".env";
    teste::gravar(env, "GEMINI_API_KEY=do-cartorio\n");
    std::string esperado = "peça ao suporte para liberar a leitura do arquivo ao grupo";
    if (::geteuid() == 0) {
        // Every folder on the way open to the child; the file readable by group 4 (adm) only.
        for (fs::path p = env.parent_path(); p != p.root_path(); p = p.parent_path())
            if (p.string().starts_with(fs::temp_directory_path().string() + "/")) ::chmod(p.c_str(), 0755);
        ASSERT_EQ(::chown(env.c_str(), 0, 4), 0);
        ASSERT_EQ(::chmod(env.c_str(), 0640), 0);
        const group* g = ::getgrgid(4);
        ASSERT_NE(g, nullptr);
        esperado = fmt::format("peça ao suporte para incluí-lo no grupo {}", g->gr_name);
    } else {
        ASSERT_EQ(::chmod(env.c_str(), 0), 0);
    }
    const auto como_outro_usuario = [] {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::exit(3);
        VariavelAmbiente chave("GEMINI_API_KEY", std::nullopt);
        diag::Captura captura;
        const bool sem_chave = _carregar_key().empty() && _carregar_key().empty();
        const auto avisos = captura.mensagens(diag::Nivel::aviso);
        std::cerr << avisos.size() << " aviso: " << (avisos.empty() ? "" : avisos[0]) << "\n";
        std::exit(sem_chave && avisos.size() == 1 ? 0 : 1);
    };
    EXPECT_EXIT(como_outro_usuario(), testing::ExitedWithCode(0),
                "1 aviso: O arquivo do cartório .*/etc/certidoes/.env existe mas este usuário \\(.*\\) não pode "
                "lê-lo: " +
                    esperado);
    definir_teste_gravavel({});
}

// Run as root into a link to a file only root may read: the target is never opened.
TEST(LerEnv, LinkNaoESeguidoNemAberto) {
    PastaPrograma programa;
    teste::PastaTemporaria fora;
    teste::gravar(fora / "shadow", "GEMINI_API_KEY=nao-leia\nCERTIDOES_TESTE_CHAVE=nao-leia\n");
    fs::create_symlink(fora / "shadow", programa.caminho() / ".env");
    const auto antes = fs::last_write_time(fora / "shadow");
    VariavelAmbiente chave("GEMINI_API_KEY", std::nullopt);
    VariavelAmbiente amb(CHAVE, std::nullopt);
    diag::Captura captura;
    EXPECT_EQ(_carregar_key(), "");
    EXPECT_EQ(_ler_env(CHAVE, "p"), "p");
    EXPECT_EQ(fs::last_write_time(fora / "shadow"), antes);
    // Saving does not write through the link either, nor replace it.
    const auto falha = salvar_configuracoes({{"T_GEMINI_MODEL", "m"}});
    ASSERT_TRUE(falha);
    EXPECT_THAT(falha->mensagem, HasSubstr("link simbólico"));
    EXPECT_TRUE(fs::is_symlink(programa.caminho() / ".env"));
    EXPECT_EQ(teste::ler(fora / "shadow"), "GEMINI_API_KEY=nao-leia\nCERTIDOES_TESTE_CHAVE=nao-leia\n");
}

struct CasoChave {
    const char* nome;
    std::optional<std::string> arquivo;  // nullopt: no .env
    std::optional<std::string> ambiente;
    std::string esperado;
};

TEST(CarregarKey, ArquivoPrimeiroDepoisAmbiente) {
    const std::vector<CasoChave> casos = {
        {"arquivo vence ambiente", "GEMINI_API_KEY=do-arquivo\n", std::string("do-ambiente"), "do-arquivo"},
        {"bom", "\xEF\xBB\xBFGEMINI_API_KEY = 'k1'\r\n", std::nullopt, "k1"},
        {"vazio no arquivo vence ambiente", "GEMINI_API_KEY=\n", std::string("do-ambiente"), ""},
        {"linha recuada nao encontrada", "  GEMINI_API_KEY=k\n", std::string("do-ambiente"), "do-ambiente"},
        {"linha recuada sem ambiente", "  GEMINI_API_KEY=k\n", std::nullopt, ""},
        {"sem arquivo", std::nullopt, std::string("do-ambiente"), "do-ambiente"},
        {"sem nada", std::nullopt, std::nullopt, ""},
        {"linha sem igual ignorada", "GEMINI_API_KEY\nGEMINI_API_KEY=k2\n", std::nullopt, "k2"},
        {"igual no valor", "GEMINI_API_KEY=a=b\n", std::nullopt, "a=b"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaPrograma programa;
        if (c.arquivo) teste::gravar(programa.caminho() / ".env", *c.arquivo);
        VariavelAmbiente amb("GEMINI_API_KEY", c.ambiente);
        EXPECT_EQ(_carregar_key(), c.esperado);
    }
}

TEST(CarregarKey, ArquivoIndecifravelAvisaEUsaAmbiente) {
    PastaPrograma programa;
    teste::gravar(programa.caminho() / ".env", "GEMINI_API_KEY=\xff\n");
    VariavelAmbiente amb("GEMINI_API_KEY", "do-ambiente");
    diag::Captura captura;
    EXPECT_EQ(_carregar_key(), "do-ambiente");
    EXPECT_TRUE(captura.contem(diag::Nivel::aviso, "Salve o arquivo em UTF-8."));
}

// One file alone, by each reader's line rule; the environment plays no part.
TEST(ValorNoArquivoEnv, RegraDoLeitorDeCadaChave) {
    struct Caso {
        const char* nome;
        std::string arquivo, chave;
        std::optional<std::string> esperado;
    };
    const std::vector<Caso> casos = {
        {"modelo", "T_GEMINI_MODEL = 'm1'\nT_GEMINI_MODEL=m2\n", "T_GEMINI_MODEL", "m1"},
        {"modelo recuado", "  T_GEMINI_MODEL=m\n", "T_GEMINI_MODEL", "m"},
        {"modelo ausente", "T_GEMINI_MODEL_X=m\n", "T_GEMINI_MODEL", std::nullopt},
        {"vazio e um valor", "QUORVEL_SERIAL=\n", "QUORVEL_SERIAL", ""},
        {"chave pela regra de _carregar_key", "GEMINI_API_KEY_VELHA=v\nGEMINI_API_KEY=k\n", "GEMINI_API_KEY", "v"},
        {"chave recuada nao conta", "  GEMINI_API_KEY=k\n", "GEMINI_API_KEY", std::nullopt},
    };
    VariavelAmbiente amb("T_GEMINI_MODEL", "do-ambiente");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaPrograma programa;
        teste::gravar(programa.caminho() / ".env", c.arquivo);
        EXPECT_EQ(valor_no_arquivo_env(programa.caminho() / ".env", c.chave), c.esperado);
    }
    PastaPrograma programa;
    EXPECT_EQ(valor_no_arquivo_env(programa.caminho() / ".env", "T_GEMINI_MODEL"), std::nullopt);
    teste::gravar(programa.caminho() / ".env", "T_GEMINI_MODEL=\xff\n");
    EXPECT_THROW(valor_no_arquivo_env(programa.caminho() / ".env", "T_GEMINI_MODEL"), base::ErroDecodificacao);
}

TEST(Pastas, RecursoBesideExecutavelVencePacote) {
    PastaPrograma programa;
    teste::PastaTemporaria recursos;
    const auto anterior = pasta_recursos();
    definir_pasta_recursos(recursos.caminho());
    teste::gravar(recursos / "img" / "logob.png", "pacote");
    teste::gravar(recursos / "img" / "icone.ico", "pacote");
    teste::gravar(programa.caminho() / "img" / "logob.png", "programa");
    EXPECT_EQ(resource_path("img/logob.png"), programa.caminho() / "img" / "logob.png");
    EXPECT_EQ(resource_path("img/icone.ico"), recursos / "img" / "icone.ico");
    EXPECT_EQ(resource_path("img/nada.png"), programa.caminho() / "img" / "nada.png");
    EXPECT_EQ(_caminho_env(), programa.caminho() / ".env");
    definir_pasta_recursos(anterior);
}

}  // namespace
}  // namespace certidoes::shell
