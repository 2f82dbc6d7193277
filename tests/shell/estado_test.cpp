#include "shell/estado.h"

#include "apoio/apoio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::shell {
namespace {

TEST(Estado, UltimaPastaLembradaNoArquivoDeEstado) {
    teste::PastaPrograma programa;
    EXPECT_EQ(caminho_estado(), programa.caminho() / "estado_certidoes.json");
    EXPECT_EQ(ultima_pasta_livro(), std::nullopt);
    lembrar_pasta_livro(" /livros/casamento 31 ");
    EXPECT_EQ(ultima_pasta_livro(), "/livros/casamento 31");
    lembrar_pasta_livro("/livros/obito 2");
    EXPECT_EQ(ultima_pasta_livro(), "/livros/obito 2");
    // Replaced whole: no temporary file is left beside it.
    EXPECT_EQ(teste::nomes_em(programa.caminho()), std::vector<std::string>{"estado_certidoes.json"});
    for (const char* ruim : {"", "[1, 2]", "{\"ultima_pasta\": 3}", "não é json"}) {
        teste::gravar(caminho_estado(), ruim);
        EXPECT_EQ(ultima_pasta_livro(), std::nullopt) << ruim;
    }
    lembrar_pasta_livro("/livros/3");  // an unreadable file is simply replaced
    EXPECT_EQ(ultima_pasta_livro(), "/livros/3");
}

}  // namespace
}  // namespace certidoes::shell
