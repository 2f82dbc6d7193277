#include "extraction/csv_arquivos_n.h"

#include "apoio/apoio.h"
#include "base/csv.h"
#include "extraction/valores_modelo.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace certidoes::extraction {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

const std::string BOM = "\xEF\xBB\xBF";

// arquivos/ and arquivos_N/ of a book, and a model that answers by a text of
// the prompt, counting its calls.
class CsvArquivosN : public testing::Test {
  protected:
    void SetUp() override { fs::create_directories(pasta_n_); }

    void txt(const std::string& nome, std::string_view conteudo) { teste::gravar(pasta_n_ / nome, conteudo); }

    ContextoEtapa2 contexto(const std::string& tipo, std::vector<std::string> campos, std::string livro = "") {
        return ContextoEtapa2{.perfil = shell::perfil_por_codigo(tipo),
                              .campos = std::move(campos),
                              .livro_manual = std::move(livro),
                              .servicos = {.chamar = [this](std::string_view prompt) { return responder(prompt); }}};
    }

    std::string responder(std::string_view prompt) {
        std::lock_guard l(trava_);
        prompts_.emplace_back(prompt);
        for (const auto& [chave, resposta] : respostas_)
            if (prompt.find(chave) != std::string_view::npos) return resposta;
        return "";
    }

    void gerar(const ContextoEtapa2& c, const std::vector<std::string>& colunas) {
        gerar_csv_arquivos_n(
            arquivos_, c, colunas, [this](const std::string& e) { eventos_.push_back(e); },
            [this] { return parar_.load(); });
    }

    std::string csv() const { return teste::ler(pasta_n_ / CSV_ARQUIVOS_N); }

    teste::PastaPrograma programa_;
    teste::PastaTemporaria pasta_;
    const fs::path arquivos_ = pasta_ / "arquivos";
    const fs::path pasta_n_ = pasta_ / "arquivos_N";
    std::mutex trava_;
    std::vector<std::pair<std::string, std::string>> respostas_;
    std::vector<std::string> prompts_, eventos_;
    std::atomic<bool> parar_{false};
};

TEST_F(CsvArquivosN, NomesDeAgrupamento) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"certidao_32_N.txt", "certidao_32.txt"},
        {"certidao_32_n.TXT", "certidao_32.txt"},
        {"certidao_N.txt", "certidao.txt"},
        {"certidao_32_N_2.txt", "certidao_32_N_2.txt"},
        {"notas.txt", "notas.txt"},
        {"_N.txt", ".txt"},
    };
    for (const auto& [nome, esperado] : casos)
        EXPECT_EQ(nome_de_agrupamento(nome), esperado) << nome;
}

TEST_F(CsvArquivosN, RegistrosDaPastaEColunas) {
    txt("certidao_32_N.txt", "REGISTRO-32");
    txt("certidao_32_N_2.txt", "OUTRO-32");
    txt("certidao_3227_N.txt", "<<<MATRICULA 3227>>>\nPARTE-UM");
    txt("certidao_3227_2_N.txt", "PARTE-DOIS");
    txt("certidao_N.txt", "REGISTRO-ILEGIVEL");  // no record number: takes no parts
    txt("certidao_12_N.txt", "REGISTRO-12");
    txt(".oculta.txt", "OCULTA");
    respostas_ = {{"PARTE-UM", "NOME_NOIVO_SOLTEIRO|||Rui\nDATA_CASAMENTO|||2 de maio de 1950"},
                  {"REGISTRO-ILEGIVEL", "NOME_NOIVA_SOLTEIRA|||Ana"},
                  {"REGISTRO-12", "sem campos"}};
    gerar(contexto("casamento", {"TERMO", "NOME_NOIVO_SOLTEIRO", "DATA_CASAMENTO"}, " 31 "),
          {"Arquivo", "Livro", "Termo", "Nome_Noivo_Solteiro", "Data_Casamento"});

    EXPECT_EQ(prompts_.size(), 5u);
    EXPECT_EQ(csv(), BOM +
                         "Arquivo;Livro;Termo;Nome_Noivo_Solteiro;Data_Casamento;Campos_Faltando;Observacoes\r\n"
                         "certidao_N.txt;31;;;;Termo, Nome_Noivo_Solteiro, Data_Casamento;\r\n"
                         "certidao_12_N.txt;31;;;;Termo, Nome_Noivo_Solteiro, Data_Casamento;" +
                         std::string(OBS_SEM_CAMPOS) +
                         "\r\n"
                         "certidao_32_N.txt;31;;;;Termo, Nome_Noivo_Solteiro, Data_Casamento;" +
                         std::string(OBS_SEM_CAMPOS) +
                         "\r\n"
                         "certidao_3227_N.txt (+1 parte(s));31;3227;Rui;02/05/1950;;\r\n"
                         "certidao_32_N_2.txt;31;;;;Termo, Nome_Noivo_Solteiro, Data_Casamento;" +
                         std::string(OBS_SEM_CAMPOS) + "\r\n");
    EXPECT_THAT(eventos_, ElementsAre("arquivos_N — extraindo 5 certidão(ões) para certidoes_faltando_dados.csv",
                                      "arquivos_N — 5 certidão(ões) em arquivos_N/certidoes_faltando_dados.csv"));
}

