#include "extraction/diario.h"

#include "apoio/apoio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::extraction {
namespace {

namespace fs = std::filesystem;

TEST(Diario, NomeAoLadoDoLogDaExecucao) {
    EXPECT_EQ(caminho_do_diario("/l/certidoes_log_20250307_140509.txt"),
              fs::path("/l/certidoes_diario_20250307_140509.jsonl"));
    EXPECT_EQ(caminho_do_diario("/l/certidoes_log_20250307_140509_2.txt"),
              fs::path("/l/certidoes_diario_20250307_140509_2.jsonl"));
}

class DiarioDaPasta : public testing::Test {
  protected:
    EntradaDiario entrada(std::vector<std::string> arquivos, std::vector<std::string> sha,
                          ResultadoCertidao::Desfecho d, std::string termo) const {
        std::optional<LinhaCsv> linha;
        if (d != ResultadoCertidao::Desfecho::separada)
            linha = LinhaCsv{{"Arquivo", arquivos.front()}, {"Termo", termo}, {"Percentual_Leitura", "100%"}};
        return {std::move(arquivos), std::move(sha), pedido_, d, linha};
    }
    teste::PastaTemporaria pasta_;
    PedidoDiario pedido_{"casamento", {"TERMO", "NOME_NOIVO_SOLTEIRO"}, "31"};
};

// What a run wrote is what a resumed run finds: only for the same bytes and
// the same request, the newest success winning; a failure is never reused.
TEST_F(DiarioDaPasta, ReaproveitaSoMesmoConteudoEMesmoPedido) {
    using D = ResultadoCertidao::Desfecho;
    const Diario antigo(pasta_ / "certidoes_diario_20250101_000000.jsonl");
    antigo.registrar(entrada({"certidao_1.txt"}, {"a1"}, D::extraida, "1"));
    antigo.registrar(entrada({"certidao_2.txt", "certidao_2_2.txt"}, {"b1", "b2"}, D::extraida, "2"));
    antigo.registrar(entrada({"certidao_3.txt"}, {"c1"}, D::separada, ""));
    antigo.registrar(entrada({"certidao_4.txt"}, {"d1"}, D::extraida, "4 antigo"));
    const Diario novo(pasta_ / "certidoes_diario_20250102_000000.jsonl");
    novo.registrar(entrada({"certidao_4.txt"}, {"d1"}, D::extraida, "4 novo"));
    novo.registrar(entrada({"certidao_1.txt"}, {"a1"}, D::falhou, ""));  // a later failure leaves the row
    novo.registrar(entrada({"certidao_5.txt"}, {"e1"}, D::falhou, ""));
    base::acrescentar(novo.caminho(), "{\"arquivos\":[\"certidao_6.txt\"],\"sha");  // a torn last line

    const DiariosDaPasta d = DiariosDaPasta::ler(pasta_.caminho());
    EXPECT_FALSE(d.vazio());
    EXPECT_EQ(d.extraidas(), 3u);
    const EntradaDiario* um = d.reaproveitavel({"certidao_1.txt"}, {"a1"}, pedido_);
    ASSERT_NE(um, nullptr);
    EXPECT_EQ(um->linha->at("Termo"), "1");
    EXPECT_EQ(d.origem(*um), "certidoes_diario_20250101_000000.jsonl");
    EXPECT_EQ(d.reaproveitavel({"certidao_4.txt"}, {"d1"}, pedido_)->linha->at("Termo"), "4 novo");
    EXPECT_EQ(d.reaproveitavel({"certidao_2.txt", "certidao_2_2.txt"}, {"b1", "b2"}, pedido_)->linha->at("Termo"), "2");
    EXPECT_EQ(d.reaproveitavel({"certidao_3.txt"}, {"c1"}, pedido_)->desfecho, D::separada);

    EXPECT_EQ(d.reaproveitavel({"certidao_1.txt"}, {"outro"}, pedido_), nullptr);  // content changed
    EXPECT_EQ(d.reaproveitavel({"certidao_2.txt"}, {"b1"}, pedido_), nullptr);     // a part less
    EXPECT_EQ(d.reaproveitavel({"certidao_1.txt"}, {""}, pedido_), nullptr);       // unreadable now
    EXPECT_EQ(d.reaproveitavel({"certidao_5.txt"}, {"e1"}, pedido_), nullptr);     // failed
    EXPECT_EQ(d.reaproveitavel({"certidao_6.txt"}, {"f1"}, pedido_), nullptr);     // torn line
    EXPECT_EQ(d.reaproveitavel({"certidao_1.txt"}, {"a1"}, {"casamento", {"TERMO"}, "31"}), nullptr);
    EXPECT_EQ(d.reaproveitavel({"certidao_1.txt"}, {"a1"}, {"casamento", pedido_.campos, ""}), nullptr);
    EXPECT_EQ(d.reaproveitavel({"certidao_1.txt"}, {"a1"}, {"obito", pedido_.campos, "31"}), nullptr);

    // The run's own journal is left out.
    EXPECT_EQ(DiariosDaPasta::ler(pasta_.caminho(), novo.caminho())
                  .reaproveitavel({"certidao_4.txt"}, {"d1"}, pedido_)
                  ->linha->at("Termo"),
              "4 antigo");
    EXPECT_TRUE(DiariosDaPasta::ler(pasta_ / "nada").vazio());
}

// The machine's row of a record: the one extracted from exactly the contents
// stage 1 wrote, under whatever name it has now, of the book's type.
TEST_F(DiarioDaPasta, LinhaExtraidaDeUmConteudo) {
    using D = ResultadoCertidao::Desfecho;
    const Diario primeiro(pasta_ / "certidoes_diario_20250101_000000.jsonl");
    primeiro.registrar(entrada({"certidao_N.txt"}, {"a1"}, D::extraida, "sem número"));
    primeiro.registrar(entrada({"certidao_2.txt", "certidao_2_2.txt"}, {"b1", "b2"}, D::extraida, "2"));
    primeiro.registrar(entrada({"certidao_3.txt"}, {"c1"}, D::falhou, ""));
    EntradaDiario outro_pedido = entrada({"certidao_N.txt"}, {"a1"}, D::extraida, "outros campos");
    outro_pedido.pedido.campos = {"TERMO"};
    const Diario segundo(pasta_ / "certidoes_diario_20250102_000000.jsonl");
    segundo.registrar(outro_pedido);
    EntradaDiario de_obito = entrada({"certidao_9.txt"}, {"z1"}, D::extraida, "9");
    de_obito.pedido.tipo = "obito";
    segundo.registrar(de_obito);

    const DiariosDaPasta d = DiariosDaPasta::ler(pasta_.caminho());
    // Renamed since (a number given in the review): found by its content.
    ASSERT_NE(d.extraida_de({"a1"}, "casamento", pedido_.campos), nullptr);
    EXPECT_EQ(d.extraida_de({"a1"}, "casamento", pedido_.campos)->linha->at("Termo"), "sem número");
    EXPECT_EQ(d.extraida_de({"a1"}, "casamento", {"DATA_REGISTRO"})->linha->at("Termo"), "outros campos");
    EXPECT_EQ(d.extraida_de({"b1", "b2"}, "casamento", pedido_.campos)->linha->at("Termo"), "2");
    EXPECT_EQ(d.extraida_de({"b1"}, "casamento", pedido_.campos), nullptr);
    EXPECT_EQ(d.extraida_de({"c1"}, "casamento", pedido_.campos), nullptr);  // failed
    EXPECT_EQ(d.extraida_de({"z1"}, "casamento", pedido_.campos), nullptr);  // another book type
    EXPECT_EQ(d.extraida_de({""}, "casamento", pedido_.campos), nullptr);

    // Only the lines of the contents asked for are read.
    const DiariosDaPasta filtrados = DiariosDaPasta::ler_conteudos(pasta_.caminho(), {"b1"});
    EXPECT_EQ(filtrados.extraidas(), 1u);
    EXPECT_NE(filtrados.extraida_de({"b1", "b2"}, "casamento", pedido_.campos), nullptr);
    EXPECT_EQ(filtrados.extraida_de({"a1"}, "casamento", pedido_.campos), nullptr);

    EXPECT_EQ(pedido_do_diario(primeiro.caminho()), pedido_);
    EXPECT_EQ(pedido_do_diario(pasta_ / "nada.jsonl"), std::nullopt);
    base::acrescentar(pasta_ / "rasgado.jsonl", "{\"arquivos\":[");
    EXPECT_EQ(pedido_do_diario(pasta_ / "rasgado.jsonl"), std::nullopt);
}

TEST_F(DiarioDaPasta, UmaLinhaPorCertidaoENomesQueNaoSaoUtf8) {
    const Diario diario(pasta_ / "certidoes_diario_20250101_000000.jsonl");
    const std::string nome = "certidao_7\xff.txt";
    diario.registrar(entrada({nome}, {"x"}, ResultadoCertidao::Desfecho::extraida, "7"));
    diario.registrar(entrada({"certidao_8.txt"}, {"y"}, ResultadoCertidao::Desfecho::extraida, "8"));
    const std::string conteudo = teste::ler(diario.caminho());
    EXPECT_EQ(std::count(conteudo.begin(), conteudo.end(), '\n'), 2);
    EXPECT_NE(DiariosDaPasta::ler(pasta_.caminho()).reaproveitavel({nome}, {"x"}, pedido_), nullptr);
}

TEST_F(DiarioDaPasta, HashDoConteudoDosArquivos) {
    teste::gravar(pasta_ / "a.txt", "abc");
    const auto h = sha256_dos_arquivos({pasta_ / "a.txt", pasta_ / "sumiu.txt"});
    EXPECT_EQ(h, (std::vector<std::string>{"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", ""}));
}

}  // namespace
}  // namespace certidoes::extraction
