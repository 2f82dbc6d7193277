#include "revisao/edicao.h"

#include "apoio/apoio.h"
#include "base/indice_certidoes.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "revisao/arquivo_revisao.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::revisao {
namespace {

using testing::ElementsAre;

class Edicao : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(pasta_ / "arquivos");
        fs::create_directories(pasta_ / "arquivos_N");
    }
    fs::path txt(const std::string& n) const { return pasta_ / "arquivos" / n; }
    fs::path txt_n(const std::string& n) const { return pasta_ / "arquivos_N" / n; }
    teste::PastaTemporaria pasta_;
};

TEST_F(Edicao, SalvarGravaNoFormatoDoArquivoDeCertidao) {
    teste::gravar(txt("certidao_3227.txt"), "<<<MATRICULA 3227>>>\nAos cinco dias");
    const VersaoAberta v = abrir_certidao(txt("certidao_3227.txt"));
    EXPECT_EQ(v.texto, "<<<MATRICULA 3227>>>\nAos cinco dias");
    EXPECT_FALSE(v.utf8_invalido);
    // The editor's line breaks and a trailing one: the file has the platform's and none at the end.
    const std::string nova =
        salvar_certidao(txt("certidao_3227.txt"), "<<<MATRICULA 3227>>>\r\n<<<FOLHA 1>>>\nAos cinco\n\n", v.sha256);
    const std::string esperado =
        base::juntar({"<<<MATRICULA 3227>>>", "<<<FOLHA 1>>>", "Aos cinco"}, base::QUEBRA_LINHA);
    EXPECT_EQ(teste::ler(txt("certidao_3227.txt")), esperado);
    EXPECT_EQ(nova, base::sha256_hex(esperado));
    EXPECT_EQ(sha256_do_arquivo(txt("certidao_3227.txt")), nova);

    // Changed by someone else since it was opened: not saved over.
    teste::gravar(txt("certidao_3227.txt"), "outra janela");
    EXPECT_THROW(salvar_certidao(txt("certidao_3227.txt"), "minha versão", nova), ArquivoMudou);
    EXPECT_EQ(teste::ler(txt("certidao_3227.txt")), "outra janela");
    // Removed meanwhile: not written back either.
    fs::remove(txt("certidao_3227.txt"));
    EXPECT_THROW(salvar_certidao(txt("certidao_3227.txt"), "minha versão", nova), ArquivoMudou);
    EXPECT_FALSE(fs::exists(txt("certidao_3227.txt")));
}

TEST_F(Edicao, Utf8InvalidoAbreComSubstituicao) {
    teste::gravar(txt("certidao_1.txt"), "Jos\xe9 da Silva");
    const VersaoAberta v = abrir_certidao(txt("certidao_1.txt"));
    EXPECT_TRUE(v.utf8_invalido);
    EXPECT_EQ(v.texto, "Jos\xEF\xBF\xBD da Silva");
    EXPECT_EQ(v.sha256, base::sha256_hex("Jos\xe9 da Silva"));
    EXPECT_THROW(abrir_certidao(txt("nao_existe.txt")), std::runtime_error);
}

