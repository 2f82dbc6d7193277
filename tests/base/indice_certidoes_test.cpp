#include "base/indice_certidoes.h"
#include "base/sha256.h"

#include "apoio/apoio.h"
#include "base/arquivo_certidao.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace certidoes::base {
namespace {

using testing::ElementsAre;

// Each test gets its own temporary folder, with the two record folders created up front because
// the tests place files in them.
class Indice : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(txt());
        fs::create_directories(txt_n());
    }
    fs::path txt() const { return pasta_ / "arquivos"; }
    fs::path txt_n() const { return pasta_ / "arquivos_N"; }
    fs::path arquivo() const { return pasta_ / "paginas_brutas" / "indice_certidoes.json"; }

    teste::PastaTemporaria pasta_;
};

TEST_F(Indice, FormatoDoArquivoEOrdemDasEntradas) {
    IndiceCertidoes i(pasta_.caminho());
    EXPECT_FALSE(i.lido());
    i.registrar("certidao_3225.txt", {"1.jpg [direita]"}, "a");
    i.registrar("certidao_N.txt", {"1.jpg [direita]", "1V.jpg [esquerda]"}, "b");
    i.registrar("certidao_3227.txt", {"1V.jpg [esquerda]"}, "c");
    i.renomear("certidao_N.txt", "certidao_3226.txt");  // keeps its place
    i.salvar();
    EXPECT_FALSE(i.alterado());

    const auto j = nlohmann::ordered_json::parse(teste::ler(arquivo()));
    EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(R"({
        "certidao_3225.txt": {"paginas": ["1.jpg [direita]"], "sha256": ")" +
                                                      sha256_hex("a") + R"("},
        "certidao_3226.txt": {"paginas": ["1.jpg [direita]", "1V.jpg [esquerda]"], "sha256": ")" +
                                                      sha256_hex("b") + R"("},
        "certidao_3227.txt": {"paginas": ["1V.jpg [esquerda]"], "sha256": ")" +
                                                      sha256_hex("c") + R"("}})")
                            .dump());
    EXPECT_EQ(teste::ler(arquivo()), j.dump(2) + "\n");  // written as a JSON document indented by 2
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const IndiceCertidoes relido(pasta_.caminho());
    EXPECT_TRUE(relido.lido());
    EXPECT_THAT(relido.nomes(), ElementsAre("certidao_3225.txt", "certidao_3226.txt", "certidao_3227.txt"));
    EXPECT_EQ(*relido.entrada("certidao_3226.txt"),
              (EntradaIndice{{"1.jpg [direita]", "1V.jpg [esquerda]"}, sha256_hex("b")}));
    EXPECT_EQ(relido.entrada("certidao_N.txt"), nullptr);
    EXPECT_TRUE(relido.editada("certidao_3225.txt", "a editada"));
    EXPECT_FALSE(relido.editada("certidao_3225.txt", "a"));
    EXPECT_FALSE(relido.editada("certidao_9999.txt", "nada se sabe dela"));
    EXPECT_EQ(relido.nome_com_conteudo("b", ""), "certidao_3226.txt");
    EXPECT_EQ(relido.nome_com_conteudo("b", "certidao_3226.txt"), std::nullopt);
}

// Written member by member, the file is what a JSON document indented by 2
// would be, also empty, with a record of no page, and with texts to escape.
TEST_F(Indice, TextoDoArquivoComoUmDocumentoJson) {
    for (const auto& paginas : {std::vector<std::vector<std::string>>{},
                                std::vector<std::vector<std::string>>{{}, {"1.jpg \"dir\"\tá\x01"}}}) {
        SCOPED_TRACE(paginas.size());
        fs::remove_all(pasta_ / "paginas_brutas");
        IndiceCertidoes i(pasta_.caminho());
        for (std::size_t k = 0; k < paginas.size(); ++k)
            i.registrar(fmt::format("certidão_{}.txt", k), paginas[k], std::to_string(k));
        i.salvar();
        const std::string texto = teste::ler(arquivo());
        EXPECT_EQ(texto, nlohmann::ordered_json::parse(texto).dump(2) + "\n");
        EXPECT_EQ(IndiceCertidoes(pasta_.caminho()).nomes().size(), paginas.size());
    }
}

