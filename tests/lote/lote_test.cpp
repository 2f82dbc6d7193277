#include "lote/lote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace certidoes::lote {
namespace {

TEST(Lote, LinhaDeComando) {
    const auto ok = interpretar({"--tipo", "obito", "--pasta", "/x", "--folha", "0V", "--lado", "esquerda", "--livro",
                                 "31", "--campos", "DATA_OBITO, NOME_OBITUADO,DATA_OBITO", "--etapa", "1"});
    ASSERT_TRUE(std::holds_alternative<Opcoes>(ok));
    const Opcoes& o = std::get<Opcoes>(ok);
    EXPECT_FALSE(o.retomar);
    EXPECT_TRUE(std::get<Opcoes>(interpretar({"--tipo", "casamento", "--retomar"})).retomar);
    EXPECT_EQ(o.tipo, "obito");
    EXPECT_EQ(o.pasta, "/x");
    EXPECT_EQ(o.folha, "0V");
    EXPECT_EQ(o.lado, "esquerda");
    EXPECT_EQ(o.livro, "31");
    EXPECT_EQ(o.campos, (std::vector<std::string>{"NOME_OBITUADO", "DATA_OBITO"}));  // the type's order, once each
    EXPECT_EQ(o.etapa, "1");

    const auto padrao = std::get<Opcoes>(interpretar({"--tipo", "casamento"}));
    EXPECT_EQ(padrao.lado, "direita");
    EXPECT_EQ(padrao.etapa, "todas");
    EXPECT_FALSE(padrao.campos.has_value());
    EXPECT_TRUE(std::get<Opcoes>(interpretar({"--help"})).ajuda);
    // The usage line names every option, the Batch API's among them.
    EXPECT_NE(std::string(AJUDA).substr(0, std::string(AJUDA).find("\n\n")).find("[--lote-api"), std::string::npos);
    EXPECT_FALSE(padrao.lote_api);
    const auto lote_api =
        std::get<Opcoes>(interpretar({"--tipo", "casamento", "--lote-api", "--pasta", "/a", "--pasta", "/b"}));
    EXPECT_TRUE(lote_api.lote_api);
    EXPECT_EQ(lote_api.pastas, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(lote_api.pasta, "/a");

    struct Caso {
        std::vector<std::string> args;
        std::string erro;
    };
    for (const auto& c : std::vector<Caso>{
             {{}, "falta --tipo (casamento, nascimento ou obito)"},
             {{"--tipo", "batismo"}, "tipo desconhecido: batismo"},
             {{"--tipo", "casamento", "--pasta"}, "falta o valor de --pasta"},
             {{"--tipo", "casamento", "--pasta", "/a", "--pasta", "/b"}, "várias --pasta só com --lote-api"},
             {{"--tipo", "casamento", "--x", "1"}, "opção desconhecida: --x"},
             {{"--tipo", "casamento", "--lado", "meio"}, "lado inválido: meio (direita ou esquerda)"},
             {{"--tipo", "casamento", "--etapa", "3"}, "etapa inválida: 3 (1, 2 ou todas)"},
             {{"--tipo", "casamento", "--folha", "abc"}, "folha não reconhecida: abc (por exemplo 10 ou 0V)"},
             {{"--tipo", "casamento", "--campos", "NOME"},
              "campo desconhecido para casamento: NOME (campos do tipo: DATA_REGISTRO, LIVRO, FOLHA, TERMO, "
              "NOME_NOIVO_SOLTEIRO, NOVO_NOME_NOIVO, SEXO_NOIVO, NOME_NOIVA_SOLTEIRA, NOVO_NOME_NOIVA, SEXO_NOIVA, "
              "DATA_CASAMENTO)"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = interpretar(c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.erro);
    }
}

TEST(Lote, ConsoleSeparaProgressoDoRestoNoTerminal) {
    std::ostringstream painel, erros;
    Console terminal(painel, erros, true);
    terminal.progresso("[ 10%] a");
    terminal.diagnostico("12:00:00  INFO  linha\n");
    terminal.progresso("[ 20%] b");
    terminal.encerrar_progresso();
    terminal.painel("Etapa 1 concluida");
    EXPECT_EQ(erros.str(), "\r\033[K[ 10%] a\r\033[K12:00:00  INFO  linha\n[ 10%] a\r\033[K[ 20%] b\n");
    EXPECT_EQ(painel.str(), "Etapa 1 concluida\n");

    std::ostringstream p2, e2;
    Console arquivo(p2, e2, false);
    arquivo.progresso("[ 10%] a");
    arquivo.diagnostico("linha\n");
    arquivo.encerrar_progresso();
    EXPECT_EQ(e2.str(), "[ 10%] a\nlinha\n");
}

TEST(Lote, ConsoleNaoPassaSequenciasDeControleNemAChave) {
    // A file name in a line (progress or pane) reaches the terminal as text.
    std::ostringstream painel, erros;
    Console c(painel, erros, false);
    c.ocultar(base::Segredos({"AIzaSyB7-pW3qE9rT1yU5iO0aS4dF8gH2jKl6Zx"}));
    c.progresso("[ 50%] [extração] a\x1b[2J\rb.txt");
    c.painel("EXTRAÇÃO — a\x1b]0;titulo\x07.txt → OK\nsegunda linha, chave AIzaSyB7-pW3qE9rT1");
    EXPECT_EQ(erros.str(), "[ 50%] [extração] a\\x1b[2J\\rb.txt\n");
    EXPECT_EQ(painel.str(), "EXTRAÇÃO — a\\x1b]0;titulo\\x07.txt → OK\nsegunda linha, chave ***\n");
}

}  // namespace
}  // namespace certidoes::lote