TEST_F(CsvArquivosN, RegistroSemNumeroNaoVirouParteDeOutro) {
    txt("certidao_N.txt", "REGISTRO-ILEGIVEL");
    txt("certidao_32_N.txt", "REGISTRO-32");
    respostas_ = {{"REGISTRO-ILEGIVEL", "TERMO|||"}, {"REGISTRO-32", "TERMO|||32"}};
    gerar(contexto("casamento", {"TERMO"}), {"Arquivo", "Termo"});
    EXPECT_EQ(prompts_.size(), 2u);
    EXPECT_EQ(csv(), BOM +
                         "Arquivo;Termo;Campos_Faltando;Observacoes\r\n"
                         "certidao_N.txt;;Termo;\r\ncertidao_32_N.txt;32;;\r\n");
}

TEST_F(CsvArquivosN, SegundaExecucaoReaproveitaOQueNaoMudou) {
    const auto agora = fs::file_time_type::clock::now();
    const auto em = [&](const std::string& nome, int segundos) {
        fs::last_write_time(pasta_n_ / nome, agora + std::chrono::seconds(segundos));
    };
    for (int i = 1; i <= 5; ++i)
        txt(fmt::format("certidao_{}_N.txt", i), fmt::format("REGISTRO-{}", i));
    // The fourth gets no field, as after an API failure.
    respostas_ = {{"REGISTRO-1", "TERMO|||1"},
                  {"REGISTRO-2", "TERMO|||2"},
                  {"REGISTRO-3", "TERMO|||3"},
                  {"REGISTRO-5", "TERMO|||5"}};
    gerar(contexto("casamento", {"TERMO"}), {"Arquivo", "Termo"});
    ASSERT_EQ(prompts_.size(), 5u);
    EXPECT_THAT(csv(), HasSubstr("certidao_4_N.txt;;Termo;" + std::string(OBS_SEM_CAMPOS) + "\r\n"));

    // Rows marked as failed, interrupted or empty are extracted again, like a
    // record whose file changed since the file; the others are reused as they stand.
    auto tabela = base::ler_csv(pasta_n_ / CSV_ARQUIVOS_N);
    tabela.linhas[1]["Observacoes"] = "ERRO na extração: TXT vazio.";
    tabela.linhas[2]["Observacoes"] = std::string(OBS_INTERROMPIDO);
    tabela.linhas[0]["Termo"] = "10";  // reused: the edited value stays
    base::gravar_csv(pasta_n_ / CSV_ARQUIVOS_N, tabela.cabecalho, tabela.linhas);
    for (int i = 1; i <= 5; ++i)
        em(fmt::format("certidao_{}_N.txt", i), -100);
    em(std::string(CSV_ARQUIVOS_N), -50);
    em("certidao_5_N.txt", -10);
    prompts_.clear();
    eventos_.clear();
    respostas_ = {{"REGISTRO-4", "TERMO|||4"},
                  {"REGISTRO-2", "TERMO|||22"},
                  {"REGISTRO-3", "TERMO|||33"},
                  {"REGISTRO-5", "TERMO|||55"}};
    gerar(contexto("casamento", {"TERMO", "DATA_REGISTRO"}), {"Arquivo", "Termo", "Data_Registro"});
    EXPECT_EQ(prompts_.size(), 4u);  // all but the first
    EXPECT_EQ(csv(), BOM +
                         "Arquivo;Termo;Data_Registro;Campos_Faltando;Observacoes\r\n"
                         "certidao_1_N.txt;10;;Data_Registro;\r\n"
                         "certidao_2_N.txt;22;;Data_Registro;\r\n"
                         "certidao_3_N.txt;33;;Data_Registro;\r\n"
                         "certidao_4_N.txt;4;;Data_Registro;\r\n"
                         "certidao_5_N.txt;55;;Data_Registro;\r\n");

    // Nothing changed: no call at all, the same rows.
    prompts_.clear();
    const std::string antes = csv();
    gerar(contexto("casamento", {"TERMO", "DATA_REGISTRO"}), {"Arquivo", "Termo", "Data_Registro"});
    EXPECT_TRUE(prompts_.empty());
    EXPECT_EQ(csv(), antes);
    EXPECT_EQ(eventos_.back(), "arquivos_N — 5 certidão(ões) em arquivos_N/certidoes_faltando_dados.csv");

    // A record gone from the folder loses its row.
    fs::remove(pasta_n_ / "certidao_3_N.txt");
    gerar(contexto("casamento", {"TERMO", "DATA_REGISTRO"}), {"Arquivo", "Termo", "Data_Registro"});
    EXPECT_THAT(csv(), testing::Not(HasSubstr("certidao_3_N.txt")));
    EXPECT_TRUE(prompts_.empty());
}