TEST_F(Indice, ArquivoRuimContaComoVazio) {
    const std::vector<std::pair<std::string, std::size_t>> casos = {
        {"{quebrado", 0},
        {"[1, 2]", 0},
        {"\xff\xfe", 0},
        {R"({"a.txt": {"paginas": "x", "sha256": "y"}, "b.txt": {"paginas": [1], "sha256": "y"}, "c.txt": 3,
             "d.txt": {"paginas": ["p"], "sha256": "h"}})",
         1},
        {R"({"a.txt": {"paginas": [["p"]], "sha256": "h"}, "b.txt": {"paginas": ["p"], "sha256": ["h"]},
             "c.txt": {"paginas": ["p"]}, "e.txt": [{"paginas": ["p"], "sha256": "h"}], "f.txt": null,
             "g.txt": {"paginas": {"p": 1}, "sha256": "h"},
             "d.txt": {"paginas": ["p"], "sha256": "h", "outro": {"x": [1, {"sha256": 2}]}}})",
         1}};
    for (const auto& [conteudo, entradas] : casos) {
        SCOPED_TRACE(conteudo);
        teste::gravar(arquivo(), conteudo);
        const IndiceCertidoes i(pasta_.caminho());
        ASSERT_EQ(i.tamanho(), entradas);
        if (entradas == 1) {
            EXPECT_EQ(*i.entrada("d.txt"), (EntradaIndice{{"p"}, "h"}));
        }
    }
}

// Looked up by content, names that share one, and the entries a removal or a
// rename leaves: the index answers as it did before they changed.
TEST_F(Indice, ConteudoSobVariosNomesRemocoesERenomeacoes) {
    IndiceCertidoes i(pasta_.caminho());
    i.registrar("certidao_1.txt", {"1.jpg [direita]"}, "a");
    i.registrar("certidao_2.txt", {"1.jpg [direita]"}, "a");
    i.registrar("certidao_3.txt", {"2.jpg [direita]"}, "b");
    EXPECT_EQ(i.nome_com_conteudo("a", ""), "certidao_1.txt");  // the first made
    EXPECT_EQ(i.nome_com_conteudo("a", "certidao_1.txt"), "certidao_2.txt");
    i.remover("certidao_1.txt");
    EXPECT_EQ(i.nome_com_conteudo("a", ""), "certidao_2.txt");
    i.renomear("certidao_3.txt", "certidao_2.txt");  // takes that name's entry
    EXPECT_EQ(i.nome_com_conteudo("a", ""), std::nullopt);
    EXPECT_EQ(i.nome_com_conteudo("b", ""), "certidao_2.txt");
    i.registrar("certidao_4.txt", {"3.jpg [direita]"}, "c");
    i.renomear("certidao_4.txt", "certidao_0.txt");  // keeps its place
    i.registrar("certidao_2.txt", {"2.jpg [direita]"}, "d");
    EXPECT_EQ(i.nome_com_conteudo("b", ""), std::nullopt);
    EXPECT_EQ(i.nome_com_conteudo("d", ""), "certidao_2.txt");
    EXPECT_THAT(i.nomes(), ElementsAre("certidao_2.txt", "certidao_0.txt"));
    EXPECT_EQ(i.tamanho(), 2u);
    i.salvar();
    const IndiceCertidoes relido(pasta_.caminho());
    EXPECT_THAT(relido.nomes(), ElementsAre("certidao_2.txt", "certidao_0.txt"));
    EXPECT_EQ(*relido.entrada("certidao_2.txt"), (EntradaIndice{{"2.jpg [direita]"}, sha256_hex("d")}));
    EXPECT_EQ(relido.nome_com_conteudo("c", ""), "certidao_0.txt");
}

