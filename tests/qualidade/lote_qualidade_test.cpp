// certidoes-lote --qualidade end to end: a small book extracted, a sample
// drawn and checked, the figures printed and written.

#include "apoio/processo.h"
#include "livro_teste.h"
#include "qualidade/amostra.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace certidoes::qualidade {
namespace {

using testing::HasSubstr;

class LoteQualidade : public teste::LivroDeTeste {
  protected:
    void SetUp() override {
        LivroDeTeste::SetUp();
        for (int k = 0; k < 5; ++k) {
            const std::string termo = std::to_string(1001 + k);
            certidao(termo, std::to_string(k + 1) + ".jpg [direita]", "REGISTRO-" + termo + " aos dez dias",
                     "NOIVO " + termo, "NOIVA " + termo);
        }
        ASSERT_EQ(extrair().ok, 5);
        lote_ = certidoes::teste::programa_isolado(LOTE, (programa_pasta_.caminho() / "programa").string());
    }
    certidoes::teste::Processo rodar(std::vector<std::string> argumentos) const {
        argumentos.insert(argumentos.begin(), lote_);
        return certidoes::teste::Processo(argumentos);
    }

    teste::PastaTemporaria programa_pasta_;
    std::string lote_;
};

TEST_F(LoteQualidade, AmostraConferidaNaSaidaENoArquivo) {
    const revisao::Amostra a = sortear_amostra(perfil(), livro(), 3, 5);
    {
        revisao::ArquivoRevisao r(livro());
        for (const std::string& k : a.sorteadas)
            conferir(r, k);
        r.corrigir(a.sorteadas[0], "casamento", "Nome_Noiva_Solteira", "NOIVA CORRIGIDA");
        r.salvar();
    }
    auto p = rodar({"--qualidade", "--pasta", livro().string()});
    ASSERT_EQ(p.esperar(), 0) << p.erros();
    EXPECT_THAT(p.saida(), HasSubstr("QUALIDADE — livro de casamento em " + livro().string()));
    EXPECT_THAT(p.saida(), HasSubstr("Amostra: 3 de 3 conferidas — 91,7 % dos campos corretos (IC 95 %: "));
    EXPECT_THAT(p.saida(), HasSubstr("Certidões sem nenhuma correção: 2 de 3"));
    EXPECT_THAT(p.saida(), HasSubstr("Nome_Noiva_Solteira: 2 de 3"));
    EXPECT_THAT(p.saida(), HasSubstr("Figuras gravadas em"));
    const auto j = nlohmann::json::parse(certidoes::teste::ler(livro() / "qualidade_certidoes.json"));
    EXPECT_EQ(j["maquina"]["figuras_da_amostra"]["campos"]["acertos"], 11);
    EXPECT_EQ(j["maquina"]["figuras_da_amostra"]["campos"]["total"], 12);

    // The type given, the same figures.
    auto com_tipo = rodar({"--qualidade", "--tipo", "casamento", "--pasta", livro().string()});
    EXPECT_EQ(com_tipo.esperar(), 0);
    EXPECT_THAT(com_tipo.saida(), HasSubstr("Amostra: 3 de 3 conferidas — 91,7 %"));
}

TEST_F(LoteQualidade, LivroSemAmostraConferidaDizQueNaoTem) {
    auto sem = rodar({"--pasta", livro().string(), "--qualidade"});
    ASSERT_EQ(sem.esperar(), 0) << sem.erros();
    EXPECT_THAT(sem.saida(), HasSubstr("Amostra: nenhuma sorteada neste livro"));
    sortear_amostra(perfil(), livro(), 2, 1);
    auto nenhuma = rodar({"--qualidade", "--pasta", livro().string()});
    ASSERT_EQ(nenhuma.esperar(), 0);
    EXPECT_THAT(nenhuma.saida(), HasSubstr("Amostra: 0 de 2 conferidas\n"));
    EXPECT_THAT(nenhuma.saida(), HasSubstr("Nenhuma certidão da amostra foi conferida ainda."));
}

TEST_F(LoteQualidade, LinhaDeComandoRuim) {
    struct Caso {
        std::vector<std::string> argumentos;
        std::string erro;
    };
    const std::vector<Caso> casos = {
        {{"--qualidade"}, "falta --pasta"},
        {{"--qualidade", "--pasta", (livro() / "nao_existe").string()}, "a pasta do livro não existe"},
        {{"--qualidade", "--pasta", livro().string(), "--tipo", "batismo"}, "tipo desconhecido: batismo"},
        {{"--qualidade", "--pasta", livro().string(), "--folha", "1"}, "opção não aceita com --qualidade: --folha"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.erro);
        auto p = rodar(c.argumentos);
        EXPECT_EQ(p.esperar(), 1);
        EXPECT_THAT(p.erros(), HasSubstr(c.erro));
    }
    for (const std::vector<std::string>& a : {std::vector<std::string>{"--help"}, {"--qualidade", "--help"}}) {
        auto ajuda = rodar(a);
        EXPECT_EQ(ajuda.esperar(), 0);
        EXPECT_THAT(ajuda.saida(), HasSubstr("certidoes-lote --qualidade --pasta PASTA"));
    }
}

}  // namespace
}  // namespace certidoes::qualidade
