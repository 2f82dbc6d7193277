// End to end: the built auditoria_termos executable.

#include "apoio/apoio.h"
#include "apoio/processo.h"
#include "auditoria_termos/auditoria.h"
#include "auditoria_termos/relatorio.h"
#include "versao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

namespace certidoes::auditoria_termos {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using Ambiente = std::map<std::string, std::string>;

const std::string USO = "Uso: auditoria_termos <caminho_csv> [pasta_arquivos_N] [coluna_termo]\n";
// An empty value unsets the variable in the child.
const Ambiente SEM_TELA = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
const Ambiente OFFSCREEN = {{"QT_QPA_PLATFORM", "offscreen"}};

class LinhaDeComando : public testing::Test {
  protected:
    struct Saida {
        int codigo;
        std::string saida, erros;
    };
    static Saida rodar(std::vector<std::string> argumentos, const Ambiente& ambiente) {
        argumentos.insert(argumentos.begin(), AUDITORIA_TERMOS);
        teste::Processo p(argumentos, ambiente);
        const int codigo = p.esperar();
        return {codigo, p.saida(), p.erros()};
    }

    fs::path csv() const { return pasta_ / "certidoes.csv"; }
    // Numbers 1, 2 and 4, with 2 set apart: something to show.
    void com_lacuna() const {
        teste::gravar(csv(), "Arquivo;TERMO;NOME\r\na.txt;1;ANA\r\nb.txt;2;BIA\r\nd.txt;4;DORA\r\n");
        teste::gravar(pasta_ / "arquivos_N" / "certidao_3_N.txt", "<<<MATRICULA 3>>>\n<<<FOLHA 2V>>>\ntexto");
    }
    std::string relatorio(const fs::path& pasta, const std::string& coluna = "TERMO") const {
        return formatar_relatorio(auditar_sequencia_termos(csv(), pasta, coluna));
    }

    teste::PastaTemporaria pasta_;
};

TEST_F(LinhaDeComando, SemCaminhoMostraOUsoESai1) {
    for (const auto& args : {std::vector<std::string>{}, {""}, {"--sem-janela"}, {"a.csv", "b", "c", "d"}}) {
        SCOPED_TRACE(args.size());
        const Saida s = rodar(args, SEM_TELA);
        EXPECT_EQ(s.codigo, 1);
        EXPECT_EQ(s.saida, USO);
    }
}

TEST_F(LinhaDeComando, AjudaEOpcaoDesconhecida) {
    for (const char* opcao : {"--help", "-h"}) {
        const Saida s = rodar({opcao}, SEM_TELA);
        EXPECT_EQ(s.codigo, 0);
        EXPECT_THAT(s.saida, StartsWith(USO));
        EXPECT_THAT(s.saida, HasSubstr("--sem-janela"));
        EXPECT_THAT(s.saida, HasSubstr("Confere a sequência de TERMOs"));
        EXPECT_THAT(s.saida, HasSubstr("mostra a versão e sai"));
    }
    const Saida s = rodar({"--janela-grande", "a.csv"}, SEM_TELA);
    EXPECT_EQ(s.codigo, 1);
    EXPECT_THAT(s.erros, HasSubstr("opcao desconhecida: --janela-grande"));
    const Saida v = rodar({"--version"}, SEM_TELA);
    EXPECT_EQ(v.codigo, 0);
    EXPECT_EQ(v.saida, std::string("auditoria_termos ") + VERSAO + "\n");
}

TEST_F(LinhaDeComando, SemJanelaEscreveSoORelatorio) {
    com_lacuna();
    // Offscreen would keep a window open for ever: --sem-janela must not open one.
    Saida s = rodar({"--sem-janela", csv().string()}, OFFSCREEN);
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.saida, relatorio(pasta_ / "arquivos_N") + "\n");
    EXPECT_THAT(s.saida, HasSubstr("  TERMO 3 — folha 2V — livro ?"));

    // Folder and column given; the option may come last.
    teste::gravar(csv(), "Arquivo;Termo;Nome_Noivo_Solteiro\r\na.txt;1;ANA\r\nc.txt;5;BIA\r\n");
    teste::gravar(pasta_ / "outra" / "x_N.txt", "<<<MATRICULA 2>>>");
    s = rodar({csv().string(), (pasta_ / "outra").string(), "Termo", "--sem-janela"}, OFFSCREEN);
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.saida, relatorio(pasta_ / "outra", "Termo") + "\n");
    EXPECT_THAT(s.saida, HasSubstr("  TERMO 4 — AUSENTE, registrar como erro"));
    EXPECT_THAT(s.saida, HasSubstr("nome do noivo nao encontrado no texto transcrito"));
}