TEST_F(CsvArquivosN, LinhasDeOutroTipoFicamPrimeiro) {
    txt("certidao_7_N.txt", "<<<FOLHA 3 verso>>>\nREGISTRO-7");
    txt("certidao_8_N.txt", "REGISTRO-8");
    teste::gravar(pasta_n_ / CSV_ARQUIVOS_N,
                  BOM +
                      "Tipo_Certidao;Arquivo;TERMO;NOME DO OBITUADO;Campos_Faltando;Observacoes;Extra\r\n"
                      "Óbito;certidao_8_N.txt;8;Zé;;;x\r\n"
                      "Óbito;certidao_90_N.txt;90;Ana;;;y\r\n");
    respostas_ = {{"REGISTRO-7", "NOME|||Maria\nFOLHAS|||1"}};
    gerar(contexto("nascimento", {"FOLHAS", "NOME", "FILIACAO_1"}), {"Arquivo", "FOLHAS", "NOME", "FILIAÇÃO 1"});
    EXPECT_EQ(prompts_.size(), 1u);  // certidao_8_N.txt belongs to the death book's rows
    EXPECT_EQ(csv(), BOM +
                         "Tipo_Certidao;Arquivo;FOLHAS;NOME;FILIAÇÃO 1;Campos_Faltando;Observacoes;TERMO;NOME DO "
                         "OBITUADO;Extra\r\n"
                         "Óbito;certidao_8_N.txt;;;;;;8;Zé;x\r\n"
                         "Óbito;certidao_90_N.txt;;;;;;90;Ana;y\r\n"
                         "Nascimento;certidao_7_N.txt;3V;Maria;[N/A];;;;;\r\n");
}

TEST_F(CsvArquivosN, SemPastaSemArquivosOuParadaNadaGrava) {
    fs::remove_all(pasta_n_);
    gerar(contexto("casamento", {"TERMO"}), {"Arquivo", "Termo"});
    fs::create_directories(pasta_n_);
    txt("notas.csv", "x");
    gerar(contexto("casamento", {"TERMO"}), {"Arquivo", "Termo"});
    txt("certidao_1_N.txt", "UM");
    parar_ = true;
    gerar(contexto("casamento", {"TERMO"}), {"Arquivo", "Termo"});
    EXPECT_TRUE(eventos_.empty());
    EXPECT_TRUE(prompts_.empty());
    EXPECT_FALSE(fs::exists(pasta_n_ / CSV_ARQUIVOS_N));
}

