#include "transcription/marcadores.h"

#include "base/texto.h"
#include "shell/logs.h"

#include <gtest/gtest.h>

namespace certidoes::transcription {
namespace {

TEST(Marcadores, ClassificacaoDeLinhas) {
    struct Caso {
        std::string linha;
        std::string tipo;
        std::string numero;
    };
    const std::vector<Caso> casos = {
        {"<<<MATRICULA 3227>>>", "inicio", "3227"},
        {"[MATRÍCULA 322?]", "inicio", "322?"},
        {"MATRICULA Nº: 3227", "inicio", "3227"},
        {"(((matricula 3231)))", "inicio", "3231"},
        {"Matrícula", "inicio", ""},
        {"  <<<MATRICULA ????>>>  ", "inicio", "????"},
        {"<<<MATRICULA 509>>>", "inicio", "9"},
        {"INÍCIO CERTIDÃO 12", "inicio", "12"},
        {"{inicio-certidao}", "inicio", ""},
        {"MATRICULAS 3227", "texto", ""},
        {"<<<MATRICULA 32270000000>>>", "texto", ""},
        {"<<<FOLHA 2>>>", "folha", "2"},
        {"<<< Folha nº 7 >>>", "folha", "7"},
        {"<<<FOLHA 007>>>", "folha", "007"},
        {"FOLHA 12", "texto", ""},
        {"<FOLHA 12>", "texto", ""},
        {"<<<FOLHA 12V>>>", "texto", ""},
        {"<<<FOLHA 12", "folha", "12"},
        {"<<<LIVRO 31>>>", "livro", "31"},
        {"[[livro: 4]]", "livro", "4"},
        {"INICIO OUTROS", "outro_inicio", ""},
        {"<<<INÍCIO_OUTRO>>>", "outro_inicio", ""},
        {"<<<FIM_OUTRO>>>", "outro_fim", ""},
        {"fim-outros", "outro_fim", ""},
        {"[FIM-CERTIDÃO]", "fim", ""},
        {"<<<FIM_MARGEM>>>", "texto", ""},
        {"<<<INICIO_MARGEM>>>", "texto", ""},
        {"3227", "matricula", "3227"},
        {"Nº 3227. ", "matricula", "3227"},
        {"n.3228 - ", "matricula", "3228"},
        {"N 3232", "matricula", "3232"},
        {"3227—", "matricula", "3227"},
        {"1934", "matricula", "1934"},
        {"4012", "matricula", "12"},
        {"322", "texto", ""},
        {"32270001", "texto", ""},
        {"nº. 3233", "texto", ""},
        {"[PAGINA_VAZIA_OU_ILEGIVEL]", "texto", ""},
        {"   ", "texto", ""},
        {"Aos vinte dias do mês de março", "texto", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.linha);
        const auto [tipo, numero] = _tipo_de_linha(c.linha);
        EXPECT_EQ(nome_do_tipo(tipo), c.tipo);
        EXPECT_EQ(numero, c.numero);
    }
    EXPECT_TRUE(RX_PAGINA_VAZIA.casa_inteiro("[PAGINA_VAZIA_OU_ILEGIVEL]"));
    EXPECT_TRUE(RX_PAGINA_VAZIA.casa_inteiro("pagina vazia ou ilegivel"));
    EXPECT_FALSE(RX_PAGINA_VAZIA.casa_inteiro("[PÁGINA_VAZIA_OU_ILEGÍVEL]"));
}

TEST(Marcadores, Normalizacao) {
    struct Caso {
        std::string entrada;
        std::string saida;
    };
    const std::vector<Caso> casos = {
        {"texto antes <<<MATRICULA 3227>>> texto depois", "texto antes\n<<<MATRICULA 3227>>>\ntexto depois"},
        {"<<<INICIO_OUTRO>>>O presente livro<<<FIM_OUTRO>>><<<LIVRO 31>>>",
         "<<<INICIO_OUTRO>>>\nO presente livro\n<<<FIM_OUTRO>>>\n<<<LIVRO 31>>>"},
        {"texto [MATRICULA 3227] texto", "texto [MATRICULA 3227] texto"},
        {"   <<<MATRICULA 3227>>>   ", "   <<<MATRICULA 3227>>>   "},
        {"linha 1\r\nlinha 2\n", "linha 1\nlinha 2"},
        {"a\u2028b<<<FOLHA 12V>>>", "a\nb\n<<<FOLHA 12\nV>>>"},
        {"", ""},
        {"\n\nx", "\n\nx"},
        // A long run of brackets (a smudge the model wrote out) is one piece of text.
        {std::string(20000, '<') + "FOLHA 3>> fim", std::string(20000, '<') + "FOLHA 3>>\nfim"},
        {"x " + std::string(20000, '(') + " y", "x " + std::string(20000, '(') + " y"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(base::prefixo(c.entrada, 60));
        const std::string uma = normalizar_marcadores(c.entrada);
        EXPECT_EQ(uma, c.saida);
        EXPECT_EQ(normalizar_marcadores(uma), uma);  // idempotent
    }
}

TEST(Marcadores, NumerosDeMatriculaPassamPeloSanitizador) {
    shell::diag::Captura log;
    EXPECT_EQ(_tipo_de_linha("<<<MATRICULA 5010>>>"), (std::pair{TipoLinha::inicio, std::string("10")}));
    EXPECT_EQ(_tipo_de_linha("40125"), (std::pair{TipoLinha::matricula, std::string("125")}));
    EXPECT_EQ(log.mensagens(shell::diag::Nivel::info).size(), 2u);
}

TEST(Marcadores, AberturaDeRegistroETemMarcador) {
    EXPECT_TRUE(RX_INICIO_REGISTRO.no_inicio("  Aos vinte e dois dias do mês de março de 1934"));
    EXPECT_TRUE(RX_INICIO_REGISTRO.no_inicio("Ao primeiro dia do mez de Janeiro"));
    EXPECT_FALSE(RX_INICIO_REGISTRO.no_inicio("Aosvinte dias do mês de"));
    EXPECT_FALSE(RX_INICIO_REGISTRO.no_inicio("Disse que aos vinte dias do mês de"));
    EXPECT_FALSE(RX_INICIO_REGISTRO.no_inicio("Aos " + std::string(70, 'x') + " dias do mês de"));
    EXPECT_TRUE(RX_TEM_FOLHA.contem("abc\n((FOLHA 3))"));
    EXPECT_FALSE(RX_TEM_FOLHA.contem("<FOLHA 3>"));
    EXPECT_FALSE(RX_TEM_LIVRO.contem("<<<LIVROS>>>"));
}

}  // namespace
}  // namespace certidoes::transcription