// Only plain record-file names become entries: anything else in the file is
// left out, counted, and gone with the next save.
TEST_F(Indice, SoNomesDeArquivoDeCertidaoViramEntradas) {
    const std::vector<std::pair<std::string, bool>> casos = {
        {"certidao_3225.txt", true},
        {"certidao_323_N_2.txt", true},
        {"CERTIDAO_7.TXT", true},
        {"../../fora/alvo.txt", false},
        {"/etc/certidao.txt", false},
        {"sub/certidao_1.txt", false},
        {"sub\\certidao_1.txt", false},
        {"..", false},
        {".txt", false},
        {".oculta.txt", false},
        {"", false},
        {"certidao_1.jpg", false},
        {"certidao_1\n.txt", false},
        {std::string(300, 'a') + ".txt", false},
    };
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [nome, _] : casos)
        j[nome] = {{"paginas", {"1.jpg [direita]"}}, {"sha256", "h"}};
    teste::gravar(arquivo(), j.dump());
    IndiceCertidoes i(pasta_.caminho());
    for (const auto& [nome, valido] : casos) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(e_nome_de_certidao(nome), valido);
        EXPECT_EQ(i.entrada(nome) != nullptr, valido);
    }
    EXPECT_EQ(i.tamanho(), 3u);
    EXPECT_EQ(i.ignorados().total, casos.size() - 3);
    EXPECT_EQ(i.ignorados().primeiros.size(), 3u);
    EXPECT_TRUE(i.alterado());  // the next save leaves them out
    i.salvar();
    EXPECT_EQ(IndiceCertidoes(pasta_.caminho()).ignorados().total, 0u);

    // Nor does a caller's name lead out of the book's two folders.
    teste::gravar(pasta_ / "fora.txt", "x");
    EXPECT_EQ(localizar_certidao(txt(), "../fora.txt"), std::nullopt);
    teste::gravar(txt_n() / "certidao_1.txt", "x");
    EXPECT_EQ(localizar_certidao(txt(), "certidao_1.txt"), txt_n() / "certidao_1.txt");
    fs::create_symlink(pasta_ / "fora.txt", txt() / "certidao_2.txt");
    EXPECT_EQ(localizar_certidao(txt(), "certidao_2.txt"), std::nullopt);  // a link is not the record's file
}

