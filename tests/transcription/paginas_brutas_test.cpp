/*
 * Checks how a page label becomes a file name, then saves pages under paginas_brutas, once
 * normally and once where the folder cannot exist.
 */
#include "transcription/paginas_brutas.h"

#include "apoio/apoio.h"
#include "shell/logs.h"

#include <gtest/gtest.h>

namespace certidoes::transcription {
namespace {

TEST(PaginaBruta, NomeDoArquivo) {
    // The space and both brackets each become one underscore, hence the double underscore before
    // "esquerda".
    EXPECT_EQ(nome_pagina_bruta("12V.jpg [esquerda]"), "12V.jpg__esquerda_.txt");
    EXPECT_EQ(nome_pagina_bruta("2V.jpg [inteira]"), "2V.jpg__inteira_.txt");
    EXPECT_EQ(nome_pagina_bruta("a/b\\c:ç"), "a_b_c_ç.txt");
}

TEST(PaginaBruta, PaginaSemTextoEFalhaDeGravacao) {
    const teste::PastaTemporaria pasta;
    EXPECT_TRUE(gravar_pagina_bruta(pasta.caminho(), "1.jpg [direita]", ""));
    // A page without text still leaves a file, holding a placeholder.
    EXPECT_EQ(teste::ler(pasta / "paginas_brutas" / "1.jpg__direita_.txt"), "(vazia)");

    // paginas_brutas is a file: the page is not saved, and the run goes on.
    const teste::PastaTemporaria outra;
    teste::gravar(outra / "paginas_brutas", "x");
    const shell::diag::Captura captura;
    EXPECT_FALSE(gravar_pagina_bruta(outra.caminho(), "1.jpg [direita]", "texto"));
    EXPECT_TRUE(captura.contem(shell::diag::Nivel::aviso, "Falha ao gravar página bruta 1.jpg [direita]: "));
}

}  // namespace
}  // namespace certidoes::transcription
