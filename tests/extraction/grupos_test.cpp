/*
 * Checks how lists of text file names are grouped under a base name, and how a folder is listed.
 * The grouping test compares whole vectors, so the order of the groups, and of the files inside
 * each one, matters as much as who belongs where. The listing test fills a temporary folder with
 * names that should and should not come back.
 */
#include "extraction/grupos.h"

#include "apoio/apoio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::extraction {
namespace {

TEST(Grupos, PartesComSeuArquivoBase) {
    struct Caso {
        const char* nome;
        std::vector<std::string> nomes;
        std::vector<GrupoTxt> grupos;
    };
    const std::vector<Caso> casos = {
        {"partes em qualquer ordem",
         {"certidao_3227_2.txt", "certidao_3227.txt", "certidao_3227_3.txt"},
         {{"certidao_3227", {"certidao_3227.txt", "certidao_3227_2.txt", "certidao_3227_3.txt"}}}},
        {"parte sem o arquivo base", {"certidao_3227_2.txt"}, {{"certidao_3227_2", {"certidao_3227_2.txt"}}}},
        {"número de quatro dígitos não é parte",
         {"certidao_3227.txt", "certidao.txt"},
         {{"certidao", {"certidao.txt"}}, {"certidao_3227", {"certidao_3227.txt"}}}},
        {"base sem número não recebe partes",
         {"certidao.txt", "certidao_32.txt", "certidao_5.txt"},
         {{"certidao", {"certidao.txt"}}, {"certidao_32", {"certidao_32.txt"}}, {"certidao_5", {"certidao_5.txt"}}}},
        {"ordem de caracteres das bases e numérica das partes",
         {"certidao_9.txt", "certidao_10.txt", "certidao_10_10.txt", "certidao_10_9.txt"},
         {{"certidao_10", {"certidao_10.txt", "certidao_10_9.txt", "certidao_10_10.txt"}},
          {"certidao_9", {"certidao_9.txt"}}}},
        {"extensão em maiúsculas", {"NOTES.TXT"}, {{"NOTES", {"NOTES.TXT"}}}},
        {"parte em maiúsculas precisa do base exato",
         {"CERTIDAO_12.txt", "CERTIDAO_12_2.TXT", "certidao_12_3.txt"},
         {{"CERTIDAO_12", {"CERTIDAO_12.txt", "CERTIDAO_12_2.TXT"}}, {"certidao_12_3", {"certidao_12_3.txt"}}}},
        {"parte de uma parte fica sozinha",
         {"certidao_12.txt", "certidao_12_2.txt", "certidao_12_2_3.txt"},
         {{"certidao_12", {"certidao_12.txt", "certidao_12_2.txt"}}, {"certidao_12_2_3", {"certidao_12_2_3.txt"}}}},
        {"sem extensão .txt", {"leia-me"}, {{"leia-me", {"leia-me"}}}},
        {"vazia", {}, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // A numbered part joins a group when its base is in the list and the base itself ends in a
        // number: certidao_3227_2.txt joins certidao_3227, but certidao_32.txt stays apart from
        // certidao.txt. Groups sort by characters, so certidao_10 precedes certidao_9, while parts
        // sort by number, so part 9 precedes part 10.
        EXPECT_EQ(agrupar_txt_por_certidao(c.nomes), c.grupos);
    }
}

TEST(Grupos, ListagemDaPastaDeCertidoes) {
    teste::PastaTemporaria pasta;
    for (const char* n : {"certidao_2.txt", ".hidden.txt", "notes.TXT", "certidao_10.txt", "foto.jpg", "x.txt.tmp"})
        teste::gravar(pasta / n, "texto");
    // A directory with a .txt name must be left out, so the extension alone does not decide.
    fs::create_directory(pasta / "pasta.txt");
    EXPECT_EQ(listar_txt(pasta.caminho()),
              (std::vector<std::string>{"certidao_10.txt", "certidao_2.txt", "notes.TXT"}));
    // A missing folder throws instead of giving an empty list, so callers can tell it from a
    // folder without text files.
    EXPECT_THROW(listar_txt(pasta / "nao-existe"), std::runtime_error);
}

}  // namespace
}  // namespace certidoes::extraction
