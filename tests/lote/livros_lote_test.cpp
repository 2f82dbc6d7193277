#include "lote/livros_lote.h"

#include "com_simulador.h"
#include "lote/registro_lote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

namespace certidoes::lote {
namespace {

using testing::HasSubstr;
using testing::Not;

class LivrosLoteTeste : public teste::ComSimulador {
  protected:
    fs::path outro_livro(const std::string& nome) const {
        const fs::path p = pasta_.caminho() / nome;
        fs::copy(livro_, p, fs::copy_options::recursive);
        return p;
    }
    int rodar(const std::vector<fs::path>& livros, const std::string& etapa = "todas") {
        Opcoes o;
        o.tipo = "casamento";
        o.folha = "0V";
        o.etapa = etapa;
        o.lote_api = true;
        for (const auto& l : livros)
            o.pastas.push_back(l.string());
        o.pasta = o.pastas.front();
        Console console(painel_, erros_, false);
        LivrosLote livros_lote(
            o, console, [this] { return parar_.load(); }, shell::perfil_por_codigo("casamento"), cliente_);
        return livros_lote.rodar();
    }
    std::vector<std::string> linhas() const { return base::dividir_linhas(painel_.str()); }
    // Where the first line holding `trecho` is in the log pane.
    std::ptrdiff_t posicao(const std::string& trecho) const {
        const auto l = linhas();
        const auto it =
            std::find_if(l.begin(), l.end(), [&](const std::string& x) { return x.find(trecho) != std::string::npos; });
        return it == l.end() ? -1 : it - l.begin();
    }
    static bool com_csv(const fs::path& livro) {
        for (const auto& n : teste::nomes_em(livro))
            if (n.starts_with("certidoes_casamento_") && n.ends_with(".csv")) return true;
        return false;
    }
    int trabalhos_criados() const { return contar("POST /v1beta/models/gemini-demo-") - contar_interativas(); }
    int contar_interativas() const {
        return contar("POST /v1beta/models/gemini-demo-transcricao:generateContent") +
               contar("POST /v1beta/models/gemini-demo-extracao:generateContent");
    }

    std::ostringstream painel_, erros_;
    std::atomic<bool> parar_{false};
};

TEST_F(LivrosLoteTeste, CadaFaseDeTodosOsLivrosAntesDeEsperar) {
    const fs::path b = outro_livro("livro-b");
    EXPECT_EQ(rodar({livro_, b}), SAIDA_NORMAL) << painel_.str();
    EXPECT_THAT(painel_.str(), HasSubstr("LOTE DA API — 2 livro(s); preço de lote: 50 % do preço normal"));
    // Both books' transcription jobs go before either book's metadata job, and
    // both books' extraction jobs before either book's stage-2 run.
    const auto b_transcricao = posicao("livro-b: trabalho batches/lote2 enviado: 8 pedido(s) de transcrição");
    const auto a_metadados = posicao("livro: trabalho batches/lote3 enviado: 7 pedido(s) de metadados");
    const auto b_extracao = posicao("livro-b: trabalho batches/lote6 enviado: 7 pedido(s) de extração");
    const auto etapa2 = posicao("ETAPA 2 — Extracao");
    for (const auto p : {b_transcricao, a_metadados, b_extracao, etapa2})
        ASSERT_GE(p, 0) << painel_.str();
    EXPECT_LT(b_transcricao, a_metadados);
    EXPECT_LT(b_extracao, etapa2);
    EXPECT_EQ(trabalhos_criados(), 6);
    EXPECT_EQ(contar("POST /v1beta/models/gemini-demo-transcricao:generateContent"), 0);
    for (const fs::path& l : {livro_, b}) {
        SCOPED_TRACE(l);
        EXPECT_TRUE(com_csv(l));
        EXPECT_GE(posicao("== " + l.string() + " =="), 0);
    }
    EXPECT_THAT(painel_.str(), HasSubstr("Etapa 2: 7 chamada(s) respondida(s) pelo lote, 2 pela chamada normal"));
    EXPECT_THAT(painel_.str(), HasSubstr("Tokens (Etapa 1, lote da API)"));
    EXPECT_THAT(painel_.str(), HasSubstr("Tokens (Etapa 2, lote da API)"));
}

TEST_F(LivrosLoteTeste, LivroDeRegistroIlegivelNaoParaOsOutros) {
    const fs::path b = outro_livro("livro-b");
    teste::gravar(b / ARQUIVO_LOTE_API, "{não é json");
    EXPECT_EQ(rodar({b, livro_}), SAIDA_FALHA);
    EXPECT_EQ(posicao("LOTE DA API — livro-b: " + (b / ARQUIVO_LOTE_API).string() + " ilegível"), 0) << painel_.str();
    EXPECT_EQ(teste::ler(b / ARQUIVO_LOTE_API), "{não é json");
    EXPECT_FALSE(com_csv(b));
    EXPECT_TRUE(com_csv(livro_));
    EXPECT_EQ(trabalhos_criados(), 3);  // the other book's transcription, metadata and extraction
    EXPECT_EQ(posicao("== " + b.string() + " =="), -1);
}

TEST_F(LivrosLoteTeste, LivroEmUsoFicaDeForaOsOutrosSeguem) {
    const fs::path b = outro_livro("livro-b");
    const shell::TomadaLivro outra = shell::tomar_livro(b, "certidoes --app casamento");
    ASSERT_TRUE(outra.trava);
    EXPECT_EQ(rodar({b, livro_}), SAIDA_EM_USO);
    EXPECT_EQ(posicao("LOTE DA API — livro-b: Este livro está em uso por certidoes --app casamento (usuário "), 0)
        << painel_.str();
    EXPECT_FALSE(fs::exists(b / ARQUIVO_LOTE_API));
    EXPECT_FALSE(com_csv(b));
    EXPECT_TRUE(com_csv(livro_));
    EXPECT_EQ(trabalhos_criados(), 3);
    EXPECT_EQ(teste::ler(livro_ / shell::ARQUIVO_TRAVA), "");  // let go at the end
}

TEST_F(LivrosLoteTeste, SoAEtapa1) {
    EXPECT_EQ(rodar({livro_}, "1"), SAIDA_NORMAL) << painel_.str();
    EXPECT_THAT(painel_.str(), HasSubstr("Etapa 1 concluida: 8 TXT"));
    EXPECT_THAT(painel_.str(), Not(HasSubstr("extração")));
    EXPECT_EQ(trabalhos_criados(), 2);
    EXPECT_FALSE(com_csv(livro_));
}

TEST_F(LivrosLoteTeste, ParadoAntesDeComecarNadaEnvia) {
    parar_ = true;
    EXPECT_EQ(rodar({livro_}), SAIDA_PARADA);
    EXPECT_THAT(painel_.str(), HasSubstr("LOTE DA API — interrompido: os trabalhos enviados continuam no serviço; "
                                         "rode de novo com --lote-api para coletá-los."));
    EXPECT_EQ(contar("POST"), 0);
}

}  // namespace
}  // namespace certidoes::lote
