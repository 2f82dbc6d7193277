/*
 * Fills a temporary folder and compares the listing with the expected names. Numeric order
 * matters: a plain text sort would put 10.jpg before 2.jpg.
 */
#include "transcription/fotos.h"

#include "apoio/apoio.h"

#include <gtest/gtest.h>

namespace certidoes::transcription {
namespace {

TEST(Fotos, ListagemEmOrdemNatural) {
    const teste::PastaTemporaria pasta;
    for (int i = 1; i <= 12; ++i)
        teste::gravar(pasta / (std::to_string(i) + ".jpg"), "x");
    // Hidden names, other extensions and a photo extension followed by .bak stay out.
    for (const char* outro : {".oculta.jpg", "notas.txt", "13.JPEG.bak"})
        teste::gravar(pasta / outro, "x");
    teste::gravar(pasta / "14.TIF", "x");
    std::filesystem::create_directory(pasta / "15.jpg");  // a folder is no photo
    std::vector<std::string> esperado;
    for (int i = 1; i <= 12; ++i)
        esperado.push_back(std::to_string(i) + ".jpg");
    esperado.push_back("14.TIF");
    EXPECT_EQ(listar_fotos(pasta.caminho()), esperado);
}

}  // namespace
}  // namespace certidoes::transcription
