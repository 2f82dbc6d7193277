#include "lote/fase_extracao.h"

#include "servico_roteirizado.h"
#include "shell/perfis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::lote {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;

class FaseExtracaoTeste : public teste::ComServicoRoteirizado {
  protected:
    void SetUp() override {
        ComServicoRoteirizado::SetUp();
        fs::create_directory(livro_.caminho() / "arquivos");
    }

    void certidao(const std::string& nome, const std::string& texto) const {
        teste::gravar(livro_.caminho() / "arquivos" / nome, texto);
    }
    // One run's pieces over the book: its jobs and the phase.
    struct Rodada {
        explicit Rodada(FaseExtracaoTeste& t)
            : trabalhos(t.livro_.caminho(), "livro", t.cliente_, t.registrar()),
              fase(trabalhos, t.livro_.caminho(), shell::perfil_por_codigo("casamento"), {"NOME_NOIVO"}, "", t.cliente_,
                   t.registrar()) {}
        TrabalhosLote trabalhos;
        FaseExtracao fase;
    };
    // The prompt a request carries.
    static std::string prompt_de(const nlohmann::json& corpo) {
        return corpo["contents"][0]["parts"][0]["text"].get<std::string>();
    }
};

TEST_F(FaseExtracaoTeste, UmPedidoPorTextoEARespostaDoLoteNaEtapa2) {
    // Without a record number in their names, the same text is the same prompt: one request.
    certidao("registro_a.txt", "Aos dez dias casaram-se Pedro e Ana.");
    certidao("registro_b.txt", "Aos dez dias casaram-se Pedro e Ana.");
    certidao("certidao_3227.txt", "Aos onze dias casaram-se Paulo e Rita.");
    certidao("certidao_3228.txt", "");  // no text: stage 2 says so
    Rodada r(*this);
    r.fase.enviar();

    ASSERT_EQ(servico_.criados().size(), 1u);
    const auto corpos = servico_.corpos()[0];
    ASSERT_EQ(corpos.size(), 2u);
    std::vector<std::string> prompts;
    for (const auto& [chave, corpo] : corpos) {
        SCOPED_TRACE(chave);
        EXPECT_EQ(chave, chave_extracao(prompt_de(corpo)));  // the key is the prompt's
        EXPECT_TRUE(corpo.contains("systemInstruction"));
        EXPECT_THAT(corpo.dump(), HasSubstr("thinkingConfig"));
        prompts.push_back(prompt_de(corpo));
    }
    EXPECT_EQ(servidor_.pedidos()[0].caminho, "/v1beta/models/modelo-e:batchGenerateContent");
    EXPECT_THAT(linhas_, Contains("trabalho batches/j1 enviado: 2 pedido(s) de extração — preço de lote"));

    // The job answers one prompt and fails the other.
    const std::string respondido = chave_extracao(prompts[0]), falho = chave_extracao(prompts[1]);
    servico_.roteirizar({{teste::lote_concluido({{respondido, "NOME_NOIVO|||Pedro"}, {falho, "!"}})}});
    ASSERT_TRUE(aguardar(
        {&r.trabalhos}, [](const std::string&) {}, [] { return false; }));
    EXPECT_EQ(r.trabalhos.registro().extracao.at(respondido).texto, "NOME_NOIVO|||Pedro");
    EXPECT_FALSE(r.trabalhos.registro().extracao.count(falho));

    // Stage 2's calls: the job's answer, else the normal call.
    const auto antes = servidor_.pedidos().size();
    EXPECT_EQ(r.fase.chamar(prompts[0]), "NOME_NOIVO|||Pedro");
    EXPECT_EQ(servidor_.pedidos().size(), antes);
    EXPECT_EQ(r.fase.chamar(prompts[1]), "resposta da chamada normal");
    EXPECT_EQ(servidor_.pedidos().back().caminho, "/v1beta/models/modelo-e:generateContent");
    EXPECT_EQ(r.fase.resumo(), "Etapa 2: 1 chamada(s) respondida(s) pelo lote, 1 pela chamada normal");
}

TEST_F(FaseExtracaoTeste, SoVaiOQueAindaNaoTemRespostaNemPedido) {
    certidao("certidao_3225.txt", "Aos dez dias casaram-se Pedro e Ana.");
    certidao("certidao_3226.txt", "Aos onze dias casaram-se Paulo e Rita.");
    std::string respondido, pedido;
    {
        Rodada r(*this);
        r.fase.enviar();
        const auto chaves = servico_.criados().at(0);
        ASSERT_EQ(chaves.size(), 2u);
        respondido = chaves[0];
        pedido = chaves[1];
    }
    // A later run: one answer kept, the other request in a job still to collect.
    RegistroLote registro;
    registro.extracao[respondido] = {"NOME_NOIVO|||Pedro", ""};
    registro.trabalhos.push_back({"batches/j1", Fase::extracao, {pedido}, false, EstadoTrabalho::enviado, 0});
    gravar_registro(livro_.caminho(), registro);
    servico_.roteirizar({});
    linhas_.clear();
    Rodada r(*this);
    r.fase.enviar();
    EXPECT_THAT(servico_.criados(), IsEmpty());
    EXPECT_THAT(linhas_, IsEmpty());

    // Both answered: nothing new, and it says so.
    registro.trabalhos.clear();
    registro.extracao[pedido] = {"NOME_NOIVO|||Paulo", ""};
    gravar_registro(livro_.caminho(), registro);
    Rodada depois(*this);
    depois.fase.enviar();
    EXPECT_THAT(servico_.criados(), IsEmpty());
    EXPECT_THAT(linhas_, Contains("nenhuma certidão nova para extrair"));
}

TEST_F(FaseExtracaoTeste, PedidoDeTextoQueMudouNaoVaiNoReenvio) {
    certidao("certidao_3225.txt", "Aos dez dias casaram-se Pedro e Ana.");
    Rodada r(*this);
    r.fase.enviar();
    const std::string chave = servico_.criados().at(0).at(0);
    EXPECT_TRUE(r.fase.pedido({Fase::extracao, "modelo-e", ai::FormaThinking::nivel}, chave));
    EXPECT_FALSE(r.fase.pedido({Fase::extracao, "modelo-e", ai::FormaThinking::nivel}, chave_extracao("outro texto")));
    EXPECT_THAT(r.fase.pedido({Fase::extracao, "modelo-e", ai::FormaThinking::nenhuma}, chave)->corpo.dump(),
                testing::Not(HasSubstr("thinkingConfig")));
}

TEST_F(FaseExtracaoTeste, SemPastaDeCertidoesNadaAFazer) {
    fs::remove_all(livro_.caminho() / "arquivos");
    Rodada r(*this);
    r.fase.enviar();
    EXPECT_THAT(linhas_, IsEmpty());  // stage 2 says why
    EXPECT_TRUE(servidor_.pedidos().empty());
}

}  // namespace
}  // namespace certidoes::lote
