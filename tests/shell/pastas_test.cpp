#include "shell/pastas.h"

#include "apoio/apoio.h"
#include "extraction/campos.h"
#include "shell/configuracao.h"
#include "shell/logs.h"
#include "shell/perfis.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace certidoes::shell {
namespace {

using teste::PastaPrograma;
using teste::VariavelAmbiente;

// Makes the program folder writable or not through the seam, and restores it.
class Gravavel {
  public:
    explicit Gravavel(bool gravavel) {
        definir_teste_gravavel([gravavel](const fs::path&) { return gravavel; });
    }
    ~Gravavel() { definir_teste_gravavel({}); }
};

struct CasoLocal {
    const char* nome;
    bool gravavel;
    std::optional<std::string> xdg_config;  // relative to the test's HOME; "rel" stays relative
    std::optional<std::string> xdg_state;
    // Expected, relative to the program folder ("P/..."), the HOME ("H/...") or the /etc folder ("E/...").
    std::string configuracao;
    std::string estado;
    std::vector<std::string> envs;
    std::string log_diagnostico;  // "C/..." is the working directory
};

TEST(Locais, RegraDasPastas) {
    const std::vector<CasoLocal> casos = {
        {"pasta do programa gravável: tudo fica nela",
         true,
         std::nullopt,
         std::nullopt,
         "P",
         "P",
         {"P/.env"},
         "C/certidoes_obito_erros.log"},
        {"gravável, mesmo com XDG definido", true, "xc", "xs", "P", "P", {"P/.env"}, "C/certidoes_obito_erros.log"},
        {"somente leitura, sem XDG: padrões da pasta pessoal",
         false,
         std::nullopt,
         std::nullopt,
         "H/.config/certidoes",
         "H/.local/state/certidoes",
         {"E/.env", "P/.env", "H/.config/certidoes/.env"},
         "H/.local/state/certidoes/certidoes_obito_erros.log"},
        {"somente leitura, com XDG",
         false,
         "xc",
         "xs",
         "H/xc/certidoes",
         "H/xs/certidoes",
         {"E/.env", "P/.env", "H/xc/certidoes/.env"},
         "H/xs/certidoes/certidoes_obito_erros.log"},
        {"XDG relativo é ignorado",
         false,
         "rel",
         "rel",
         "H/.config/certidoes",
         "H/.local/state/certidoes",
         {"E/.env", "P/.env", "H/.config/certidoes/.env"},
         "H/.local/state/certidoes/certidoes_obito_erros.log"},
        {"XDG vazio é ignorado",
         false,
         "",
         "",
         "H/.config/certidoes",
         "H/.local/state/certidoes",
         {"E/.env", "P/.env", "H/.config/certidoes/.env"},
         "H/.local/state/certidoes/certidoes_obito_erros.log"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaPrograma programa;
        teste::PastaTemporaria casa;
        const auto xdg = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
            if (!v) return std::nullopt;
            if (v->empty() || *v == "rel") return *v;
            return (casa / *v).string();
        };
        VariavelAmbiente home("HOME", casa.caminho().string());
        VariavelAmbiente config("XDG_CONFIG_HOME", xdg(c.xdg_config));
        VariavelAmbiente estado("XDG_STATE_HOME", xdg(c.xdg_state));
        Gravavel g(c.gravavel);
        const auto caminho = [&](const std::string& r) {
            const fs::path base = r[0] == 'P'   ? programa.caminho()
                                  : r[0] == 'H' ? casa.caminho()
                                  : r[0] == 'E' ? programa.sistema()
                                                : fs::current_path();
            return r.size() > 2 ? base / r.substr(2) : base;
        };
        EXPECT_EQ(e_copia_portatil(), c.gravavel);
        EXPECT_EQ(pasta_configuracao(), caminho(c.configuracao));
        EXPECT_EQ(pasta_estado(), caminho(c.estado));
        EXPECT_EQ(_caminho_env(), caminho(c.configuracao) / ".env");
        EXPECT_EQ(caminho_configuracao("config_campos_obito.json"),
                  caminho(c.configuracao) / "config_campos_obito.json");
        std::vector<fs::path> envs;
        for (const auto& e : c.envs)
            envs.push_back(caminho(e));
        EXPECT_EQ(arquivos_env(), envs);
        EXPECT_EQ(caminho_log_diagnostico("obito"), caminho(c.log_diagnostico));
        // Reading decides nothing on disk.
        EXPECT_TRUE(teste::nomes_em(casa.caminho()).empty());
    }
}

TEST(Locais, PastaDeInstalacaoNuncaEPortatil) {
    PastaPrograma programa;
    Gravavel g(true);  // as for root, who may write anywhere
    definir_base_dir(pasta_instalada());
    EXPECT_FALSE(e_copia_portatil());
    EXPECT_EQ(pasta_configuracao(), programa.configuracao());
    EXPECT_EQ(pasta_estado(), programa.estado());
}

// The layered settings files of an installed program.
struct CasoCamadas {
    const char* nome;
    bool gravavel;
    std::optional<std::string> etc;  // /etc/certidoes/.env
    std::optional<std::string> programa;
    std::optional<std::string> usuario;
    std::optional<std::string> ambiente;  // the variable of the key
    std::string ler_env;                  // _ler_env(key, "padrao") with key CERTIDOES_TESTE_CHAVE
    std::string carregar_key;             // _carregar_key() when the files hold GEMINI_API_KEY instead
};

TEST(Locais, ArquivosEnvEmCamadas) {
    const std::vector<CasoCamadas> casos = {
        {"só /etc", false, "K=etc\n", std::nullopt, std::nullopt, std::nullopt, "etc", "etc"},
        {"/etc e usuário: usuário vence", false, "K=etc\n", std::nullopt, "K=usr\n", std::nullopt, "usr", "usr"},
        {"/etc e programa: programa vence", false, "K=etc\n", "K=prg\n", std::nullopt, std::nullopt, "prg", "prg"},
        {"os três: usuário vence", false, "K=etc\n", "K=prg\n", "K=usr\n", std::nullopt, "usr", "usr"},
        {"usuário sem a chave: /etc vale", false, "K=etc\n", std::nullopt, "OUTRA=1\n", std::nullopt, "etc", "etc"},
        {"vazio no usuário vence /etc", false, "K=etc\n", std::nullopt, "K=\n", std::nullopt, "", ""},
        {"ambiente: antes dos arquivos para _ler_env, depois para a chave", false, "K=etc\n", std::nullopt, "K=usr\n",
         "amb", "amb", "usr"},
        {"sem arquivo com a chave: ambiente", false, "OUTRA=1\n", std::nullopt, std::nullopt, "amb", "amb", "amb"},
        {"nada", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "padrao", ""},
        {"cópia portátil não lê /etc", true, "K=etc\n", std::nullopt, std::nullopt, std::nullopt, "padrao", ""},
        {"cópia portátil: o .env do programa", true, "K=etc\n", "K=prg\n", std::nullopt, std::nullopt, "prg", "prg"},
    };
    const auto trocar = [](const std::string& texto, const std::string& chave) {
        std::string r = texto;
        for (auto i = r.find("K="); i != std::string::npos; i = r.find("K=", i + chave.size()))
            if (i == 0 || r[i - 1] == '\n') r.replace(i, 1, chave);
        return r;
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        for (const std::string chave : {"CERTIDOES_TESTE_CHAVE", "GEMINI_API_KEY"}) {
            PastaPrograma programa;
            Gravavel g(c.gravavel);
            if (c.etc) teste::gravar(programa.sistema() / ".env", trocar(*c.etc, chave));
            if (c.programa) teste::gravar(programa.caminho() / ".env", trocar(*c.programa, chave));
            if (c.usuario) teste::gravar(programa.configuracao() / ".env", trocar(*c.usuario, chave));
            VariavelAmbiente amb(chave, c.ambiente);
            if (chave == "GEMINI_API_KEY") {
                EXPECT_EQ(_carregar_key(), c.carregar_key);
            } else {
                EXPECT_EQ(_ler_env(chave, "padrao"), c.ler_env);
            }
        }
    }
}

TEST(Locais, CamadaIlegivelAvisaEFicaDeFora) {
    PastaPrograma programa;
    Gravavel g(false);
    teste::gravar(programa.sistema() / ".env", "CERTIDOES_TESTE_CHAVE=etc\n");
    teste::gravar(programa.configuracao() / ".env", "CERTIDOES_TESTE_CHAVE=\xff\n");
    VariavelAmbiente amb("CERTIDOES_TESTE_CHAVE", std::nullopt);
    diag::Captura captura;
    EXPECT_EQ(_ler_env("CERTIDOES_TESTE_CHAVE"), "etc");
    EXPECT_EQ(captura.mensagens(diag::Nivel::aviso),
              std::vector<std::string>{
                  fmt::format("Falha ao ler o .env (erro de decodificação UTF-8 em {}). Salve o arquivo em UTF-8.",
                              (programa.configuracao() / ".env").string())});
}

// Read-only program folder, made so by the seam or for real (the latter skips
// as root, whom permissions do not stop).
class SomenteLeitura : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            if (::geteuid() == 0)
                GTEST_SKIP() << "como root as permissões não impedem a gravação; o caso real "
                                "fica para um usuário comum (o caso pelo seam cobre a regra)";
            ASSERT_EQ(::chmod(programa_.caminho().c_str(), 0555), 0);
        } else {
            definir_teste_gravavel([](const fs::path&) { return false; });
        }
    }
    void TearDown() override {
        ::chmod(programa_.caminho().c_str(), 0755);
        definir_teste_gravavel({});
    }
    PastaPrograma programa_;
};