TEST_F(Indice, VersaoEditadaNoLugarOuSobOutroNome) {
    const std::string original = "<<<MATRICULA 3228>>>\nAos doze dias";
    struct Caso {
        std::string descricao;
        fs::path arquivo;      // where the record is on disk (relative to the book)
        std::string conteudo;  // what it holds
        std::string nome_indice;
        std::optional<std::string> mantido;
    };
    // A version is kept only when the index knows the record and the file differs from the
    // registered text. In the renumbered case the call receives neither the new name
    // certidao_3240.txt nor the pages, so the hash registered for the original text is what leads
    // to it. The changed number in its first line already makes it an edited file.
    const std::vector<Caso> casos = {
        {"intacto", "arquivos/certidao_3228.txt", original, "certidao_3228.txt", std::nullopt},
        {"editado no lugar", "arquivos/certidao_3228.txt", original + " de abril", "certidao_3228.txt",
         "certidao_3228.txt"},
        {"separado e editado", "arquivos_N/certidao_3228_N.txt", original + " de abril", "certidao_3228_N.txt",
         "certidao_3228_N.txt"},
        {"separado e intacto", "arquivos_N/certidao_3228_N.txt", original, "certidao_3228_N.txt", std::nullopt},
        {"numerado na revisão", "arquivos/certidao_3240.txt", "<<<MATRICULA 3240>>>\nAos doze dias",
         "certidao_3240.txt", "certidao_3240.txt"},
        {"sem entrada no índice", "arquivos/certidao_3228.txt", "outro texto", "", std::nullopt},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.descricao);
        // Both folders are emptied so that a file left by the previous case cannot be found by
        // this one.
        fs::remove_all(txt());
        fs::remove_all(txt_n());
        fs::create_directories(txt());
        fs::create_directories(txt_n());
        teste::gravar(pasta_ / c.arquivo, c.conteudo);
        IndiceCertidoes i(pasta_.caminho());
        i.remover("certidao_3228.txt");
        if (!c.nome_indice.empty()) {
            // Registering the original text and then renaming reproduces a record that was moved
            // after being written: the entry has a new name and the old hash. Where both names are
            // equal, the rename must leave the entry in place.
            i.registrar("certidao_3228.txt", {"2.jpg [direita]"}, original);
            i.renomear("certidao_3228.txt", c.nome_indice);
        }
        const auto v = versao_editada(i, txt(), "certidao_3228.txt", original);
        ASSERT_EQ(v.has_value(), c.mantido.has_value());
        if (v) {
            EXPECT_EQ(v->nome, *c.mantido);
            EXPECT_EQ(v->caminho, pasta_ / c.arquivo);
            EXPECT_EQ(v->em_n, c.arquivo.parent_path() == "arquivos_N");
        }
    }
    // What the run would write now is what the file holds: nothing to keep.
    teste::gravar(txt() / "certidao_3228.txt", original + " de abril");
    IndiceCertidoes i(pasta_.caminho());
    i.registrar("certidao_3228.txt", {"2.jpg [direita]"}, original);
    EXPECT_FALSE(versao_editada(i, txt(), "certidao_3228.txt", original + " de abril"));
}

TEST_F(Indice, TextoDaEtapa1GuardadoAoLadoDoHash) {
    const std::string original = "<<<MATRICULA 3228>>>\nAos doze dias";
    const fs::path textos = pasta_ / "paginas_brutas" / "textos_etapa1";
    {
        IndiceCertidoes i(pasta_.caminho());
        i.registrar("certidao_3228.txt", {"2.jpg [direita]"}, original);
        EXPECT_EQ(i.texto_etapa1("certidao_3228.txt"), original);  // before the save too
        i.salvar();
    }
    EXPECT_EQ(teste::ler(textos / (sha256_hex(original) + ".txt")), original);
    // A person edits the record and gives it a number: what stage 1 wrote stays.
    teste::gravar(txt() / "certidao_3228.txt", original + " de abril");
    atualizar_indice(pasta_.caminho(),
                     [](IndiceCertidoes& i) { i.renomear("certidao_3228.txt", "certidao_3229.txt"); });
    IndiceCertidoes i(pasta_.caminho());
    EXPECT_EQ(i.texto_etapa1("certidao_3229.txt"), original);
    EXPECT_EQ(i.texto_etapa1("certidao_3228.txt"), std::nullopt);
    EXPECT_EQ(texto_etapa1(pasta_.caminho(), sha256_hex(original)), original);
    EXPECT_EQ(texto_etapa1(pasta_.caminho(), "../../etc/passwd"), std::nullopt);  // only hashes name files

    // A text that no longer hashes as its name is nobody's.
    teste::gravar(textos / (sha256_hex(original) + ".txt"), "trocado");
    EXPECT_EQ(IndiceCertidoes(pasta_.caminho()).texto_etapa1("certidao_3229.txt"), std::nullopt);

    // An index of an older version has the hash only; registering the same
    // content again keeps its text, though the entry did not change.
    fs::remove_all(textos);
    IndiceCertidoes antigo(pasta_.caminho());
    EXPECT_EQ(antigo.texto_etapa1("certidao_3229.txt"), std::nullopt);
    antigo.registrar("certidao_3229.txt", {"2.jpg [direita]"}, original);
    EXPECT_TRUE(antigo.alterado());
    antigo.salvar();
    EXPECT_EQ(IndiceCertidoes(pasta_.caminho()).texto_etapa1("certidao_3229.txt"), original);
    IndiceCertidoes de_novo(pasta_.caminho());
    de_novo.registrar("certidao_3229.txt", {"2.jpg [direita]"}, original);
    EXPECT_FALSE(de_novo.alterado());

    // A linked texts folder is not read.
    fs::remove_all(textos);
    teste::PastaTemporaria fora;
    teste::gravar(fora / (sha256_hex(original) + ".txt"), original);
    fs::create_directory_symlink(fora.caminho(), textos);
    EXPECT_EQ(IndiceCertidoes(pasta_.caminho()).texto_etapa1("certidao_3229.txt"), std::nullopt);
}

