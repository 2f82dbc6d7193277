#include "base/arquivos.h"

#include "apoio/apoio.h"

#include <gtest/gtest.h>

namespace certidoes::base {
namespace {

using teste::PastaTemporaria;

TEST(Arquivos, LeUtf8ComOuSemBom) {
    PastaTemporaria t;
    teste::gravar(t / "a.txt", "\xEF\xBB\xBFolá");
    teste::gravar(t / "b.txt", "olá");
    teste::gravar(t / "c.txt", "ol\xe1");
    EXPECT_EQ(ler_texto_utf8(t / "a.txt"), "olá");
    EXPECT_EQ(ler_texto_utf8(t / "b.txt"), "olá");
    EXPECT_THROW(ler_texto_utf8(t / "c.txt"), ErroDecodificacao);
    EXPECT_EQ(ler_texto_tolerante(t / "c.txt"), "ol\uFFFD");
}

TEST(Arquivos, LeituraSoDeArquivoComum) {
    PastaTemporaria t;
    for (const fs::path& outro : {t.caminho(), fs::path("/dev/null")}) {
        SCOPED_TRACE(outro.string());
        try {
            ler_texto_utf8(outro);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "não é um arquivo comum: '" + outro.string() + "'");
        }
    }
}

TEST(Arquivos, FalhaDizOCaminho) {
    PastaTemporaria t;
    try {
        ler_bytes(t / "nao-existe.txt");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("[Errno 2]"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("nao-existe.txt"), std::string::npos);
    }
    EXPECT_THROW(gravar_atomico(t / "sem-pasta" / "x.txt", "x"), std::runtime_error);
}

TEST(Arquivos, GravacaoAtomicaSubstituiSemDeixarTemporario) {
    PastaTemporaria t;
    gravar_atomico(t / "r.txt", "primeiro");
    gravar_atomico(t / "r.txt", "segundo");
    EXPECT_EQ(teste::ler(t / "r.txt"), "segundo");
    EXPECT_EQ(teste::nomes_em(t.caminho()), std::vector<std::string>{"r.txt"});
}

TEST(Arquivos, AcrescentaEListar) {
    PastaTemporaria t;
    acrescentar(t / "l.log", "a\n");
    acrescentar(t / "l.log", "b\n");
    EXPECT_EQ(teste::ler(t / "l.log"), "a\nb\n");
    EXPECT_EQ(listar_pasta(t.caminho()).size(), 1u);
    EXPECT_THROW(listar_pasta(t / "nada"), std::runtime_error);
}

}  // namespace
}  // namespace certidoes::base
