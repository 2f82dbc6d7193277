#include "extraction/extracao_certidao.h"

#include "apoio/apoio.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "extraction/valores_modelo.h"
#include "shell/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace certidoes::extraction {
namespace {

using shell::perfil_por_codigo;
using Desfecho = ResultadoCertidao::Desfecho;
using Nivel = shell::diag::Nivel;

const base::Instante INSTANTE = base::Instante(std::chrono::seconds(1741194429));

std::vector<std::string> todos_os_campos(const shell::PerfilCertidao& p) {
    std::vector<std::string> r;
    for (const auto& c : p.CAMPOS_EXTRACAO)
        r.push_back(c.ia);
    return r;
}

// A record folder, the program folder (guidelines), a run log and a scripted model.
class Extracao : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(arquivos_);
        base::definir_relogio([] { return INSTANTE; });
    }
    void TearDown() override { base::definir_relogio({}); }

    fs::path txt(const std::string& nome, std::string_view conteudo) {
        teste::gravar(arquivos_ / nome, conteudo);
        return arquivos_ / nome;
    }

    ContextoEtapa2 contexto(const std::string& tipo, std::optional<std::vector<std::string>> campos = std::nullopt,
                            std::string livro_manual = "") {
        const auto& p = perfil_por_codigo(tipo);
        return ContextoEtapa2{
            .perfil = p,
            .campos = campos ? *campos : todos_os_campos(p),
            .livro_manual = std::move(livro_manual),
            .log = &log_,
            .servicos = {.chamar =
                             [this](std::string_view prompt) {
                                 std::lock_guard l(trava_);
                                 prompts_.emplace_back(prompt);
                                 return resposta_;
                             }},
        };
    }

    std::string log_texto() const { return teste::ler(log_.caminho()); }

    teste::PastaPrograma programa_;
    teste::PastaTemporaria pasta_;
    const fs::path arquivos_ = pasta_ / "arquivos";
    const shell::LogExecucao log_{pasta_ / "certidoes_log.txt"};
    std::mutex trava_;
    std::vector<std::string> prompts_;
    std::string resposta_;
};