TEST_P(SomenteLeitura, SelecaoELogDiarioVaoParaAsPastasDoUsuarioESobrevivemAReabertura) {
    const PerfilCertidao& obito = perfil_por_codigo("obito");
    EXPECT_FALSE(e_copia_portatil());

    auto selecao = extraction::carregar_config_campos(obito);
    ASSERT_GE(selecao.size(), 2u);
    auto it = selecao.begin();
    it->second = false;
    (++it)->second = false;
    const auto esperada = selecao;
    EXPECT_FALSE(extraction::salvar_config_campos(obito, selecao));
    write_log("CentralCertidoes", "SISTEMA", "linha do teste");

    EXPECT_TRUE(teste::nomes_em(programa_.caminho()).empty());
    EXPECT_EQ(teste::nomes_em(programa_.configuracao()), std::vector<std::string>{obito.arquivo_config_campos});
    const auto logs = teste::nomes_em(programa_.estado() / "logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(teste::ler(programa_.estado() / "logs" / logs[0]).find("linha do teste"), std::string::npos);
    for (const fs::path& p : {programa_.configuracao(), programa_.estado(), programa_.estado() / "logs"}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }

    // Reopening (a new decision on the same folder) finds the selection again.
    definir_base_dir(programa_.caminho());
    EXPECT_EQ(extraction::carregar_config_campos(obito), esperada);
}

INSTANTIATE_TEST_SUITE_P(Modos, SomenteLeitura, testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("PermissaoReal") : std::string("Seam"); });