TEST_F(Edicao, SalvarComoNumeroGravaEmArquivosEDepoisApagaACopia) {
    const std::string original = "<<<FOLHA 3>>>\n<<<LIVRO 31>>>\nAos vinte dias";
    teste::gravar(txt_n("certidao_N.txt"), original);
    {
        base::IndiceCertidoes i(pasta_.caminho());
        i.registrar("certidao_N.txt", {"3.jpg [direita]"}, original);
        i.salvar();
        ArquivoRevisao r(pasta_.caminho());
        r.marcar("certidao_N.txt", Estado::conferida, original);
        r.salvar();
    }
    teste::gravar(txt("certidao_3229.txt"), "<<<MATRICULA 3229>>>\nAos quatorze");
    teste::gravar(txt("certidao_3231_2.txt"), "<<<MATRICULA 3231>>>\nparte");
    teste::gravar(txt_n("certidao_3232_N.txt"), "<<<MATRICULA 3232>>>\nsem nome");
    teste::gravar(txt("certidao_03233.txt"), "<<<MATRICULA 03233>>>\nlido com um zero na frente");
    teste::gravar(txt_n("certidao_3234_N.txt"), "<<<MATRICULA 003234>>>\nsem nome");
    const std::string aberta = abrir_certidao(txt_n("certidao_N.txt")).sha256;
    struct Recusa {
        std::string numero;
        std::string outro;
    };
    // Numbers compare by value: leading zeros make no other number.
    for (const Recusa& r : std::vector<Recusa>{{"3229", "certidao_3229.txt"},
                                               {"03229", "certidao_3229.txt"},
                                               {"3231", "certidao_3231_2.txt"},
                                               {" 3232 ", "certidao_3232_N.txt"},
                                               {"03232", "certidao_3232_N.txt"},
                                               {"3233", "certidao_03233.txt"},
                                               {"3234", "certidao_3234_N.txt"}}) {
        SCOPED_TRACE(r.numero);
        try {
            salvar_como_numero(pasta_.caminho(), txt_n("certidao_N.txt"), original, r.numero, aberta);
            ADD_FAILURE() << "aceitou um número em uso";
        } catch (const NumeroEmUso& e) {
            EXPECT_EQ(e.outro().filename(), r.outro);
            EXPECT_THAT(e.what(), testing::HasSubstr(r.outro));
        }
    }
    for (const char* ruim : {"", "32a0", "12345678901", "-5", "0", "000"})
        EXPECT_THROW(salvar_como_numero(pasta_.caminho(), txt_n("certidao_N.txt"), original, ruim, aberta),
                     std::invalid_argument)
            << ruim;
    EXPECT_THROW(salvar_como_numero(pasta_.caminho(), txt_n("certidao_N.txt"), original, "3240", "outra versão"),
                 ArquivoMudou);
    EXPECT_TRUE(fs::exists(txt_n("certidao_N.txt")));
    EXPECT_FALSE(fs::exists(txt("certidao_3240.txt")));

    // Written under the number's value.
    const fs::path novo = salvar_como_numero(pasta_.caminho(), txt_n("certidao_N.txt"),
                                             original + "\nconferido na foto", "03240", aberta);
    EXPECT_EQ(novo, txt("certidao_3240.txt"));
    EXPECT_EQ(teste::ler(novo), base::juntar({"<<<MATRICULA 3240>>>", "<<<FOLHA 3>>>", "<<<LIVRO 31>>>",
                                              "Aos vinte dias", "conferido na foto"},
                                             base::QUEBRA_LINHA));
    EXPECT_FALSE(fs::exists(txt_n("certidao_N.txt")));
    // The index and the review file follow the record.
    const base::IndiceCertidoes i(pasta_.caminho());
    EXPECT_EQ(i.entrada("certidao_N.txt"), nullptr);
    ASSERT_NE(i.entrada("certidao_3240.txt"), nullptr);
    EXPECT_EQ(i.entrada("certidao_3240.txt")->paginas, std::vector<std::string>{"3.jpg [direita]"});
    EXPECT_TRUE(i.editada("certidao_3240.txt", teste::ler(novo)));
    EXPECT_EQ(ArquivoRevisao(pasta_.caminho()).estado("certidao_3240.txt"), Estado::alterada);
}

TEST(Marcadores, TrechosDaLinha) {
    struct Caso {
        std::string linha;
        std::vector<TrechoMarcador> trechos;
    };
    const std::vector<Caso> casos = {
        {"<<<MATRICULA 3227>>>", {{0, 20, true}}},
        {"  <<<folha 1V>>>", {{2, 16, true}}},
        {"texto <<<INICIO_MARGEM>>> e <<<LIVRO 31>>>", {{6, 25, false}, {28, 42, true}}},
        {"<<<MATRICULA 32 sem fim", {}},
        {"Aos <<<FIM_MARGEM>>>", {{4, 20, false}}},
        {"José <<<MATRÍCULA 1>>>", {{6, 24, true}}},
        {"nada aqui", {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.linha);
        EXPECT_EQ(marcadores_da_linha(c.linha), c.trechos);
    }
}

}  // namespace
}  // namespace certidoes::revisao