TEST_F(Extracao, CasamentoDeDuasPartesViraUmaLinha) {
    const CertidaoTxt c{1,
                        "3227",
                        {txt("certidao_3227.txt", "<<<MATRICULA 3227>>>\n<<<FOLHA 2>>>\nAos vinte dias...\n\n"),
                         txt("certidao_3227_2.txt", "  ...do mez de maio.  ")}};
    resposta_ =
        "DATA_REGISTRO|||29 de Novembro de 1975\nFOLHA|||9\nTERMO|||99\nNOME_NOIVO_SOLTEIRO|||João\nda Silva\n"
        "NOME_NOIVA_SOLTEIRA|||Maria Souza\nNOVO_NOME_NOIVA|||\nSEXO_NOIVO|||M\nSEXO_NOIVA|||F\nCONFIANCA|||Alta";
    const ResultadoCertidao r = processar_certidao(c, contexto("casamento"));

    ASSERT_EQ(r.desfecho, Desfecho::extraida);
    EXPECT_TRUE(r.sucesso());
    EXPECT_EQ(r.erro, "");
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_THAT(prompts_[0], testing::HasSubstr("<<<MATRICULA 3227>>>\n<<<FOLHA 2>>>\nAos vinte dias...\n...do mez de "
                                                "maio.\n========== FIM DA CERTIDÃO"));
    EXPECT_THAT(prompts_[0], testing::HasSubstr("\n\n• O número de ordem deste registro, identificado na margem do "
                                                "livro, é: 3227. Use-o no campo TERMO caso o texto não traga outro "
                                                "número mais completo.\n\n========== INÍCIO DA CERTIDÃO"));
    EXPECT_THAT(prompts_[0], testing::Not(testing::HasSubstr("DIRETRIZES")));
    const LinhaCsv esperada = {
        {"Arquivo", "certidao_3227.txt (+1 parte(s))"},
        {"Data_Registro", "29/11/1975"},
        {"Livro", ""},
        {"Folha", "2"},     // marker over the model
        {"Termo", "3227"},  // marker over the model
        {"Nome_Noivo_Solteiro", "João da Silva"},
        {"Novo_Nome_Noivo", "João da Silva"},  // copied from the single name
        {"Sexo_Noivo", "M"},
        {"Nome_Noiva_Solteira", "Maria Souza"},
        {"Novo_Nome_Noiva", "Maria Souza"},
        {"Sexo_Noiva", "F"},
        {"Data_Casamento", ""},
        {"Confianca_IA", ""},
        {"Observacoes", ""},
        {"Campos_Preenchidos", "9"},
        {"Campos_Vazios", "2"},
        {"Percentual_Leitura", "81.8%"},
    };
    EXPECT_EQ(r.linha, esperada);

    const std::string hora = base::formatar_local(INSTANTE, "%d/%m/%Y %H:%M:%S");
    EXPECT_EQ(log_texto(), "\n" + base::repetir("═", 60) +
                               "\n"
                               "Certidão : certidao_3227.txt (+1 parte(s))\n"
                               "Horário  : " +
                               hora +
                               "\n"
                               "Leitura  : 81.8%  (9 campos preenchidos / 2 vazios)\n"
                               "Confiança: \n"
                               "\n"
                               "  ✅ Campos lidos:\n"
                               "     Data_Registro: 29/11/1975\n"
                               "     Folha: 2\n"
                               "     Termo: 3227\n"
                               "     Nome_Noivo_Solteiro: João da Silva\n"
                               "     Novo_Nome_Noivo: João da Silva\n"
                               "     Sexo_Noivo: M\n"
                               "     Nome_Noiva_Solteira: Maria Souza\n"
                               "     Novo_Nome_Noiva: Maria Souza\n"
                               "     Sexo_Noiva: F\n"
                               "\n"
                               "  ⚠️  Campos NÃO encontrados:\n"
                               "     • Livro\n"
                               "     • Data_Casamento\n");
}

TEST_F(Extracao, PrecedenciaDosValoresDeIdentificacao) {
    struct Caso {
        std::string tipo, cabecalho;
        std::optional<std::string> matricula_do_nome;
        std::string livro_manual;
        std::string livro, folha, termo;  // expected
    };
    // The model always answers book 5, sheet 6, record number 77.
    const std::vector<Caso> casos = {
        {"casamento", "", std::nullopt, "", "5", "6", "77"},
        {"casamento", "", "3227", "", "5", "6", "3227"},
        {"casamento", "<<<MATRICULA 5012>>>\n<<<FOLHA 03>>>\n<<<LIVRO 7>>>", "3227", "", "7", "03", "12"},
        {"casamento", "<<<MATRICULA 322?>>>\n<<<FOLHA 3V>>>\n<<<LIVRO 7-A>>>", "3227", "", "5", "6", "3227"},
        {"casamento", "<<<LIVRO 7>>>", std::nullopt, "  31 ", "31", "6", "77"},
        {"casamento", "", std::nullopt, " \t", "5", "6", "77"},
        {"nascimento", "<<<FOLHA 3V>>>\n<<<LIVRO a-1>>>", std::nullopt, "", "A-1", "3V", "77"},
        {"nascimento", "<<<FOLHA 3 verso>>>\n<<<LIVRO a-1>>>", std::nullopt, "B-2", "B-2", "3V", "77"},
        {"obito", "<<<MATRICULA 4892>>>", "4891", "", "5", "6", "4892"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + " | " + c.cabecalho + " | " + c.matricula_do_nome.value_or("-") + " | " + c.livro_manual);
        const auto& p = perfil_por_codigo(c.tipo);
        resposta_ = "LIVRO|||5\n" + p.CAMPO_FOLHA + "|||6\nTERMO|||77\n" + p.CAMPO_NOME_OBRIGATORIO + "|||Ana";
        const CertidaoTxt certidao{1, c.matricula_do_nome, {txt("certidao_1.txt", c.cabecalho + "\ntexto")}};
        const ResultadoCertidao r = processar_certidao(certidao, contexto(c.tipo, {}, c.livro_manual));
        ASSERT_EQ(r.desfecho, Desfecho::extraida);
        EXPECT_EQ(valor_de(*r.linha, p.COLUNA_LIVRO), c.livro);
        EXPECT_EQ(valor_de(*r.linha, p.COLUNA_FOLHA), c.folha);
        EXPECT_EQ(valor_de(*r.linha, p.COLUNA_TERMO), c.termo);
    }
}

