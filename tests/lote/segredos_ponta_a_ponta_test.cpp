// End to end: a stand-in that echoes pieces of the key in every channel it
// has (page transcriptions, field values, an answer without fields, failure
// messages), both stages of the batch runner on the sample book, and no
// 8-character stretch of the key in anything the run writes or shows.

#include "amostra.h"
#include "apoio/apoio.h"
#include "apoio/leitor_xlsx.h"
#include "apoio/processo.h"
#include "apoio/simulador.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace certidoes {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// A key of the service's length and alphabet.
const std::string CHAVE = "AIzaSyB7-pW3qE9rT1yU5iO0aS4dF8gH2jKl6Zx";

// The 8-character stretches of the key found in `texto`.
std::vector<std::string> pedacos_da_chave(std::string_view texto) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i + 8 <= CHAVE.size(); ++i)
        if (texto.find(CHAVE.substr(i, 8)) != std::string_view::npos) r.push_back(CHAVE.substr(i, 8));
    return r;
}

// Every file under `pasta` as text (spreadsheets by their unpacked entries),
// by path; photos are the test's own input.
std::map<std::string, std::string> saidas_em(const fs::path& pasta) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(pasta)) {
        if (!e.is_regular_file()) continue;
        const std::string ext = e.path().extension().string();
        if (ext == ".jpg" || ext == ".png" || ext == ".tif" || ext == ".bmp") continue;
        if (ext == ".xlsx") {
            for (const auto& [nome, conteudo] : teste::ler_zip(e.path()))
                r[e.path().string() + "!" + nome] = conteudo;
            continue;
        }
        r[e.path().string()] = teste::ler(e.path());
    }
    return r;
}

class SegredosPontaAPonta : public teste::ComAmostra {
  protected:
};

// The shapes in which a peer echoes the key.
struct Eco {
    const char* forma;
    std::string texto;
};
const std::vector<Eco> ECOS = {
    {"prefixo", "API key " + CHAVE.substr(0, 20) + " not valid"},
    {"trecho do meio", "chave '" + CHAVE.substr(3, 22) + "' recusada"},
    {"partida por quebra de linha", "recebi " + CHAVE.substr(0, 18) + "\n" + CHAVE.substr(18) + " ok"},
    {"no texto do modelo", "Aos vinte dias de maio compareceu a chave " + CHAVE + " perante mim."},
    {"no eco de um cabeçalho", "pedido: x-goog-api-key: " + CHAVE + "\r\nhost: 127.0.0.1"},
};

// The scenario of the sample book with `eco` in every channel of the stand-in.
nlohmann::json cenario_com_eco(const std::string& eco) {
    nlohmann::json c = nlohmann::json::parse(std::ifstream(CENARIO_DEMO));
    for (auto& [tamanho, pagina] : c["paginas"].items()) {
        // A line of the record's text (a page is a string or a list of lines).
        if (pagina["transcricao"].is_string())
            pagina["transcricao"] = pagina["transcricao"].get<std::string>() + "\n" + eco;
        else
            pagina["transcricao"].push_back(eco);
    }
    for (auto& e : c["extracao"]) {
        for (auto& linha : e["resposta"])
            if (linha.get<std::string>().starts_with("NOVO_NOME_NOIVA|||")) linha = "NOVO_NOME_NOIVA|||" + eco;
        // The record whose answer has no fields: its error quotes the answer.
        if (e["contem"] == "Lázaro Fernandes") e["resposta"] = "Não sei responder. " + eco;
    }
    c["semente"] = 5;
    c["falhas"] = {{{"tipo", "status"}, {"status", 503}, {"taxa", 0.25}, {"mensagem", eco}},
                   {{"tipo", "status"}, {"status", 403}, {"taxa", 0.04}, {"mensagem", eco}}};
    return c;
}

TEST_F(SegredosPontaAPonta, NenhumPedacoDaChaveEmNadaQueOLoteGravaOuMostra) {
    for (const Eco& eco : ECOS) {
        SCOPED_TRACE(eco.forma);
        const teste::PastaTemporaria pasta;
        fs::copy(*comum_ / "livro", pasta / "livro");
        teste::SimuladorProcesso sim(SIMULADOR, cenario_com_eco(eco.texto));
        teste::Processo p({lote_, "--tipo", "casamento", "--pasta", (pasta / "livro").string(), "--folha", "0V"},
                          {{"GEMINI_API_BASE", sim.base()},
                           {"GEMINI_API_KEY", CHAVE},
                           {"T_GEMINI_MODEL", "gemini-demo-transcricao"},
                           {"E_GEMINI_MODEL", "gemini-demo-extracao"},
                           {"GEMINI_ESPERA_ESCALA", "0"}},
                          pasta.caminho().string());
        const int codigo = p.esperar();
        ASSERT_EQ(codigo, 0) << p.saida() << p.erros();

        std::map<std::string, std::string> saidas = saidas_em(pasta.caminho());
        saidas["saída padrão"] = p.saida();
        saidas["saída de erros"] = p.erros();
        for (const auto& [onde, texto] : saidas)
            EXPECT_THAT(pedacos_da_chave(texto), testing::IsEmpty()) << onde;

        // The echoes did arrive, blanked: not a run that never saw them.
        const auto com_blanco = [&](const std::string& prefixo) {
            for (const auto& [onde, texto] : saidas)
                if (fs::path(onde).filename().string().starts_with(prefixo) && texto.find("***") != std::string::npos)
                    return true;
            return false;
        };
        EXPECT_TRUE(com_blanco("certidoes_casamento_2")) << "CSV";
        EXPECT_TRUE(com_blanco("certidoes_faltando_dados")) << "CSV de pendências";
        EXPECT_TRUE(com_blanco("certidoes_log_")) << "log da Etapa 2";
        EXPECT_TRUE(com_blanco("transcricao_log_") || com_blanco("certidao_")) << "Etapa 1";
        EXPECT_TRUE(com_blanco("certidoes_casamento_erros.log")) << "log de diagnóstico";
        EXPECT_THAT(p.saida(), HasSubstr("***"));
    }
}

}  // namespace
}  // namespace certidoes