// A stop while both workers are in flight: the first result to arrive is
// taken, nothing else begins, the rest are INTERROMPIDO rows.
TEST_F(CsvArquivosN, ParadaComDuasEmAndamento) {
    for (int i = 1; i <= 4; ++i)
        txt(fmt::format("certidao_{}_N.txt", i), fmt::format("REGISTRO {}", i));
    std::condition_variable cv;
    int em_voo = 0;
    ContextoEtapa2 c = contexto("casamento", {"TERMO"});
    c.servicos.chamar = [&](std::string_view) {
        std::unique_lock l(trava_);
        ++em_voo;
        cv.notify_all();
        cv.wait(l, [&] { return em_voo >= 2; });
        parar_ = true;
        return std::string("TERMO|||7");
    };
    gerar(c, {"Arquivo", "Termo"});
    EXPECT_EQ(em_voo, 2);
    const auto tabela = base::ler_csv(pasta_n_ / CSV_ARQUIVOS_N);
    ASSERT_EQ(tabela.linhas.size(), 4u);
    int extraidas = 0, interrompidas = 0;
    for (const auto& l : tabela.linhas) {
        extraidas += l.at("Termo") == "7";
        interrompidas += l.at("Observacoes") == OBS_INTERROMPIDO && l.at("Campos_Faltando") == "Termo";
    }
    EXPECT_EQ(extraidas, 1);
    EXPECT_EQ(interrompidas, 3);
}

// A stop seen by a worker right after the first result, while the second
// record still runs: the records dropped before they began are no results, so
// the second one is taken when it completes.
TEST_F(CsvArquivosN, ParadaNaoPerdeAQueAindaRoda) {
    for (int i = 1; i <= 4; ++i)
        txt(fmt::format("certidao_{}_N.txt", i), fmt::format("REGISTRO {}", i));
    std::condition_variable cv;
    bool segunda_comecou = false, primeira_voltou = false;
    int recusadas = 0, perguntas_do_coletor = 0;
    const auto principal = std::this_thread::get_id();
    ContextoEtapa2 c = contexto("casamento", {"TERMO"});
    c.servicos.chamar = [&](std::string_view prompt) {
        std::unique_lock l(trava_);
        if (prompt.find("REGISTRO 1") != std::string_view::npos) {
            cv.wait(l, [&] { return segunda_comecou; });
            primeira_voltou = true;
            return std::string("TERMO|||1");
        }
        segunda_comecou = true;
        cv.notify_all();
        // Both later records refused; the bound only ends a broken run.
        cv.wait_for(l, std::chrono::seconds(30), [&] { return recusadas == 2; });
        return std::string("TERMO|||2");
    };
    const auto parada = [&] {
        std::lock_guard l(trava_);
        // The run's thread sees the stop only after its second result.
        if (std::this_thread::get_id() == principal) return ++perguntas_do_coletor > 2;
        recusadas += primeira_voltou;
        cv.notify_all();
        return primeira_voltou;
    };
    gerar_csv_arquivos_n(
        arquivos_, c, {"Arquivo", "Termo"}, [](const std::string&) {}, parada);
    EXPECT_EQ(csv(), BOM +
                         "Arquivo;Termo;Campos_Faltando;Observacoes\r\n"
                         "certidao_1_N.txt;1;;\r\ncertidao_2_N.txt;2;;\r\n"
                         "certidao_3_N.txt;;Termo;" +
                         std::string(OBS_INTERROMPIDO) + "\r\ncertidao_4_N.txt;;Termo;" +
                         std::string(OBS_INTERROMPIDO) + "\r\n");
}

TEST_F(CsvArquivosN, FalhaDoArquivoInteiroViraEvento) {
    txt("certidao_1_N.txt", "UM");
    fs::create_directory(pasta_n_ / CSV_ARQUIVOS_N);  // cannot be read nor replaced
    gerar(contexto("casamento", {"TERMO"}), {"Arquivo", "Termo"});
    ASSERT_EQ(eventos_.size(), 2u);
    EXPECT_THAT(eventos_[1], testing::StartsWith("⚠️ arquivos_N — CSV consolidado não gravado: "));
}