// A marriage book reads only digits in its sheet markers; a verso marker
// fills the sheet when the model gives none, and only then.
TEST_F(Extracao, FolhaDeVersoQuandoOModeloNaoDa) {
    struct Caso {
        std::string tipo, cabecalho, folha_do_modelo;
        std::string folha;  // expected
    };
    const std::vector<Caso> casos = {
        {"casamento", "<<<FOLHA 1V>>>", "", "1V"},   {"casamento", "<<<FOLHA 01 verso>>>", "", "1V"},
        {"casamento", "<<<FOLHA 1V>>>", "6", "6"},   {"casamento", "<<<FOLHA 1V>>>\n<<<FOLHA 2>>>", "", "2"},
        {"casamento", "<<<FOLHA 1>>>", "", "1"},     {"casamento", "<<<FOLHA 1?>>>", "", ""},
        {"casamento", "folha 1V do livro", "", ""},  {"casamento", "", "", ""},
        {"nascimento", "<<<FOLHA 3V>>>", "6", "3V"}, {"nascimento", "", "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + " | " + c.cabecalho + " | " + c.folha_do_modelo);
        const auto& p = perfil_por_codigo(c.tipo);
        resposta_ = p.CAMPO_FOLHA + "|||" + c.folha_do_modelo + "\n" + p.CAMPO_NOME_OBRIGATORIO + "|||Ana";
        const ResultadoCertidao r =
            processar_certidao({1, std::nullopt, {txt("certidao_1.txt", c.cabecalho + "\ntexto")}}, contexto(c.tipo));
        ASSERT_EQ(r.desfecho, Desfecho::extraida);
        EXPECT_EQ(valor_de(*r.linha, p.COLUNA_FOLHA), c.folha);
    }
}

TEST_F(Extracao, DicaDoNumeroVemDepoisDasDiretrizes) {
    teste::gravar(programa_.caminho() / "diretrizes_obito.json",
                  R"([{"id": 1, "data": "01/02/2025 10:00", "regra": "Use maiúsculas."}])");
    resposta_ = "NOME_OBITUADO|||Ana";
    const std::string dica = "• O número de ordem deste registro";
    processar_certidao({1, "4892", {txt("a.txt", "texto")}}, contexto("obito"));
    processar_certidao({2, std::nullopt, {txt("b.txt", "texto")}}, contexto("obito"));
    ASSERT_EQ(prompts_.size(), 2u);
    EXPECT_THAT(prompts_[0], testing::HasSubstr("Use maiúsculas.\n\n" + base::repetir("═", 47) + "\n" + dica));
    EXPECT_THAT(prompts_[1], testing::HasSubstr("Use maiúsculas.\n\n" + base::repetir("═", 47) + "\n\n=========="));
    EXPECT_THAT(prompts_[1], testing::Not(testing::HasSubstr(dica)));
}

TEST_F(Extracao, RegraDoTipo) {
    struct Caso {
        std::string tipo, texto, resposta;
        LinhaCsv esperado;  // a subset of the row
    };
    const std::vector<Caso> casos = {
        {"casamento",
         "x",
         "NOME_NOIVO_SOLTEIRO|||José\nNOVO_NOME_NOIVO|||José Lima\nNOME_NOIVA_SOLTEIRA|||",
         {{"Novo_Nome_Noivo", "José Lima"}, {"Nome_Noiva_Solteira", ""}, {"Novo_Nome_Noiva", ""}}},
        {"nascimento",
         "x",
         "NOME|||Ana\nSEXO|||feminino\nFOLHAS|||058\nSEXO_1|||F",
         {{"SEXO", "FEMININO"}, {"FOLHAS", "58"}, {"SEXO 1", "MASCULINO"}, {"FILIAÇÃO 1", "[N/A]"}}},
        {"nascimento",
         "registro tornado sem efeito",
         "NOME|||SEM EFEITO\nLIVRO|||3",
         {{"NOME", "SEM EFEITO"}, {"TERMO", "SEM EFEITO"}, {"LIVRO", "3"}, {"FILIAÇÃO 1", "SEM EFEITO"}}},
        {"obito",
         "sepultado como indigente",
         "NOME_OBITUADO|||Zé\nCOR_DA_PELE|||de côr preta",
         {{"COR DA PELE", "PRETA"}, {"INDIGENTE", "SIM"}, {"FILIAÇÃO 1", ""}, {"SEXO 2", "FEMININO"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + ": " + c.resposta);
        resposta_ = c.resposta;
        const ResultadoCertidao r = processar_certidao({1, std::nullopt, {txt("c.txt", c.texto)}}, contexto(c.tipo));
        ASSERT_EQ(r.desfecho, Desfecho::extraida);
        for (const auto& [coluna, valor] : c.esperado)
            EXPECT_EQ(valor_de(*r.linha, coluna), valor) << coluna;
    }
}

TEST_F(Extracao, SemNomePrincipalVaiParaArquivosN) {
    shell::diag::Captura captura;
    resposta_ = "NOME_NOIVA_SOLTEIRA|||Maria\nNOME_NOIVO_SOLTEIRO|||  ";
    const CertidaoTxt c{1, "3227", {txt("certidao_3227.txt", "a"), txt("certidao_3227_2.txt", "b")}};
    const ResultadoCertidao r = processar_certidao(c, contexto("casamento"));
    EXPECT_EQ(r.desfecho, Desfecho::separada);
    EXPECT_TRUE(r.sucesso());
    EXPECT_FALSE(r.linha.has_value());
    EXPECT_EQ(teste::nomes_em(arquivos_), std::vector<std::string>{});
    EXPECT_EQ(teste::nomes_em(pasta_ / "arquivos_N"),
              (std::vector<std::string>{"certidao_3227_2_N.txt", "certidao_3227_N.txt"}));
    EXPECT_TRUE(captura.contem(Nivel::aviso,
                               "SEM NOME DO NOIVO — certidao_3227.txt movido para arquivos_N/certidao_3227_N.txt"));
    EXPECT_FALSE(fs::exists(log_.caminho()));  // no block

    // Name field not selected: a row, never set apart.
    const CertidaoTxt d{2, std::nullopt, {txt("certidao_9.txt", "a")}};
    const ResultadoCertidao s = processar_certidao(d, contexto("casamento", {{"NOME_NOIVA_SOLTEIRA", "LIVRO"}}));
    ASSERT_EQ(s.desfecho, Desfecho::extraida);
    EXPECT_EQ(valor_de(*s.linha, "Percentual_Leitura"), "50.0%");
    EXPECT_TRUE(fs::exists(arquivos_ / "certidao_9.txt"));

    // An annulled birth record keeps its row: its name column says so.
    resposta_ = "NOME|||SEM EFEITO";
    const ResultadoCertidao t = processar_certidao({3, std::nullopt, {txt("n.txt", "x")}}, contexto("nascimento"));
    ASSERT_EQ(t.desfecho, Desfecho::extraida);
    EXPECT_EQ(valor_de(*t.linha, "NOME"), "SEM EFEITO");
}

TEST_F(Extracao, FalhasViramLinhaDeErro) {
    const std::string longa = base::repetir("é", 300);
    struct Caso {
        std::string nome;
        std::vector<std::string> conteudos;  // "<ausente>": a listed file that is gone
        std::string resposta;
        std::string diretrizes;  // content of diretrizes_casamento.json
        std::string motivo;
    };
    const std::vector<Caso> casos = {
        {"sem arquivos", {}, "TERMO|||1", "", std::string(ERRO_SEM_TEXTO)},
        {"arquivos vazios", {"", " \n\t "}, "TERMO|||1", "", std::string(ERRO_SEM_TEXTO)},
        {"arquivo sumiu", {"<ausente>"}, "TERMO|||1", "", std::string(ERRO_SEM_TEXTO)},
        {"resposta vazia",
         {"texto"},
         "",
         "",
         "IA não retornou nenhuma linha CAMPO|||VALOR. Resposta vazia — verifique API Key e créditos."},
        {"campo desconhecido",
         {"texto"},
         "CONFIANCA|||Alta\nmais",
         "",
         "IA não retornou nenhuma linha CAMPO|||VALOR. Início da resposta: 'CONFIANCA|||Alta\\nmais'"},
        {"diretrizes ruins",
         {"texto"},
         "TERMO|||1",
         R"([{"id": 1, "data": "x"}])",
         "Diretriz inválida em diretrizes_casamento.json (entrada 1): falta o campo 'regra'."},
        {"resposta longa sem campos",
         {"texto"},
         longa,
         "",
         "IA não retornou nenhuma linha CAMPO|||VALOR. Início da resposta: '" + base::repetir("é", 150) + "'"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::gravar(programa_.caminho() / "diretrizes_casamento.json", c.diretrizes);
        std::vector<fs::path> caminhos;
        for (std::size_t i = 0; i < c.conteudos.size(); ++i) {
            const std::string nome = "certidao_" + std::to_string(i + 1) + ".txt";
            caminhos.push_back(c.conteudos[i] == "<ausente>" ? arquivos_ / "sumiu.txt" : txt(nome, c.conteudos[i]));
        }
        resposta_ = c.resposta;
        shell::diag::Captura captura;
        const ResultadoCertidao r =
            processar_certidao({1, "3227", caminhos}, contexto("casamento", {{"LIVRO", "TERMO", "FOLHA"}}, "31"));
        const std::string nome = nome_exibicao(caminhos);
        EXPECT_EQ(r.desfecho, Desfecho::falhou);
        EXPECT_FALSE(r.sucesso());
        EXPECT_EQ(r.erro, nome + " → " + c.motivo);
        EXPECT_EQ(captura.mensagens(Nivel::erro), std::vector<std::string>{r.erro});
        LinhaCsv esperada = linha_vazia(perfil_por_codigo("casamento"), nome);
        esperada["Confianca_IA"] = "Erro";
        esperada["Observacoes"] = "ERRO: " + base::prefixo(c.motivo, 200);
        esperada["Campos_Preenchidos"] = "0";
        esperada["Campos_Vazios"] = "3";
        esperada["Percentual_Leitura"] = "0%";
        EXPECT_EQ(r.linha, esperada);  // neither the manual book nor the file-name number
        fs::remove_all(arquivos_);
        fs::create_directory(arquivos_);
    }
    EXPECT_FALSE(fs::exists(log_.caminho()));
}

TEST_F(Extracao, ObservacaoCortadaEmDuzentosCaracteres) {
    resposta_ = "sem campo " + base::repetir("ç", 1'000'000);  // two bytes each
    const ResultadoCertidao r = processar_certidao({1, std::nullopt, {txt("a.txt", "x")}}, contexto("obito"));
    const std::string_view obs = valor_de(*r.linha, "Observacoes");
    EXPECT_EQ(base::comprimento(obs), 206u);  // "ERRO: " and 200
    EXPECT_TRUE(base::utf8_valido(obs));
    EXPECT_TRUE(obs.ends_with("ç"));
}

TEST_F(Extracao, ChamadaQueLancaEClienteAusente) {
    auto c = contexto("nascimento");
    c.servicos.chamar = [](std::string_view) -> std::string { throw std::runtime_error("conexão recusada"); };
    const ResultadoCertidao r = processar_certidao({1, std::nullopt, {txt("a.txt", "x")}}, c);
    EXPECT_EQ(r.erro, "a.txt → conexão recusada");
    c.servicos.chamar = nullptr;  // neither a call nor a client: an empty answer
    EXPECT_THAT(processar_certidao({1, std::nullopt, {txt("a.txt", "x")}}, c).erro,
                testing::EndsWith("Resposta vazia — verifique API Key e créditos."));
}

TEST_F(Extracao, EntradaRuimNaoQuebra) {
    // Invalid UTF-8 and NUL bytes in a record file; a file that vanished beside one that did not.
    const std::string bruto = std::string("<<<FOLHA 4>>>\nJo\xe3o \0 da \xff Silva", 31);
    resposta_ = "NOME|||Ana\n" + base::repetir("continua ", 250'000);
    const CertidaoTxt c{1, std::nullopt, {arquivos_ / "sumiu.txt", txt("b.txt", bruto)}};
    const ResultadoCertidao r = processar_certidao(c, contexto("nascimento"));
    ASSERT_EQ(r.desfecho, Desfecho::extraida);
    EXPECT_EQ(valor_de(*r.linha, "Arquivo"), "sumiu.txt (+1 parte(s))");
    EXPECT_EQ(valor_de(*r.linha, "FOLHAS"), "4");
    EXPECT_TRUE(valor_de(*r.linha, "NOME").starts_with("Ana continua continua"));
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_THAT(prompts_[0], testing::HasSubstr(std::string("Jo\uFFFDo \0 da \uFFFD Silva", 20)));
    // The run log shows only the first 80 characters of a value.
    EXPECT_THAT(log_texto(), testing::HasSubstr("     NOME: " + base::prefixo(valor_de(*r.linha, "NOME"), 80) + "\n"));
}

TEST_F(Extracao, ArquivoGrandeDemaisViraLinhaDeErroSemSerLido) {
    // Sparse files: reading one whole would take its size in memory.
    const fs::path grande = txt("certidao_9.txt", "<<<MATRICULA 9>>>\n");
    const fs::path parte = txt("certidao_9_2.txt", "texto");
    resposta_ = "NOME|||Ana";
    const struct {
        std::uintmax_t tamanho;
        bool falha;
        std::string observacao;
    } casos[] = {
        {1'500'000'000, true,
         "ERRO: arquivo grande demais: certidao_9.txt tem 1430,5 MiB, e o limite é 2 MiB; confira se é mesmo o texto "
         "de uma certidão"},
        {MAX_BYTES_ARQUIVO_CERTIDAO + 1, true, "ERRO: arquivo grande demais: certidao_9.txt tem 2,0 MiB"},
        {MAX_BYTES_ARQUIVO_CERTIDAO, false, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tamanho);
        prompts_.clear();
        fs::resize_file(grande, c.tamanho);
        const ResultadoCertidao r = processar_certidao({1, "9", {grande, parte}}, contexto("nascimento"));
        ASSERT_TRUE(r.linha);
        EXPECT_EQ(r.desfecho, c.falha ? Desfecho::falhou : Desfecho::extraida);
        EXPECT_EQ(prompts_.size(), c.falha ? 0u : 1u);
        EXPECT_THAT(std::string(valor_de(*r.linha, "Observacoes")), testing::StartsWith(c.observacao));
    }
}

TEST_F(Extracao, ValoresDoModeloEntramLimposNaLinha) {
    resposta_ = "NOME|||=HYPERLINK(\"http://x\";\"Ana\")\nFILIACAO_1|||Jo\x1b[2Jão\u202E\nFILIACAO_2|||" +
                std::string("Ma\0ria", 6) + "\nDATA_REGISTRO|||01/02/1950\nLIVRO|||@12";
    const ResultadoCertidao r = processar_certidao({1, std::nullopt, {txt("a.txt", "texto")}}, contexto("nascimento"));
    ASSERT_EQ(r.desfecho, Desfecho::extraida);
    EXPECT_EQ(valor_de(*r.linha, "NOME"), "'=HYPERLINK(\"http://x\";\"Ana\")");
    EXPECT_EQ(valor_de(*r.linha, "FILIAÇÃO 1"), "Jo[2Jão");
    EXPECT_EQ(valor_de(*r.linha, "FILIAÇÃO 2"), "Maria");
    EXPECT_EQ(valor_de(*r.linha, "DATA REGISTRO"), "01/02/1950");
    EXPECT_EQ(valor_de(*r.linha, "LIVRO"), "'@12");
}

TEST(Metricas, ContaPreenchidosEVazios) {
    const auto& p = perfil_por_codigo("nascimento");
    LinhaCsv linha = linha_vazia(p, "a.txt");
    linha["NOME"] = "Ana";
    linha["SEXO"] = "FEMININO";
    linha["FILIAÇÃO 1"] = "[N/A]";
    linha["FILIAÇÃO 2"] = "SEM EFEITO";
    linha["SEXO 1"] = "MASCULINO";
    linha["TERMO"] = " \t";
    linha["Confianca_IA"] = "Erro";
    struct Caso {
        std::vector<std::string> colunas;
        std::vector<std::string> preenchidas, vazias;
        double percentual;
        std::string texto;
    };
    const std::vector<Caso> casos = {
        {{"NOME", "SEXO", "FILIAÇÃO 1", "FILIAÇÃO 2", "SEXO 1", "TERMO"},
         {"NOME", "SEXO", "FILIAÇÃO 1", "FILIAÇÃO 2", "SEXO 1"},
         {"TERMO"},
         83.3,
         "83.3%"},
        {{"NOME", "Confianca_IA", "Observacoes"}, {"NOME"}, {}, 100.0, "100.0%"},
        {{"TERMO", "LIVRO"}, {}, {"TERMO", "LIVRO"}, 0.0, "0.0%"},
        {{"Confianca_IA"}, {}, {}, 0.0, "0.0%"},
        {{"NOME", "LIVRO", "FOLHAS"}, {"NOME"}, {"LIVRO", "FOLHAS"}, 33.3, "33.3%"},
        {{"NOME", "SEXO", "LIVRO"}, {"NOME", "SEXO"}, {"LIVRO"}, 66.7, "66.7%"},
        {{"ausente"}, {}, {"ausente"}, 0.0, "0.0%"},
        {{},  // every content column
         {"SEXO", "FILIAÇÃO 1", "SEXO 1", "FILIAÇÃO 2", "NOME"},
         {},
         45.5,
         "45.5%"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(base::juntar(c.colunas, ","));
        const Metricas m = _calcular_metricas(p, linha, c.colunas);
        if (!c.colunas.empty()) {
            EXPECT_EQ(m.preenchidas, c.preenchidas);
            EXPECT_EQ(m.vazias, c.vazias);
        } else {
            EXPECT_EQ(m.preenchidos() + m.vazios(), p.CAMPOS_CONTEUDO.size());
            EXPECT_EQ(m.preenchidos(), c.preenchidas.size());
        }
        EXPECT_DOUBLE_EQ(m.percentual, c.percentual);
        EXPECT_EQ(percentual_texto(m.percentual), c.texto);
    }
}

TEST(RegistroDoLog, BlocoSemVaziosSemLogEFalha) {
    teste::PastaTemporaria pasta;
    const shell::LogExecucao log(pasta / "log.txt");
    const LinhaCsv linha = {{"NOME", "Ana"}, {"Confianca_IA", ""}};
    const Metricas m{{"NOME"}, {}, 100.0};
    _registrar_log_certidao(&log, "a.txt", m, linha);
    const std::string texto = teste::ler(log.caminho());
    EXPECT_THAT(texto, testing::HasSubstr("Leitura  : 100.0%  (1 campos preenchidos / 0 vazios)\nConfiança: \n\n"
                                          "  ✅ Campos lidos:\n     NOME: Ana\n"));
    EXPECT_THAT(texto, testing::Not(testing::HasSubstr("NÃO encontrados")));

    shell::diag::Captura captura;
    _registrar_log_certidao(nullptr, "a.txt", m, linha);  // no run log set: nothing, silently
    const shell::LogExecucao quebrado(pasta / "nao-existe" / "log.txt");
    _registrar_log_certidao(&quebrado, "a.txt", m, linha);
    EXPECT_EQ(captura.registros().size(), 1u);
    EXPECT_TRUE(captura.contem(Nivel::aviso, "Erro ao gravar log de certidão: "));
}

TEST(RegistroDoLog, LinhaDeEventoEFalhaSilenciosa) {
    teste::PastaTemporaria pasta;
    base::definir_relogio([] { return INSTANTE; });
    const shell::LogExecucao log(pasta / "log.txt");
    _e_log(log, "EXTRAÇÃO — iniciando 2 certidão(ões)");
    EXPECT_EQ(teste::ler(log.caminho()),
              "[" + base::formatar_local(INSTANTE, "%H:%M:%S") + "] EXTRAÇÃO — iniciando 2 certidão(ões)\n");
    base::definir_relogio({});
    shell::diag::Captura captura;
    _e_log(shell::LogExecucao(pasta / "nao-existe" / "log.txt"), "x");
    EXPECT_TRUE(captura.registros().empty());
}

TEST_F(Extracao, BlocosELinhasDeDuasThreadsNaoSeMisturam) {
    resposta_ = "NOME_OBITUADO|||Ana\nSEXO|||F";
    const auto c = contexto("obito", {{"NOME_OBITUADO", "SEXO"}});
    constexpr int POR_THREAD = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < POR_THREAD; ++i) {
                const std::string nome = "t" + std::to_string(t) + "_" + std::to_string(i) + ".txt";
                processar_certidao({i + 1, std::nullopt, {txt(nome, "texto")}}, c);
            }
        });
    for (int i = 0; i < POR_THREAD; ++i)
        _e_log(log_, "EXTRAÇÃO — evento");
    for (auto& t : threads)
        t.join();

    // Every block is whole: its seven lines follow each other.
    const auto linhas = base::dividir_linhas(log_texto());
    int blocos = 0, eventos = 0;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        if (linhas[i].ends_with("] EXTRAÇÃO — evento")) ++eventos;
        if (linhas[i] != base::repetir("═", 60)) continue;
        ++blocos;
        ASSERT_LT(i + 9, linhas.size() + 1);
        EXPECT_TRUE(linhas[i - 1].empty());
        EXPECT_TRUE(linhas[i + 1].starts_with("Certidão : t"));
        EXPECT_TRUE(linhas[i + 2].starts_with("Horário  : "));
        EXPECT_EQ(linhas[i + 3], "Leitura  : 100.0%  (2 campos preenchidos / 0 vazios)");
        EXPECT_EQ(linhas[i + 7], "     NOME DO OBITUADO: Ana");
        EXPECT_EQ(linhas[i + 8], "     SEXO: FEMININO");
    }
    EXPECT_EQ(blocos, 2 * POR_THREAD);
    EXPECT_EQ(eventos, POR_THREAD);
}

}  // namespace
}  // namespace certidoes::extraction