struct CasoSalvar {
    const char* nome;
    std::optional<std::string> antes;  // the user's .env before; nullopt: none
    std::map<std::string, std::string> valores;
    std::string depois;
};

TEST(SalvarConfiguracoes, ReescreveOuAcrescentaMantendoOResto) {
    const std::vector<CasoSalvar> casos = {
        {"sem arquivo", std::nullopt, {{"T_GEMINI_MODEL", "m-t"}}, "T_GEMINI_MODEL=m-t\n"},
        {"troca no lugar",
         "X=1\nT_GEMINI_MODEL=velho\nY=2\n",
         {{"T_GEMINI_MODEL", "novo"}},
         "X=1\nT_GEMINI_MODEL=novo\nY=2\n"},
        {"acrescenta no fim com a quebra do arquivo", "A=1\r\nB=2", {{"B", "3"}, {"C", "4"}}, "A=1\r\nB=3\r\nC=4\r\n"},
        {"duplicadas e recuadas saem", "A=1\n  A = 2\nA_B=3\n", {{"A", "9"}}, "A=9\nA_B=3\n"},
        {"valor vazio apaga a chave", "A=1\nB=2\n", {{"A", ""}}, "B=2\n"},
        {"linhas que não são chaves ficam", "# anotação\n\nA=1\n", {{"A", "2"}}, "# anotação\n\nA=2\n"},
        {"chave antes de uma linha que _carregar_key tomaria",
         "GEMINI_API_KEY_ANTIGA=z\nGEMINI_API_KEY=velha\n",
         {{"GEMINI_API_KEY", "nova"}},
         "GEMINI_API_KEY=nova\nGEMINI_API_KEY_ANTIGA=z\n"},
        {"valor com igual", std::nullopt, {{"A", "b=c"}}, "A=b=c\n"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaPrograma programa;
        Gravavel g(false);
        if (c.antes) teste::gravar(programa.configuracao() / ".env", *c.antes);
        EXPECT_FALSE(salvar_configuracoes(c.valores));
        EXPECT_EQ(teste::ler(programa.configuracao() / ".env"), c.depois);
        for (const auto& [chave, valor] : c.valores) {
            VariavelAmbiente amb(chave, std::nullopt);
            EXPECT_EQ(_ler_env(chave), valor) << chave;
            if (chave == "GEMINI_API_KEY") {
                EXPECT_EQ(_carregar_key(), valor);
            }
        }
    }
}

TEST(SalvarConfiguracoes, ArquivoEPastaSoDoDono) {
    PastaPrograma programa;
    Gravavel g(false);
    const mode_t mascara = ::umask(0);  // not even a permissive umask widens them
    const auto falha = salvar_configuracoes({{"GEMINI_API_KEY", "segredo"}});
    ::umask(mascara);
    ASSERT_FALSE(falha) << falha->mensagem;
    struct stat st {};
    ASSERT_EQ(::stat(programa.configuracao().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((programa.configuracao() / ".env").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the .env: no temporary file is left behind.
    EXPECT_EQ(teste::nomes_em(programa.configuracao()), std::vector<std::string>{".env"});
}

TEST(SalvarConfiguracoes, NadaMudaQuandoNaoDaParaSalvar) {
    struct Caso {
        const char* nome;
        std::map<std::string, std::string> valores;
        std::string antes;
        std::string mensagem_comeca;
    };
    const std::vector<Caso> casos = {
        {"quebra de linha no valor", {{"A", "x\ny"}}, "A=1\n", "O valor de A não pode ter quebra de linha"},
        {"espaço na ponta", {{"A", " x"}}, "A=1\n", "O valor de A não pode ter quebra de linha"},
        {"aspas na ponta", {{"A", "'x'"}}, "A=1\n", "O valor de A"},
        {"nome inválido", {{"A B", "x"}}, "A=1\n", "Nome de configuração inválido: A B."},
        {"arquivo atual não é UTF-8", {{"A", "2"}}, "A=\xff\n", "O arquivo de configurações "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        PastaPrograma programa;
        Gravavel g(false);
        teste::gravar(programa.configuracao() / ".env", c.antes);
        const auto falha = salvar_configuracoes(c.valores);
        ASSERT_TRUE(falha);
        EXPECT_EQ(falha->mensagem.rfind(c.mensagem_comeca, 0), 0u) << falha->mensagem;
        EXPECT_EQ(teste::ler(programa.configuracao() / ".env"), c.antes);
    }
}

TEST(SalvarConfiguracoes, FalhaDeGravacaoViraMensagemSemOValor) {
    PastaPrograma programa;
    Gravavel g(false);
    teste::PastaTemporaria outra;
    teste::gravar(outra / "arquivo", "x");
    VariavelAmbiente config("XDG_CONFIG_HOME", (outra / "arquivo").string());
    const auto falha = salvar_configuracoes({{"GEMINI_API_KEY", "segredo-123"}});
    ASSERT_TRUE(falha);
    EXPECT_EQ(falha->mensagem, "As configurações não puderam ser salvas em " +
                                   (outra / "arquivo" / "certidoes").string() +
                                   "; confira o espaço em disco e a permissão de gravação dessa pasta.");
    EXPECT_FALSE(falha->detalhe.empty());
    EXPECT_EQ((falha->mensagem + falha->detalhe).find("segredo"), std::string::npos);
}

}  // namespace
}  // namespace certidoes::shell
