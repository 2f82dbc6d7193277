#include "menu/informativos.h"

#include "apoio/apoio.h"
#include "apoio/servidor.h"
#include "qt_apoio.h"
#include "servidor_mudo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace certidoes::menu {
namespace {

using nlohmann::json;
using std::chrono_literals::operator""ms;

}  // namespace

void PrintTo(const Informativo& i, std::ostream* os) {
    *os << "{" << testing::PrintToString(i.titulo) << ", " << testing::PrintToString(i.mensagem) << "}";
}

namespace {

TEST(LerInformativos, FormasDaResposta) {
    const json a = {{"titulo", "A"}, {"mensagem", "a"}};
    const json b = {{"titulo", "B"}};
    struct Caso {
        const char* nome;
        json resposta;
        std::vector<Informativo> esperado;
    };
    const std::vector<Caso> casos = {
        {"lista", json::array({a, b}), {{"A", "a"}, {"B", ""}}},
        {"objeto com informativos", {{"informativos", {a}}, {"data", {b}}}, {{"A", "a"}}},
        {"informativos vazio usa data", {{"informativos", json::array()}, {"data", {b}}}, {{"B", ""}}},
        {"informativos nulo, falso ou zero usa data", {{"informativos", false}, {"data", {b}}}, {{"B", ""}}},
        {"informativos zero", {{"informativos", 0}, {"data", {b}}}, {{"B", ""}}},
        {"membro que não é lista", {{"informativos", "A"}}, {}},
        {"objeto sem membros conhecidos", {{"itens", {a}}}, {}},
        {"texto", "A", {}},
        {"número", 3, {}},
        {"nulo", nullptr, {}},
        {"elementos que não são objetos", json::array({"texto", 12, nullptr, json::array({a}), a}), {{"A", "a"}}},
        {"sem título nem mensagem", json::array({{{"titulo", "  "}, {"mensagem", ""}}, json::object()}), {}},
        {"title e texto", json::array({{{"title", "T"}, {"texto", "x"}}}), {{"T", "x"}}},
        {"titulo vazio cede a title",
         json::array({{{"titulo", ""}, {"title", "T"}, {"mensagem", nullptr}, {"message", "m"}}}),
         {{"T", "m"}}},
        {"valores convertidos em texto", json::array({{{"titulo", 5}, {"mensagem", true}}}), {{"5", "true"}}},
        {"aparados", json::array({{{"titulo", "  A \n"}, {"mensagem", "\t a  "}}}), {{"A", "a"}}},
        {"HTML fica como texto",
         json::array({{{"titulo", "<b>Novo</b>"}, {"mensagem", "<a href='x'>clique</a>"}}}),
         {{"<b>Novo</b>", "<a href='x'>clique</a>"}}},
        {"caracteres de controle",
         json::array({{{"titulo", "A\x07\x1b[31mB\u0085"}, {"mensagem", "l1\nl2\r\n\tl3"}}}),
         {{"A[31mB", "l1\nl2\n l3"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(ler_informativos(c.resposta), c.esperado);
    }
}

TEST(LerInformativos, LimitesDeQuantidadeETamanho) {
    json lista = json::array();
    for (int i = 0; i < 50; ++i)
        lista.push_back({{"titulo", std::string(300, 'a')}, {"mensagem", std::string(5000, 'b')}});
    const auto r = ler_informativos(lista);
    ASSERT_EQ(r.size(), MAX_INFORMATIVOS);
    EXPECT_EQ(r[0].titulo, std::string(MAX_TITULO - 1, 'a') + "…");
    EXPECT_EQ(r[0].mensagem, std::string(MAX_MENSAGEM - 1, 'b') + "…");
}

TEST(Informativos, EnderecoCodificaOIdentificador) {
    for (const auto& [serial, consulta] : std::vector<std::pair<std::string, std::string>>{
             {"ABC-123_x.y~z", "ABC-123_x.y~z"},
             {"Cartório 1º", "Cart%C3%B3rio+1%C2%BA"},
             {"a&b=c/d?e#f+g%", "a%26b%3Dc%2Fd%3Fe%23f%2Bg%25"},
         }) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(endereco_informativos("https://s/api/v1", serial),
                  "https://s/api/v1/informativos?serial=" + consulta);
    }
}

TEST(Informativos, Pontos) {
    EXPECT_EQ(pontos_informativos(3, 0), "●  ○  ○");
    EXPECT_EQ(pontos_informativos(3, 2), "○  ○  ●");
    EXPECT_EQ(pontos_informativos(2, 1), "○  ●");
    EXPECT_EQ(pontos_informativos(1, 0), "");
    EXPECT_EQ(pontos_informativos(0, 0), "");
}

// A program folder, the settings in the environment and a scripted server.
class Busca : public testing::Test {
  protected:
    std::string base() const { return "http://127.0.0.1:" + std::to_string(servidor_.porta()) + "/api/v1"; }
    std::string log() const { return teste::log_diario(programa_.caminho()); }

    teste::PastaPrograma programa_;
    teste::ServidorTeste servidor_;
    teste::VariavelAmbiente base_{"QUORVEL_API_BASE", base()};
    teste::VariavelAmbiente token_{"QUORVEL_API_TOKEN", std::string(64, 'f')};
    teste::VariavelAmbiente ca_{"CERTIDOES_CA_BUNDLE", std::nullopt};
};

TEST_F(Busca, PedidoERespostaComTresInformativos) {
    servidor_.roteirizar({{200, R"([{"titulo":"A","mensagem":"a"},{"titulo":"B"},{"mensagem":"c"}])"}});
    const auto r = buscar_informativos("  Cartório 1º  ");
    EXPECT_EQ(r, (std::vector<Informativo>{{"A", "a"}, {"B", ""}, {"", "c"}}));

    const auto pedidos = servidor_.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].metodo, "GET");
    EXPECT_EQ(pedidos[0].caminho, "/api/v1/informativos");
    EXPECT_EQ(pedidos[0].consulta, "serial=Cartório 1º");
    EXPECT_EQ(pedidos[0].cabecalhos.at("accept"), "application/json");
    EXPECT_EQ(pedidos[0].cabecalhos.at("x-quorvel-token"), std::string(64, 'f'));
    EXPECT_NE(log().find("informativos  (OK)\n\n3 informativo(s) de " + base() + "\n"), std::string::npos) << log();
}

TEST_F(Busca, BarrasFinaisDaBaseSaem) {
    teste::VariavelAmbiente com_barras("QUORVEL_API_BASE", base() + "///");
    servidor_.roteirizar({{200, R"({"informativos":[],"data":[{"title":"T","texto":"x"}]})"}});
    EXPECT_EQ(buscar_informativos("S"), (std::vector<Informativo>{{"T", "x"}}));
    const auto pedidos = servidor_.pedidos();
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].caminho, "/api/v1/informativos");
    EXPECT_NE(log().find("1 informativo(s) de " + base() + "\n"), std::string::npos) << log();
}