TEST_F(Indice, AtualizacoesDeVariasThreadsNaoSePerdem) {
    IndiceCertidoes i(pasta_.caminho());
    for (int k = 0; k < 40; ++k)
        i.registrar("certidao_" + std::to_string(k) + ".txt", {"1.jpg [direita]"}, std::to_string(k));
    i.salvar();
    std::vector<std::thread> threads;
    // Thread t renames k = t, t + 4, t + 8 and so on, ten entries each with no overlap. Every
    // update rewrites the one shared index, so two that loaded it at the same time would erase
    // each other's rename. t is captured by value because the loop changes it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = t; k < 40; k += 4)
                atualizar_indice(pasta_.caminho(), [k](IndiceCertidoes& x) {
                    x.renomear("certidao_" + std::to_string(k) + ".txt", "certidao_" + std::to_string(k) + "_N.txt");
                });
        });
    for (auto& t : threads)
        t.join();
    // Read again from disk, since the updates were given the folder and not the object i.
    const IndiceCertidoes depois(pasta_.caminho());
    ASSERT_EQ(depois.tamanho(), 40u);
    for (int k = 0; k < 40; ++k)
        EXPECT_NE(depois.entrada("certidao_" + std::to_string(k) + "_N.txt"), nullptr) << k;
}

TEST_F(Indice, SeparadaSemNomeLevaSuaEntradaENaoSubstituiVersaoEditada) {
    const std::string texto = "<<<MATRICULA 3228>>>\nAos doze dias";
    teste::gravar(txt() / "certidao_3228.txt", texto);
    IndiceCertidoes i(pasta_.caminho());
    i.registrar("certidao_3228.txt", {"2.jpg [direita]"}, texto);
    // _mover_txt_sem_nome receives only the file's path, so the entry has to be on disk before the
    // call.
    i.salvar();
    ASSERT_TRUE(_mover_txt_sem_nome(txt() / "certidao_3228.txt", "SEM NOME DO NOIVO", {}));
    const IndiceCertidoes depois(pasta_.caminho());
    EXPECT_EQ(depois.entrada("certidao_3228.txt"), nullptr);
    ASSERT_NE(depois.entrada("certidao_3228_N.txt"), nullptr);
    EXPECT_EQ(depois.entrada("certidao_3228_N.txt")->paginas, std::vector<std::string>{"2.jpg [direita]"});

    // A person completed the record set apart; the same record set apart again
    // does not replace their version.
    teste::gravar(txt_n() / "certidao_3228_N.txt", texto + ", Francisco de Paula Souza");
    teste::gravar(txt() / "certidao_3228.txt", texto);
    ASSERT_TRUE(_mover_txt_sem_nome(txt() / "certidao_3228.txt", "SEM NOME DO NOIVO", {}));
    // The edited file keeps its name and the new copy goes to the next free one, with the suffix
    // _2.
    EXPECT_EQ(teste::ler(txt_n() / "certidao_3228_N.txt"), texto + ", Francisco de Paula Souza");
    EXPECT_EQ(teste::ler(txt_n() / "certidao_3228_N_2.txt"), texto);
}

}  // namespace
}  // namespace certidoes::base