TEST_F(LinhaDeComando, CsvSemNadaAAuditarTerminaComZero) {
    const std::string nao_executada =
        "NAO EXECUTADA: CSV nao encontrado, vazio, ou sem a coluna 'TERMO' com valores utilizaveis.\n";
    const std::pair<std::string, std::optional<std::string>> casos[] = {
        {"inexistente", std::nullopt},
        {"vazio", ""},
        {"so cabecalho", "Arquivo;TERMO\r\n"},
        {"virgulas", "Arquivo,TERMO\r\na.txt,1\r\n"},
        {"celulas por linha diferentes", "Arquivo;NOME\r\na.txt;1;2;3\r\nb.txt\r\n"},
        {"termos sem numero", "Arquivo;TERMO\r\na.txt;0\r\nb.txt;s/n\r\n"},
    };
    for (const auto& [nome, conteudo] : casos) {
        SCOPED_TRACE(nome);
        std::filesystem::remove(csv());
        if (conteudo) teste::gravar(csv(), *conteudo);
        const Saida s = rodar({csv().string()}, OFFSCREEN);
        EXPECT_EQ(s.codigo, 0);
        EXPECT_THAT(s.saida, testing::EndsWith(nao_executada));
        EXPECT_EQ(s.erros, "");
    }
}

TEST_F(LinhaDeComando, CsvIlegivelOuMalformadoNaoExecutaETerminaComUm) {
    std::string quebrado = "Arquivo;TERMO\r\n";
    for (int i = 1; i <= 1000; ++i)
        quebrado += "certidao_" + std::to_string(i) + ".txt;" + (i == 500 ? "\"" : "") + std::to_string(i) + "\r\n";
    const struct {
        std::string nome;
        std::optional<std::string> conteudo;  // nullopt: a folder in its place
        std::string erro;
    } casos[] = {
        {"fora de UTF-8", "Arquivo;TERMO\r\nb\xe7.txt;1\r\n",
         "Falha na auditoria (ErroDecodificacao): conteúdo que não é UTF-8 válido (linha 2 do arquivo): '" +
             csv().string() + "'"},
        {"aspas sem fim na linha 501", quebrado,
         "Falha na auditoria (ErroCsvMalformado): CSV malformado: as aspas abertas na linha 501 não se fecham até o "
         "fim: '" +
             csv().string() + "'"},
        {"aspas sem fim na linha 2", "Arquivo;TERMO\r\n\"a.txt;1\r\nb.txt;2\r\n",
         "Falha na auditoria (ErroCsvMalformado): CSV malformado: as aspas abertas na linha 2 não se fecham até o "
         "fim: '" +
             csv().string() + "'"},
        {"pasta", std::nullopt, "Falha na auditoria (runtime_error): não é um arquivo comum: '" + csv().string() + "'"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove_all(csv());
        if (c.conteudo)
            teste::gravar(csv(), *c.conteudo);
        else
            std::filesystem::create_directory(csv());
        const Saida s = rodar({csv().string()}, SEM_TELA);
        EXPECT_EQ(s.codigo, 1);
        EXPECT_THAT(s.saida, testing::EndsWith("NAO EXECUTADA: " + c.erro + "\n"));
        EXPECT_THAT(s.saida, testing::Not(HasSubstr("TERMOs no CSV")));
        EXPECT_EQ(s.erros, c.erro + "\n");
    }
}

TEST_F(LinhaDeComando, SemTelaORelatorioVemDeNovoComOAviso) {
    com_lacuna();
    const std::string r = relatorio(pasta_ / "arquivos_N");
    const std::string esperado = r + "\n" + r + "\n(nao foi possivel abrir a janela: SemTelaGrafica)\n";
    Saida s = rodar({csv().string()}, SEM_TELA);
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.saida, esperado);

    // A display that cannot be reached must not abort the process either.
    Ambiente inalcancavel = SEM_TELA;
    inalcancavel["DISPLAY"] = ":4987";
    s = rodar({csv().string()}, inalcancavel);
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_EQ(s.saida, esperado);
}

TEST_F(LinhaDeComando, NadaAConferirNaoAbreJanela) {
    teste::gravar(csv(), "Arquivo;TERMO;NOME\r\na.txt;1;ANA\r\nb.txt;2;BIA\r\n");
    const Saida s = rodar({csv().string()}, OFFSCREEN);  // would block if a window opened
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.saida, relatorio(pasta_ / "arquivos_N") + "\n");
}