TEST_F(Busca, ServicoQueNuncaRespondeEsgotaOTempo) {
    // The raw request shows the query as sent and the token header even when empty.
    teste::ServidorMudo mudo;
    const std::string endereco = "http://127.0.0.1:" + std::to_string(mudo.porta()) + "/api/v1";
    teste::VariavelAmbiente base("QUORVEL_API_BASE", endereco);
    teste::VariavelAmbiente sem_token("QUORVEL_API_TOKEN", std::nullopt);
    EXPECT_TRUE(buscar_informativos("Cartório 1º", 300ms).empty());
    const auto recebido = mudo.recebido();
    ASSERT_EQ(recebido.size(), 1u);
    EXPECT_TRUE(recebido[0].starts_with("GET /api/v1/informativos?serial=Cart%C3%B3rio+1%C2%BA HTTP/1.1\r\n"))
        << recebido[0];
    EXPECT_NE(recebido[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << recebido[0];
    EXPECT_NE(recebido[0].find("\r\nX-Quorvel-Token:\r\n"), std::string::npos) << recebido[0];
    EXPECT_NE(log().find("informativos  (FALHA)\n\ntempo esgotado em " + endereco + "\n"), std::string::npos) << log();
}

TEST_F(Busca, IdentificadorVazioNaoPedeNadaNemRegistra) {
    for (const char* serial : {"", "   \t"}) {
        SCOPED_TRACE(serial);
        EXPECT_TRUE(buscar_informativos(serial).empty());
    }
    EXPECT_TRUE(servidor_.pedidos().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(Busca, NadaUtilizavelDaZeroInformativos) {
    servidor_.roteirizar({{200, R"(["texto", 3, {"titulo":""}])"}});
    EXPECT_TRUE(buscar_informativos("S").empty());
    EXPECT_NE(log().find("informativos  (OK)\n\n0 informativo(s) de "), std::string::npos) << log();
}

TEST_F(Busca, FalhasDaoListaVaziaEUmaEntradaFalha) {
    struct Caso {
        const char* nome;
        teste::RespostaRoteirizada resposta;
        std::string tipo_erro;
    };
    const std::vector<Caso> casos = {
        {"status de erro", {503, R"({"detail":"fora"})"}, "HTTP 503"},
        {"não encontrado", {404, "[]"}, "HTTP 404"},
        {"não é JSON", {200, "<html>oi</html>", "text/html"}, "resposta não é JSON"},
        {"JSON cortado", {200, R"([{"titulo":)"}, "resposta não é JSON"},
        {"fora de UTF-8", {200, "[{\"titulo\":\"\xff\"}]"}, "resposta fora de UTF-8"},
        // Sent as it is (a JSON type would be compressed, and that takes the server longer than the limit).
        {"corpo de 20 MB",
         {200, "[" + std::string(std::size_t{20} * 1024 * 1024, ' ') + "]", "application/octet-stream"},
         "resposta maior que 1 MiB"},
        {"responde devagar", {200, "[]", "application/json", 2000ms}, "tempo esgotado"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::PastaPrograma programa;
        servidor_.roteirizar({c.resposta});
        EXPECT_TRUE(buscar_informativos("S", 300ms).empty());
        const std::string log = teste::log_diario(programa.caminho());
        EXPECT_NE(log.find("informativos  (FALHA)\n\n" + c.tipo_erro + " em " + base() + "\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("informativos  ("), log.rfind("informativos  (")) << "uma só entrada";
    }
}

TEST_F(Busca, ServicoQueGotejaEsgotaOPrazoTotal) {
    // One byte every 40 ms never trips the per-wait limit of 2 s; the whole
    // answer would take about 2 s and is valid: only the total limit ends it.
    servidor_.roteirizar({{200, "[" + std::string(48, ' ') + "]", "application/octet-stream", 0ms, 40ms}});
    EXPECT_TRUE(buscar_informativos("S", 2000ms, 300ms).empty());
    EXPECT_NE(
        log().find("informativos  (FALHA)\n\nprazo total esgotado (300 ms: a resposta chegou devagar demais) em " +
                   base() + "\n"),
        std::string::npos)
        << log();
    EXPECT_EQ(log().find("informativos  (OK)"), std::string::npos) << log();
}

TEST_F(Busca, EnderecoRecusadoOuSemServico) {
    const std::string fechada = [] {
        teste::ServidorTeste temporario;
        return "http://127.0.0.1:" + std::to_string(temporario.porta()) + "/api/v1";
    }();
    for (const auto& [endereco, tipo_erro] : std::vector<std::pair<std::string, std::string>>{
             {fechada, "falha de conexão ("},
             {"http://informativos.exemplo.com.br/api/v1", "falha de conexão (endereço http:// recusado"},
             {"ftp://127.0.0.1/api/v1", "falha de conexão (esquema não suportado"},
         }) {
        SCOPED_TRACE(endereco);
        teste::PastaPrograma programa;
        teste::VariavelAmbiente base("QUORVEL_API_BASE", endereco);
        EXPECT_TRUE(buscar_informativos("S", 300ms).empty());
        EXPECT_NE(teste::log_diario(programa.caminho()).find("informativos  (FALHA)\n\n" + tipo_erro),
                  std::string::npos)
            << teste::log_diario(programa.caminho());
    }
    EXPECT_TRUE(servidor_.pedidos().empty());
}

TEST_F(Busca, BaseVaziaNoArquivoDeConfiguracaoFalha) {
    teste::VariavelAmbiente sem_base("QUORVEL_API_BASE", std::nullopt);
    teste::gravar(programa_.caminho() / ".env", "QUORVEL_API_BASE=\n");
    EXPECT_TRUE(buscar_informativos("S", 300ms).empty());
    EXPECT_NE(log().find("informativos  (FALHA)\n\nfalha de conexão (endereço inválido: /informativos?serial=S) em \n"),
              std::string::npos)
        << log();
}

TEST(BuscaTls, CertificadoVerificado) {
    teste::PastaTemporaria pasta;
    const auto certificados = teste::gerar_certificados(pasta.caminho());
    teste::ServidorTeste servidor(&certificados);
    servidor.roteirizar({{200, R"([{"titulo":"Seguro"}])"}});
    teste::PastaPrograma programa;
    teste::VariavelAmbiente base("QUORVEL_API_BASE",
                                 "https://127.0.0.1:" + std::to_string(servidor.porta()) + "/api/v1");
    {
        teste::VariavelAmbiente ca("CERTIDOES_CA_BUNDLE", std::nullopt);
        EXPECT_TRUE(buscar_informativos("S", 2000ms).empty()) << "certificado de uma CA desconhecida";
    }
    teste::VariavelAmbiente ca("CERTIDOES_CA_BUNDLE", certificados.ca.string());
    EXPECT_EQ(buscar_informativos("S", 2000ms), (std::vector<Informativo>{{"Seguro", ""}}));
}

TEST_F(Busca, TrabalhadorEntregaEmOutraThread) {
    servidor_.roteirizar({{200, R"([{"titulo":"A"}])"}});
    std::atomic<bool> entregue = false;
    std::vector<Informativo> recebidos;
    std::thread::id thread_entrega;
    buscar_em_segundo_plano("S", [&](std::vector<Informativo> itens) {
        recebidos = std::move(itens);
        thread_entrega = std::this_thread::get_id();
        entregue = true;
    });
    ASSERT_TRUE(teste::aguardar_buscas());
    ASSERT_TRUE(entregue);
    EXPECT_NE(thread_entrega, std::this_thread::get_id());
    EXPECT_EQ(recebidos, (std::vector<Informativo>{{"A", ""}}));
}

}  // namespace
}  // namespace certidoes::menu