TEST_F(CsvArquivosN, ObservacoesDeUmaCertidao) {
    const auto& p = shell::perfil_por_codigo("obito");
    txt("vazia_N.txt", "  \n ");
    txt("marcada_N.txt", "<<<MATRICULA 4892>>>\n<<<LIVRO c-8>>>\nfalecido indigente");
    respostas_ = {{"falecido", "NOME_OBITUADO|||José\nLIVRO|||9"}};
    const ContextoEtapa2 c = contexto("obito", {"NOME_OBITUADO", "LIVRO"});

    LinhaCsv vazia = _extrair_certidao_n({pasta_n_ / "vazia_N.txt", pasta_n_ / "sumiu.txt"}, "vazia_N.txt", c);
    EXPECT_EQ(vazia.at("Observacoes"), "ERRO na extração: TXT vazio.");
    EXPECT_EQ(vazia.at("SEXO 1"), "MASCULINO");  // the book rules ran anyway
    EXPECT_EQ(vazia.size(), p.CAMPOS_CSV.size());

    const LinhaCsv marcada = _extrair_certidao_n({pasta_n_ / "marcada_N.txt"}, "marcada_N.txt", c);
    EXPECT_EQ(marcada.at("Arquivo"), "marcada_N.txt");
    EXPECT_EQ(marcada.at("LIVRO"), "C-8");  // the marker over the model
    EXPECT_EQ(marcada.at("TERMO"), "4892");
    EXPECT_EQ(marcada.at("INDIGENTE"), "SIM");
    EXPECT_EQ(marcada.at("Observacoes"), "");
    EXPECT_THAT(prompts_.back(), testing::Not(HasSubstr("identificado na margem")));

    const LinhaCsv manual =
        _extrair_certidao_n({pasta_n_ / "marcada_N.txt"}, "x", contexto("obito", {"LIVRO"}, "  8C - 1975 "));
    EXPECT_EQ(manual.at("LIVRO"), "8C - 1975");

    teste::gravar(programa_.caminho() / "diretrizes_obito.json", R"([{"id": 1}])");
    const LinhaCsv diretriz = _extrair_certidao_n({pasta_n_ / "marcada_N.txt"}, "x", c);
    EXPECT_THAT(diretriz.at("Observacoes"), testing::StartsWith("ERRO na extração: "));
    EXPECT_EQ(diretriz.at("TERMO"), "4892");  // the markers still apply
}

TEST_F(CsvArquivosN, ArquivoGrandeDemaisEValoresDoModeloLimpos) {
    txt("grande_N.txt", "<<<MATRICULA 7>>>\n");
    std::filesystem::resize_file(pasta_n_ / "grande_N.txt", 3 * MAX_BYTES_ARQUIVO_CERTIDAO);  // sparse
    txt("formula_N.txt", "falecido");
    respostas_ = {{"falecido", "NOME_OBITUADO|||+SOMA(A1)\u202E\nFILIACAO_1|||\x1b[1mJOSÉ"}};
    const ContextoEtapa2 c = contexto("obito", {"NOME_OBITUADO", "FILIACAO_1"});

    const LinhaCsv grande = _extrair_certidao_n({pasta_n_ / "grande_N.txt"}, "grande_N.txt", c);
    EXPECT_THAT(grande.at("Observacoes"),
                testing::StartsWith("ERRO na extração: arquivo grande demais: grande_N.txt tem 6,0 MiB"));
    EXPECT_EQ(grande.at("NOME DO OBITUADO"), "");

    const LinhaCsv formula = _extrair_certidao_n({pasta_n_ / "formula_N.txt"}, "formula_N.txt", c);
    EXPECT_EQ(formula.at("NOME DO OBITUADO"), "'+SOMA(A1)");
    EXPECT_EQ(formula.at("FILIAÇÃO 1"), "[1mJOSÉ");
}

}  // namespace
}  // namespace certidoes::extraction
