#include "revisao/arquivo_revisao.h"

#include "apoio/apoio.h"
#include "base/indice_certidoes.h"
#include "base/sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace certidoes::revisao {
namespace {

TEST(ArquivoRevisao, MarcasSobrevivemAoFecharEConferidaAlteradaDepoisVoltaAAlterada) {
    teste::PastaTemporaria p;
    {
        ArquivoRevisao r(p.caminho());
        EXPECT_EQ(r.estado("certidao_3225.txt"), Estado::pendente);
        r.marcar("certidao_3225.txt", Estado::conferida, std::string_view("texto conferido"));
        r.marcar("certidao_3226.txt", Estado::alterada);
        r.marcar(chave_de_termo("3230"), Estado::conferida);
        r.marcar("certidao_3227.txt", Estado::conferida, std::string_view("x"));
        r.marcar("certidao_3227.txt", Estado::pendente);  // unmarked again
        r.salvar();
    }
    const auto j = nlohmann::json::parse(teste::ler(p / "revisao_certidoes.json"));
    EXPECT_EQ(j.dump(), nlohmann::json::parse(R"({"versao": 1, "certidoes": {
        "TERMO 3230": {"estado": "conferida"},
        "certidao_3225.txt": {"estado": "conferida", "sha256": ")" +
                                              base::sha256_hex("texto conferido") + R"("},
        "certidao_3226.txt": {"estado": "alterada"}}})")
                            .dump());

    ArquivoRevisao r(p.caminho());
    EXPECT_EQ(r.conferidas(), 2u);
    EXPECT_EQ(r.estado("certidao_3225.txt", std::string_view("texto conferido")), Estado::conferida);
    EXPECT_EQ(r.estado("certidao_3225.txt", std::string_view("texto mudado depois")), Estado::alterada);
    EXPECT_EQ(r.estado("TERMO 3230"), Estado::conferida);
    EXPECT_EQ(r.estado("certidao_3226.txt"), Estado::alterada);
    EXPECT_FALSE(r.tem("certidao_3227.txt"));

    r.renomear("certidao_3226.txt", "certidao_3240.txt");
    EXPECT_EQ(r.estado("certidao_3240.txt"), Estado::alterada);
    EXPECT_FALSE(r.tem("certidao_3226.txt"));
    r.limpar_alteradas();
    EXPECT_EQ(r.estado("certidao_3240.txt"), Estado::pendente);
    EXPECT_EQ(r.conferidas(), 2u);
}

TEST(ArquivoRevisao, ArquivoRuimContaComoVazio) {
    for (const std::string& conteudo :
         {std::string("{ruim"), std::string("[]"), std::string(R"({"certidoes": {"a.txt": {"estado": "talvez"},
                                                                      "b.txt": 3}})")}) {
        SCOPED_TRACE(conteudo);
        teste::PastaTemporaria p;
        teste::gravar(p / "revisao_certidoes.json", conteudo);
        ArquivoRevisao r(p.caminho());
        EXPECT_FALSE(r.tem("a.txt"));
        EXPECT_FALSE(r.tem("b.txt"));
        EXPECT_EQ(r.conferidas(), 0u);
        r.marcar("c.txt", Estado::alterada);
        r.salvar();  // replaces the bad file
        EXPECT_EQ(ArquivoRevisao(p.caminho()).estado("c.txt"), Estado::alterada);
    }
}

}  // namespace
}  // namespace certidoes::revisao
