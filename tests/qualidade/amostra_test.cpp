#include "qualidade/amostra.h"

#include "livro_teste.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::qualidade {
namespace {

using testing::ElementsAre;

class Amostra : public teste::LivroDeTeste {};

TEST_F(Amostra, CertidoesExtraidasEmOrdemDePaginas) {
    // Written out of name order; the index says where each one is in the book.
    certidao("3305", "3.jpg [direita]", "REGISTRO-A", "JOSÉ", "ANA");
    certidao("3301", "2V.jpg [esquerda]", "REGISTRO-B", "PEDRO", "RITA");
    certidao("3303", "0V.jpg [esquerda]", "REGISTRO-C", "LUIZ", "JOANA");
    certidao("3302", "2.jpg [direita]", "REGISTRO-D", "PAULO", "LUZIA");
    // Unknown to the index, and an error row (every field empty): last, and out.
    certidoes::teste::gravar(arquivos() / "certidao_3290.txt", "<<<MATRICULA 3290>>>\nREGISTRO-E");
    responder("REGISTRO-E", "3290", "JOÃO", "CLARA");
    certidoes::teste::gravar(arquivos() / "certidao_3299.txt", "<<<MATRICULA 3299>>>\nREGISTRO-F");
    respostas_["REGISTRO-F"] = "fora do formato";
    // A part of 3302 goes with it.
    certidoes::teste::gravar(arquivos() / "certidao_3302_2.txt", "continua");
    ASSERT_EQ(extrair().ok, 5);

    const base::IndiceCertidoes indice(livro());
    const Populacao p = ler_populacao(perfil(), livro(), indice);
    EXPECT_EQ(p.campos, teste::CAMPOS);
    EXPECT_EQ(p.colunas, teste::COLUNAS);
    EXPECT_THAT(p.chaves, ElementsAre("certidao_3303.txt", "certidao_3302.txt", "certidao_3301.txt",
                                      "certidao_3305.txt", "certidao_3290.txt"));
    EXPECT_THAT(p.arquivos.at("certidao_3302.txt"), ElementsAre("certidao_3302.txt", "certidao_3302_2.txt"));
    EXPECT_TRUE(p.existentes.contains("certidao_3299.txt"));
    EXPECT_FALSE(p.contem("certidao_3299.txt"));
    EXPECT_EQ(tamanho_padrao(p), 5u);

    const revisao::Amostra a = sortear(p, 2, 99, "2026-05-01 10:00:00");
    EXPECT_EQ(a.tipo, "casamento");
    EXPECT_EQ(a.csv, p.csv.filename().string());
    EXPECT_EQ(a.quadro, p.chaves);
    ASSERT_EQ(a.sorteadas.size(), 2u);
    // One from each half of the book, in page order.
    const auto posicao = [&](const std::string& k) {
        return std::find(p.chaves.begin(), p.chaves.end(), k) - p.chaves.begin();
    };
    EXPECT_LT(posicao(a.sorteadas[0]), 2);
    EXPECT_GE(posicao(a.sorteadas[1]), 2);
    EXPECT_EQ(sortear(p, 2, 99, "outra hora").sorteadas, a.sorteadas);
    EXPECT_EQ(sortear(p, 0, 99, "").sorteadas.size(), 1u);  // at least one
    EXPECT_EQ(sortear(p, std::nullopt, 99, "").sorteadas.size(), 5u);
}

TEST_F(Amostra, SorteioGuardadoNoArquivoDeRevisaoSemPerderAsMarcas) {
    certidao("3301", "1.jpg [direita]", "REGISTRO-A", "JOSÉ", "ANA");
    certidao("3302", "1V.jpg [esquerda]", "REGISTRO-B", "PEDRO", "RITA");
    ASSERT_EQ(extrair().ok, 2);
    {
        revisao::ArquivoRevisao r(livro());
        conferir(r, "certidao_3301.txt");
        r.corrigir("certidao_3302.txt", "casamento", "Termo", "3303");
        r.salvar();
    }
    const revisao::Amostra a = sortear_amostra(perfil(), livro(), 1, 3);
    const revisao::ArquivoRevisao relido(livro());
    EXPECT_EQ(relido.amostra(), a);
    EXPECT_EQ(relido.estado("certidao_3301.txt", ler("certidao_3301.txt")), revisao::Estado::conferida);
    ASSERT_NE(relido.correcoes("certidao_3302.txt", "casamento"), nullptr);
    EXPECT_EQ(a.sorteada_em.size(), 19u);  // AAAA-MM-DD HH:MM:SS
}

}  // namespace
}  // namespace certidoes::qualidade
