#include "configuracoes/configuracoes.h"

#include "apoio/apoio.h"
#include "apoio/proxy.h"
#include "apoio/servidor.h"
#include "shell/configuracao.h"
#include "shell/pastas.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace certidoes::configuracoes {
namespace {

using testing::HasSubstr;
using testing::Not;

std::size_t indice(std::string_view chave) {
    for (std::size_t i = 0; i < CAMPOS.size(); ++i)
        if (CAMPOS[i].chave == chave) return i;
    ADD_FAILURE() << chave;
    return 0;
}

// An installed program (the program folder is not writable) unless a case says otherwise.
class Instalado {
  public:
    explicit Instalado(bool instalado) {
        if (instalado) shell::definir_teste_gravavel([](const fs::path&) { return false; });
    }
    ~Instalado() { shell::definir_teste_gravavel({}); }
    Instalado(const Instalado&) = delete;
    Instalado& operator=(const Instalado&) = delete;
};

TEST(Situacao, DeOndeVemCadaValorEONoteQueODiz) {
    struct Caso {
        const char* nome;
        bool instalado;
        std::string usuario, programa, sistema;  // .env contents ("" : no file)
        std::optional<std::string> ambiente;     // the environment's value of `chave`
        std::string chave;
        std::string valor;  // the field's value
        std::string nota;   // a part of the note ("" : no note)
        std::string vazio;  // the placeholder
    };
    const teste::PastaPrograma referencia;  // only for the paths in the expected texts
    const std::vector<Caso> casos = {
        {"copia portatil: so a pasta do programa", false, "", "T_GEMINI_MODEL=m1\n", "T_GEMINI_MODEL=m-etc\n",
         std::nullopt, "T_GEMINI_MODEL", "m1", "", ""},
        {"instalado: o do usuario sobre o do cartorio", true, "E_GEMINI_MODEL=mu\n", "", "E_GEMINI_MODEL=me\n",
         std::nullopt, "E_GEMINI_MODEL", "mu", "Também definido no arquivo do cartório ", "vazio: usa me"},
        {"instalado: a pasta do programa sobre o cartorio", true, "", "T_GEMINI_MODEL=mp\n", "T_GEMINI_MODEL=me\n",
         std::nullopt, "T_GEMINI_MODEL", "", "Também definido no arquivo da pasta do programa ", "vazio: usa mp"},
        {"ambiente vale no lugar do arquivo", true, "E_GEMINI_MODEL=mu\n", "", "", std::string("m-amb"),
         "E_GEMINI_MODEL", "mu", "A variável de ambiente E_GEMINI_MODEL deste computador vale no lugar do valor daqui.",
         "vazio: usa a variável de ambiente E_GEMINI_MODEL"},
        {"ambiente vazio nao conta", true, "", "", "", std::string(""), "E_GEMINI_MODEL", "", "", ""},
        {"chave do ambiente so sem arquivo", true, "", "", "", std::string("k-amb"), "GEMINI_API_KEY", "",
         "Há também uma chave na variável de ambiente GEMINI_API_KEY; ela só vale quando nenhum arquivo de "
         "configurações tem chave.",
         "vazio: usa a variável de ambiente GEMINI_API_KEY"},
        {"chave do cartorio nunca aparece", true, "", "", "GEMINI_API_KEY=segredo-do-cartorio\n", std::nullopt,
         "GEMINI_API_KEY", "", "Também definido no arquivo do cartório ", "vazio: usa o valor do arquivo do cartório "},
        {"chave pela regra de _carregar_key", true, "GEMINI_API_KEY_ANTIGA=velha\nGEMINI_API_KEY=nova\n", "", "",
         std::nullopt, "GEMINI_API_KEY", "velha", "", ""},
        {"endereco padrao", true, "", "", "", std::nullopt, "QUORVEL_API_BASE", "", "",
         "vazio: usa https://informativos.quorvel.com.br/api/v1"},
        {"token do cartorio nunca aparece", true, "", "", "QUORVEL_API_TOKEN=tok-secreto\n", std::nullopt,
         "QUORVEL_API_TOKEN", "", "Também definido no arquivo do cartório ",
         "vazio: usa o valor do arquivo do cartório "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::PastaPrograma p;
        const Instalado instalado(c.instalado);
        if (!c.usuario.empty()) teste::gravar(p.configuracao() / ".env", c.usuario);
        if (!c.programa.empty()) teste::gravar(p.caminho() / ".env", c.programa);
        if (!c.sistema.empty()) teste::gravar(p.sistema() / ".env", c.sistema);
        teste::VariavelAmbiente amb(c.chave, c.ambiente);
        const Leitura l = ler();
        EXPECT_EQ(l.arquivo, c.instalado ? p.configuracao() / ".env" : p.caminho() / ".env");
        EXPECT_EQ(l.falha, "");
        ASSERT_EQ(l.situacoes.size(), CAMPOS.size());
        const Campo& campo = CAMPOS[indice(c.chave)];
        const Situacao& s = l.situacoes[indice(c.chave)];
        EXPECT_EQ(s.valor, c.valor);
        const std::string n = nota(campo, s);
        const std::string v = texto_se_vazio(campo, s);
        // An empty expectation: no text at all.
        EXPECT_THAT(n, c.nota.empty() ? testing::Matcher<std::string>(testing::IsEmpty()) : HasSubstr(c.nota));
        EXPECT_THAT(v, c.vazio.empty() ? testing::Matcher<std::string>(testing::IsEmpty()) : HasSubstr(c.vazio));
        for (const char* segredo : {"segredo-do-cartorio", "tok-secreto", "k-amb"}) {
            EXPECT_THAT(n, Not(HasSubstr(segredo)));
            EXPECT_THAT(v, Not(HasSubstr(segredo)));
        }
        if (s.outro) {
            EXPECT_THAT(n, HasSubstr(s.outro->first.string()));
        }
    }
}

TEST(Situacao, ArquivoDoUsuarioIlegivelEDitoEContaComoAusente) {
    teste::PastaPrograma p;
    const Instalado instalado(true);
    teste::gravar(p.configuracao() / ".env", "T_GEMINI_MODEL=ol\xe1\n");
    const Leitura l = ler();
    EXPECT_THAT(l.falha, HasSubstr((p.configuracao() / ".env").string()));
    EXPECT_THAT(l.falha, HasSubstr("salve-o em UTF-8"));
    EXPECT_NE(l.detalhe, "");
    for (const Situacao& s : l.situacoes)
        EXPECT_EQ(s.valor, "");
}

// The dialog says why the office's file is not used, besides the user's own.
TEST(Situacao, ArquivoDoCartorioNaoUsadoEDito) {
    teste::PastaPrograma p;
    const Instalado instalado(true);
    teste::gravar(p.sistema() / ".env", "GEMINI_API_KEY=segredo-do-cartorio\n");
    fs::permissions(p.sistema() / ".env", fs::perms::others_write, fs::perm_options::add);
    const Leitura l = ler();
    EXPECT_THAT(l.falha, HasSubstr("O arquivo do cartório " + (p.sistema() / ".env").string() +
                                   " pode ser alterado por qualquer usuário e foi ignorado"));
    EXPECT_THAT(l.falha, Not(HasSubstr("segredo-do-cartorio")));
    EXPECT_FALSE(l.situacoes[0].outro);
}

class TesteDaChave : public testing::Test {
  protected:
    teste::PastaPrograma programa_;
    teste::ServidorTeste servidor_;
    teste::VariavelAmbiente base_{"GEMINI_API_BASE", servidor_.base()};
    teste::VariavelAmbiente ca_{"CERTIDOES_CA_BUNDLE", std::nullopt};
};

TEST_F(TesteDaChave, VereditoDeCadaResposta) {
    struct Caso {
        int status;
        Veredito veredito;
        std::string inicio;  // of the message
    };
    const std::vector<Caso> casos = {
        {200, Veredito::aceita, "A chave funciona"},
        {400, Veredito::recusada, "A chave não funciona: o serviço Gemini a recusou"},
        {401, Veredito::recusada, "A chave não funciona"},
        {403, Veredito::recusada, "A chave não funciona"},
        {404, Veredito::erro_servico, "O serviço Gemini respondeu com um erro"},
        {429, Veredito::erro_servico, "O serviço Gemini respondeu com um erro"},
        {503, Veredito::erro_servico, "O serviço Gemini respondeu com um erro"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.status);
        // The stand-in quotes the key back: it never reaches the texts.
        servidor_.roteirizar({{c.status, R"({"error": {"message": "chave CHAVE-DO-TESTE-42 recebida"}})"}});
        const ResultadoTeste r = testar_chave("  CHAVE-DO-TESTE-42 ");
        EXPECT_EQ(r.veredito, c.veredito);
        EXPECT_THAT(r.mensagem, testing::StartsWith(c.inicio));
        EXPECT_THAT(r.detalhe, HasSubstr(servidor_.base()));
        if (c.status != 200) {
            EXPECT_THAT(r.detalhe, HasSubstr("HTTP " + std::to_string(c.status)));
        }
        EXPECT_THAT(r.mensagem + r.detalhe, Not(HasSubstr("CHAVE-DO-TESTE-42")));
        const auto pedido = servidor_.pedidos().back();
        EXPECT_EQ(pedido.metodo, "GET");
        EXPECT_EQ(pedido.caminho, "/v1beta/models");
        EXPECT_EQ(pedido.cabecalhos.at("x-goog-api-key"), "CHAVE-DO-TESTE-42");
    }
}

// With the key accepted, each stage's model is asked for: the one typed, or
// the settings' for an empty field; one the service does not offer is said
// with the field to correct.
TEST_F(TesteDaChave, ModelosDasDuasEtapas) {
    const teste::VariavelAmbiente modelo_e("E_GEMINI_MODEL", "modelo-das-configuracoes");
    servidor_.responder_com([](const teste::PedidoRecebido& p) -> teste::RespostaRoteirizada {
        if (p.caminho == "/v1beta/models" || p.caminho == "/v1beta/models/gemini-3-flash" ||
            p.caminho == "/v1beta/models/modelo-das-configuracoes")
            return {200, R"({"models":[]})"};
        return {404, R"({"error": {"code": 404, "message": "models/x is not found", "status": "NOT_FOUND"}})"};
    });
    struct Caso {
        std::string modelo_t, modelo_e;
        Veredito veredito;
        std::string mensagem, pedido;  // the start of the message, the last model asked for
    };
    for (const Caso& c :
         {Caso{"gemini-3-flash", "", Veredito::aceita, "A chave funciona: o serviço Gemini a aceitou.",
               "/v1beta/models/modelo-das-configuracoes"},
          Caso{" gemini-9 ", "gemini-3-flash", Veredito::modelo_inexistente,
               "A chave funciona, mas o modelo da Etapa 1 (gemini-9) não existe no serviço ou não está liberado para "
               "esta chave: corrija o campo “Modelo da Etapa 1” e teste de novo.",
               "/v1beta/models/gemini-9"},
          Caso{"gemini-3-flash", "gemini-8", Veredito::modelo_inexistente,
               "A chave funciona, mas o modelo da Etapa 2 (gemini-8)", "/v1beta/models/gemini-8"}}) {
        SCOPED_TRACE(c.modelo_t + " " + c.modelo_e);
        const ResultadoTeste r = testar_chave("CHAVE-DO-TESTE-42", std::nullopt, c.modelo_t, c.modelo_e);
        EXPECT_EQ(r.veredito, c.veredito);
        EXPECT_THAT(r.mensagem, testing::StartsWith(c.mensagem));
        EXPECT_EQ(servidor_.pedidos().back().caminho, c.pedido);
        EXPECT_THAT(r.detalhe, HasSubstr("GET /models/"));
        EXPECT_THAT(r.mensagem + r.detalhe, Not(HasSubstr("CHAVE-DO-TESTE-42")));
    }
}

TEST_F(TesteDaChave, ServicoForaDoArOuChaveVazia) {
    const std::string fechada = [] {
        teste::ServidorTeste temporario;
        return temporario.base();
    }();
    teste::VariavelAmbiente base("GEMINI_API_BASE", fechada);
    const ResultadoTeste r = testar_chave("k");
    EXPECT_EQ(r.veredito, Veredito::sem_conexao);
    EXPECT_THAT(r.mensagem, HasSubstr("Não foi possível falar com o serviço Gemini"));
    EXPECT_THAT(r.detalhe, HasSubstr(fechada));

    const ResultadoTeste vazia = testar_chave("   ");
    EXPECT_EQ(vazia.veredito, Veredito::sem_chave);
    EXPECT_EQ(vazia.mensagem, "Digite a chave no campo antes de testar.");
    EXPECT_TRUE(servidor_.pedidos().empty());
}

// "Testar chave" goes through the proxy typed in the dialog, over TLS in the
// tunnel: the proxy never sees the key; its refusal is its own verdict.
TEST(TesteDaChavePeloProxy, ProxyDigitadoAceitoOuRecusado) {
    teste::PastaPrograma programa;
    teste::PastaTemporaria pasta;
    const auto certs = teste::gerar_certificados(pasta.caminho());
    teste::ServidorTeste servidor(&certs);
    servidor.roteirizar({{200, "{}"}});
    teste::VariavelAmbiente base("GEMINI_API_BASE", fmt::format("https://servico.teste:{}/v1beta", servidor.porta()));
    teste::VariavelAmbiente ca("CERTIDOES_CA_BUNDLE", certs.ca.string());
    std::vector<std::unique_ptr<teste::VariavelAmbiente>> sem_proxy;
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        sem_proxy.push_back(std::make_unique<teste::VariavelAmbiente>(v, std::nullopt));
    teste::ProxyTeste proxy(teste::ProxyTeste::Modo::exigir_credenciais, "ti:segredo-do-proxy");
    const std::string porta = std::to_string(proxy.porta());

    const ResultadoTeste sem = testar_chave("CHAVE-DO-TESTE-42", proxy_do_teste("127.0.0.1:" + porta, ""));
    EXPECT_EQ(sem.veredito, Veredito::proxy);
    EXPECT_EQ(sem.mensagem, "O proxy 127.0.0.1:" + porta +
                                " recusou a conexão (407: exige usuário e senha): confira o usuário e a senha no "
                                "endereço do proxy nas configurações e teste de novo.");
    EXPECT_TRUE(servidor.pedidos().empty());

    const ResultadoTeste com =
        testar_chave("CHAVE-DO-TESTE-42", proxy_do_teste("http://ti:segredo-do-proxy@127.0.0.1:" + porta, ""));
    EXPECT_EQ(com.veredito, Veredito::aceita) << com.detalhe;
    ASSERT_EQ(servidor.pedidos().size(), 1u);
    EXPECT_EQ(servidor.pedidos()[0].cabecalhos.at("x-goog-api-key"), "CHAVE-DO-TESTE-42");
    EXPECT_EQ(proxy.tuneis(), 1u);
    EXPECT_THAT(proxy.trafego(), Not(HasSubstr("CHAVE-DO-TESTE-42")));
    for (const auto& p : proxy.pedidos())
        EXPECT_THAT(p, Not(HasSubstr("CHAVE-DO-TESTE-42")));
    for (const auto& r : {sem, com})
        EXPECT_THAT(r.mensagem + r.detalhe, Not(HasSubstr("segredo-do-proxy")));
}

// A field left empty tests what would apply: another file's proxy; an
// environment variable wins over the typed value, as it does once saved.
TEST(TesteDaChavePeloProxy, ProxyDoTesteSegueAsCamadas) {
    teste::PastaPrograma p;
    const Instalado instalado(true);
    teste::gravar(p.sistema() / ".env", "HTTPS_PROXY=http://do-cartorio:3128\nNO_PROXY=.cartorio.local\n");
    std::vector<std::unique_ptr<teste::VariavelAmbiente>> sem_proxy;
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        sem_proxy.push_back(std::make_unique<teste::VariavelAmbiente>(v, std::nullopt));
    EXPECT_EQ(proxy_do_teste("", "").endereco, "http://do-cartorio:3128");
    EXPECT_EQ(proxy_do_teste("", "").excecoes, ".cartorio.local");
    EXPECT_EQ(proxy_do_teste(" http://digitado:8080 ", "").endereco, "http://digitado:8080");
    teste::VariavelAmbiente amb("https_proxy", "http://do-ambiente:1");
    EXPECT_EQ(proxy_do_teste("http://digitado:8080", "").endereco, "http://do-ambiente:1");
    const Leitura l = ler();
    EXPECT_THAT(nota(CAMPOS[indice_do_campo(PROXY)], l.situacoes[indice_do_campo(PROXY)]),
                HasSubstr("A variável de ambiente https_proxy deste computador vale no lugar do valor daqui."));
    EXPECT_EQ(shell::proxy_configurado().endereco, "http://do-ambiente:1");
}

}  // namespace
}  // namespace certidoes::configuracoes
