// End to end: the batch runner reads and writes only real files and folders
// of the book. Record files, photos and folders that are symbolic links are
// skipped with a warning naming them; nothing behind them is read, sent to
// the model or written.

#include "amostra.h"
#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "apoio/servidor.h"
#include "apoio/simulador.h"
#include "base/csv.h"
#include "base/texto.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace certidoes {
namespace {

namespace fs = std::filesystem;
using teste::Processo;
using testing::HasSubstr;
using testing::Not;

const std::string MARCA_AMBIENTE = "AMB-7f3c9e1d";

class LinksSimbolicos : public teste::ComAmostra {
  protected:
    fs::path livro() const { return pasta_ / "livro"; }
    // A folder outside the book, for links to point at.
    fs::path fora(const std::string& nome) const {
        fs::create_directories(pasta_ / "fora" / nome);
        return pasta_ / "fora" / nome;
    }

    std::unique_ptr<Processo> lote(const std::string& base, const std::string& etapa) const {
        return std::make_unique<Processo>(
            std::vector<std::string>{lote_, "--tipo", "casamento", "--pasta", livro().string(), "--folha", "0V",
                                     "--etapa", etapa},
            std::map<std::string, std::string>{{"GEMINI_API_BASE", base},
                                               {"GEMINI_API_KEY", "chave-de-teste"},
                                               {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                                               {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                                               {"GEMINI_ESPERA_ESCALA", "0"},
                                               {"MARCA_AMBIENTE", MARCA_AMBIENTE}},
            pasta_.caminho().string());
    }

    teste::PastaTemporaria pasta_;
};

TEST_F(LinksSimbolicos, Etapa2NaoLeNemGravaAtravesDeLinks) {
    // The stand-in keeps every request whole: what was sent is checked below.
    teste::ServidorTeste servidor;
    servidor.responder_com([](const teste::PedidoRecebido& p) -> teste::RespostaRoteirizada {
        if (p.metodo == "GET") return {200, R"({"models":[]})"};
        const std::string resposta = p.corpo.find("REGISTRO-UM") != std::string::npos
                                         ? "TERMO|||1\nNOME_NOIVO_SOLTEIRO|||José\nNOVO_NOME_NOIVO|||José"
                                         : "TERMO|||5";  // no groom's name: set apart
        return {200, teste::resposta_gemini(resposta)};
    });
    const fs::path arquivos = livro() / "arquivos";
    fs::create_directories(arquivos);
    teste::gravar(arquivos / "certidao_0001.txt", "<<<MATRICULA 0001>>>\nREGISTRO-UM de José");
    teste::gravar(arquivos / "certidao_0005.txt", "<<<MATRICULA 0005>>>\nREGISTRO-CINCO sem nome");
    const fs::path segredo = fora("arquivo") / "segredo.txt";
    teste::gravar(segredo, "SEGREDO-FORA-DO-LIVRO");
    fs::create_symlink("/proc/self/environ", arquivos / "certidao_0002.txt");
    fs::create_symlink("/etc/hostname", arquivos / "certidao_0003.txt");
    fs::create_symlink(segredo, arquivos / "certidao_0004.txt");
    const fs::path outra_n = fora("arquivos_N");
    teste::gravar(outra_n / "certidao_9_N.txt", "<<<MATRICULA 9>>>\nFORA-N-TEXTO");
    fs::create_directory_symlink(outra_n, livro() / "arquivos_N");

    auto p = lote(servidor.base(), "2");
    ASSERT_EQ(p->esperar(), 0) << p->saida() << p->erros();

    // Nothing behind a link went to the model.
    std::string enviado;
    for (const auto& pedido : servidor.pedidos())
        enviado += pedido.corpo + "\n";
    for (const std::string& marca : {MARCA_AMBIENTE, std::string("SEGREDO-FORA-DO-LIVRO"), std::string("FORA-N-TEXTO")})
        EXPECT_THAT(enviado, Not(HasSubstr(marca)));
    if (fs::exists("/etc/hostname")) {
        const std::string host = base::aparar(teste::ler("/etc/hostname"));
        if (host.size() >= 6) {
            EXPECT_THAT(enviado, Not(HasSubstr(host)));
        }
    }
    EXPECT_THAT(enviado, HasSubstr("REGISTRO-UM"));
    EXPECT_THAT(enviado, HasSubstr("REGISTRO-CINCO"));

    // Each link is named, in the pane and in the run log.
    std::string log;
    for (const auto& n : teste::nomes_em(livro()))
        if (n.starts_with("certidoes_log_")) log = teste::ler(livro() / n);
    for (const char* nome : {"certidao_0002.txt", "certidao_0003.txt", "certidao_0004.txt"}) {
        const std::string aviso = fmt::format("'arquivos/{}' foi ignorado por ser um link simbólico", nome);
        EXPECT_THAT(p->saida(), HasSubstr(aviso));
        EXPECT_THAT(log, HasSubstr(aviso));
    }
    const std::string aviso_n =
        fmt::format("arquivos_N — A pasta '{}' é um link simbólico e não é usada", (livro() / "arquivos_N").string());
    EXPECT_THAT(p->saida(), HasSubstr(aviso_n));
    EXPECT_THAT(log, HasSubstr(aviso_n));
    // The audit reads nothing through it either, and says so.
    EXPECT_THAT(p->saida(), HasSubstr("ATENCAO: A pasta '" + (livro() / "arquivos_N").string() + "' é um link"));

    // Nothing was written or moved through the link; the record set apart stays where it was.
    EXPECT_EQ(teste::nomes_em(outra_n), std::vector<std::string>{"certidao_9_N.txt"});
    EXPECT_TRUE(fs::exists(arquivos / "certidao_0005.txt"));
    EXPECT_EQ(teste::ler(segredo), "SEGREDO-FORA-DO-LIVRO");
    std::vector<std::string> linhas;
    for (const auto& n : teste::nomes_em(livro()))
        if (n.starts_with("certidoes_casamento_") && n.ends_with(".csv"))
            for (const auto& l : base::ler_csv(livro() / n).linhas)
                linhas.push_back(l.at("Arquivo"));
    EXPECT_EQ(linhas, std::vector<std::string>{"certidao_0001.txt"});
}

TEST_F(LinksSimbolicos, Etapa1IgnoraFotoLinkENaoGravaEmPastasLink) {
    fs::copy(*comum_ / "livro", livro());
    // A photo outside the book, linked in; the raw pages and problem records led outside too.
    fs::copy_file(livro() / "1.jpg", fora("fotos") / "1.jpg");
    fs::create_symlink(pasta_ / "fora" / "fotos" / "1.jpg", livro() / "9.jpg");
    const fs::path brutas = fora("paginas_brutas");
    const fs::path outra_n = fora("arquivos_N");
    fs::create_directory_symlink(brutas, livro() / "paginas_brutas");
    fs::create_directory_symlink(outra_n, livro() / "arquivos_N");

    const nlohmann::json cenario = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
    teste::SimuladorProcesso sim(SIMULADOR, cenario);
    auto p = lote(sim.base(), "1");
    ASSERT_EQ(p->esperar(), 0) << p->saida() << p->erros();

    EXPECT_THAT(p->erros(), HasSubstr("'" + (livro() / "9.jpg").string() + "' foi ignorado por ser um link simbólico"));
    std::string log;
    for (const auto& n : teste::nomes_em(livro()))
        if (n.starts_with("transcricao_log_")) log = teste::ler(livro() / n);
    EXPECT_THAT(log, HasSubstr("\nImagens   : 5\n"));  // the five photos of the book, not the link
    EXPECT_THAT(log, HasSubstr("⚠️ A pasta '" + (livro() / "paginas_brutas").string() + "' é um link simbólico"));
    EXPECT_THAT(log, HasSubstr("⚠️ A pasta '" + (livro() / "arquivos_N").string() + "' é um link simbólico"));
    EXPECT_THAT(log, HasSubstr("⚠️ Não foi possível mover certidao_N.txt para arquivos_N/: A pasta '"));
    EXPECT_THAT(p->erros(), HasSubstr("Falha ao gravar página bruta 0V.jpg [esquerda]: A pasta '"));
    EXPECT_TRUE(teste::nomes_em(brutas).empty());
    EXPECT_TRUE(teste::nomes_em(outra_n).empty());
    EXPECT_TRUE(fs::exists(livro() / "arquivos" / "certidao_N.txt"));  // kept in the book, not lost
}

TEST_F(LinksSimbolicos, Etapa1ComArquivosLinkParaAntesDeGastar) {
    fs::copy(*comum_ / "livro", livro());
    const fs::path destino = fora("arquivos");
    fs::create_directory_symlink(destino, livro() / "arquivos");
    const teste::PastaTemporaria registro;
    teste::SimuladorProcesso sim(SIMULADOR, nlohmann::json::parse(std::ifstream(CENARIO_DEMO)),
                                 (registro / "pedidos.txt").string());
    auto p = lote(sim.base(), "1");
    EXPECT_EQ(p->esperar(), 1) << p->saida() << p->erros();
    EXPECT_THAT(p->saida(), HasSubstr("[ATENCAO T1] A pasta '" + (livro() / "arquivos").string() +
                                      "' é um link simbólico e não é usada: o programa só lê e grava em pastas que "
                                      "estão de fato dentro da pasta do livro; troque o link por uma pasta comum."));
    EXPECT_TRUE(teste::nomes_em(destino).empty());
    EXPECT_FALSE(fs::exists(registro / "pedidos.txt"));  // no page was sent
}

}  // namespace
}  // namespace certidoes