TEST_F(LinhaDeComando, NenhumPedacoDaChaveNoRelatorio) {
    // Cells, names and excerpts of the files the audit reads may quote the
    // office's key: the report shows none of its 8-character stretches.
    const std::string chave = "AIzaSyC4-mN8bV2cX6zL0kJ9hG3fD7sA1qW5eRt";
    teste::gravar(csv(), "Arquivo;TERMO;NOME\r\ncertidao_" + chave.substr(0, 20) + ".txt;1;\r\nb.txt;2;BIA " +
                             chave.substr(3, 22) + "\r\nd.txt;4;DORA\r\n");
    teste::gravar(pasta_ / "arquivos_N" / "certidao_3_N.txt",
                  "<<<MATRICULA 3>>>\n<<<FOLHA " + chave.substr(10, 9) + ">>>\nchave " + chave + " no texto");
    teste::gravar(pasta_ / "arquivos_N" / ("x" + chave.substr(5, 12) + "_N.txt"), "eco " + chave.substr(0, 19));
    Ambiente ambiente = SEM_TELA;
    ambiente["GEMINI_API_KEY"] = chave;
    const Saida s = rodar({"--sem-janela", csv().string()}, ambiente);
    EXPECT_EQ(s.codigo, 0) << s.erros;
    for (const std::string& texto : {s.saida, s.erros})
        for (std::size_t i = 0; i + 8 <= chave.size(); ++i)
            EXPECT_THAT(texto, testing::Not(HasSubstr(chave.substr(i, 8)))) << i;
    EXPECT_THAT(s.saida, HasSubstr("certidao_***.txt"));
    EXPECT_THAT(s.saida, HasSubstr("x***_N.txt"));
}

TEST_F(LinhaDeComando, LinksEmArquivosNNaoSaoLidos) {
    // A record file linked to the process's environment once printed the key in full.
    com_lacuna();
    fs::create_symlink("/proc/self/environ", pasta_ / "arquivos_N" / "certidao_5_N.txt");
    Ambiente ambiente = SEM_TELA;
    ambiente["GEMINI_API_KEY"] = "AIzaSyC4-mN8bV2cX6zL0kJ9hG3fD7sA1qW5eRt";
    ambiente["MARCA_AMBIENTE"] = "AMB-5d1e";
    Saida s = rodar({"--sem-janela", csv().string()}, ambiente);
    EXPECT_EQ(s.codigo, 0) << s.erros;
    for (const char* marca : {"GEMINI_API_KEY", "AMB-5d1e", "mN8bV2cX"})
        EXPECT_THAT(s.saida + s.erros, testing::Not(HasSubstr(marca)));
    EXPECT_THAT(s.saida, HasSubstr("ATENCAO: '" + (pasta_ / "arquivos_N" / "certidao_5_N.txt").string() +
                                   "' foi ignorado por ser um link simbólico"));
    EXPECT_THAT(s.saida, HasSubstr("Arquivos em arquivos_N consultados: 1\n"));

    // The folder itself a link: nothing in it is read.
    const teste::PastaTemporaria outra;
    fs::rename(pasta_ / "arquivos_N", outra / "n");
    fs::create_directory_symlink(outra / "n", pasta_ / "arquivos_N");
    s = rodar({"--sem-janela", csv().string()}, ambiente);
    EXPECT_EQ(s.codigo, 0) << s.erros;
    EXPECT_THAT(s.saida, HasSubstr("Arquivos em arquivos_N consultados: 0\nATENCAO: A pasta '" +
                                   (pasta_ / "arquivos_N").string() + "' é um link simbólico"));
    EXPECT_THAT(s.saida, testing::Not(HasSubstr("AMB-5d1e")));
}

TEST_F(LinhaDeComando, JanelaMantemOComandoAteSerFechada) {
    com_lacuna();
    teste::Processo p({AUDITORIA_TERMOS, csv().string()}, OFFSCREEN);
    const std::string r = relatorio(pasta_ / "arquivos_N");
    ASSERT_TRUE(p.aguardar_saida(r + "\n", std::chrono::seconds(60))) << p.erros();
    p.sinal(SIGTERM);
    EXPECT_EQ(p.esperar(), 128 + SIGTERM);  // still running: the window's own event loop
    EXPECT_EQ(p.saida(), r + "\n");
}

}  // namespace
}  // namespace certidoes::auditoria_termos
