#include "planilha/planilha.h"

#include "apoio/apoio.h"
#include "apoio/leitor_xlsx.h"
#include "auditoria_termos/relatorio.h"
#include "base/csv.h"
#include "base/texto.h"
#include "planilha/pasta_de_trabalho.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

namespace certidoes::planilha {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

const std::vector<std::string> COLUNAS = {"Arquivo",         "Data_Registro", "Livro",
                                          "Folha",           "Termo",         "Nome_Noivo_Solteiro",
                                          "Novo_Nome_Noivo", "Sexo_Noivo",    "Nome_Noiva_Solteira",
                                          "Novo_Nome_Noiva", "Sexo_Noiva",    "Data_Casamento"};

base::LinhaCsv registro(const std::vector<std::string>& valores) {
    base::LinhaCsv l;
    for (std::size_t i = 0; i < valores.size(); ++i)
        l[COLUNAS[i]] = valores[i];
    return l;
}

// The sample book's CSV as stage 2 writes it: a row without its sheet, an
// error row, a wedding in 1894 among weddings of 1934; plus a value that
// looks like a formula.
const std::vector<base::LinhaCsv> LINHAS = {
    registro({"certidao_3225.txt", "22/03/1934", "31", "1", "3225", "José Ferreira da Silva", "José Ferreira da Silva",
              "M", "Ana Maria de Oliveira", "Ana Maria de Oliveira Silva", "F", "22/03/1934"}),
    registro({"certidao_3226.txt", "29/03/1934", "31", "1", "3226", "Manoel Rodrigues Lima", "Manoel Rodrigues Lima",
              "M", "Luzia Aparecida dos Santos", "Luzia Aparecida dos Santos", "F", "29/03/1934"}),
    registro({"certidao_3227.txt", "05/04/1934", "31", "", "3227", "Sebastião Moreira", "Sebastião Moreira", "M",
              "Conceição Aparecida Ribeiro", "Conceição Aparecida Ribeiro", "F", "05/04/1934"}),
    registro({"certidao_3229.txt", "14/04/1934", "31", "2", "3229", "Antonio Carlos Mendes", "Antonio Carlos Mendes",
              "M", "Joanna Baptista Ferreira", "=SOMA(A1:A2)", "F", "14/04/1934"}),
    registro({"certidao_3230.txt"}),
    registro({"certidao_3231.txt", "27/04/1934", "31", "3V", "3231", "Olavo Bastos", "Olavo Bastos", "M",
              "Cecília Prado", "Cecília Prado", "F", "27/04/1894"}),
};

const std::string ERRO_3230 =
    "certidao_3230.txt → IA não retornou nenhuma linha CAMPO|||VALOR. Início da resposta: 'Desculpe, não consegui'";

class Planilha : public testing::Test {
  protected:
    void SetUp() override {
        base::gravar_csv(csv_, COLUNAS, LINHAS);
        fs::create_directory(pasta_n_);
        teste::gravar(pasta_n_ / "certidao_3228_N.txt",
                      "<<<MATRICULA 3228>>>\n<<<FOLHA 2>>>\n<<<LIVRO 31>>>\nAos doze dias do mês de abril");
        teste::gravar(pasta_n_ / "certidao_N.txt", "<<<FOLHA 3>>>\nAos vinte dias do mês de abril");
        std::vector<std::string> colunas_n = COLUNAS;
        colunas_n.insert(colunas_n.end(), {"Campos_Faltando", "Observacoes"});
        base::LinhaCsv n =
            registro({"certidao_N.txt", "20/04/1934", "31", "3", "", "", "", "M", "Rosa", "Rosa", "F", "20/04/1934"});
        n["Campos_Faltando"] = "Termo, Nome_Noivo_Solteiro, Novo_Nome_Noivo";
        base::gravar_csv(pasta_n_ / "certidoes_faltando_dados.csv", colunas_n, {n});
    }

    ResultadoPlanilha gravar(const std::vector<std::string>& erros = {ERRO_3230}) const {
        const auto auditoria = auditoria_termos::auditar_sem_falhar(csv_, pasta_n_, "Termo");
        return gravar_planilha(perfil_, csv_, pasta_n_, auditoria, erros);
    }

    teste::PastaTemporaria pasta_;
    const shell::PerfilCertidao& perfil_ = shell::perfil_por_codigo("casamento");
    fs::path csv_ = pasta_ / "certidoes_casamento_20250307_140509.csv";
    fs::path pasta_n_ = pasta_ / "arquivos_N";
};

TEST_F(Planilha, OLivroDeAmostraComoPlanilha) {
    const std::string bytes_do_csv = teste::ler(csv_);
    const ResultadoPlanilha r = gravar();
    EXPECT_TRUE(r.avisos.empty()) << testing::PrintToString(r.avisos);
    ASSERT_EQ(r.caminho, pasta_ / "certidoes_casamento_20250307_140509.xlsx");
    EXPECT_EQ(teste::ler(csv_), bytes_do_csv);  // the CSV stays exactly as it is
    EXPECT_EQ(teste::nomes_em(pasta_.caminho()),
              (std::vector<std::string>{"arquivos_N", "certidoes_casamento_20250307_140509.csv",
                                        "certidoes_casamento_20250307_140509.xlsx"}));

    const teste::Xlsx x = teste::ler_xlsx(r.caminho);
    EXPECT_THAT(x.nomes(), ElementsAre("Certidões", "Pendências", "Auditoria"));

    // Certidões: the CSV's header and rows in order, and the situation of each.
    const teste::AbaXlsx& c = x.aba("Certidões");
    std::vector<std::string> cabecalho = COLUNAS;
    cabecalho.push_back("Situação");
    EXPECT_EQ(c.linha(1), cabecalho);
    EXPECT_TRUE(x.negrito(c.celulas.at("A1")));
    EXPECT_FALSE(x.negrito(c.celulas.at("A2")));
    EXPECT_EQ(c.ultima_linha(), 7);
    for (int l = 2; l <= 7; ++l)
        EXPECT_EQ(c.texto("A" + std::to_string(l)), LINHAS[static_cast<std::size_t>(l - 2)].at("Arquivo"));
    EXPECT_EQ(c.texto("M6"), "erro de extração: a resposta da IA não trouxe os campos");
    for (const char* ok : {"M2", "M3", "M4", "M5", "M7"})
        EXPECT_EQ(c.texto(ok), "OK") << ok;
    // Text as written: the date before 1900, the leading zeros, accents, a would-be formula.
    EXPECT_EQ(c.texto("L7"), "27/04/1894");
    EXPECT_EQ(c.texto("F2"), "José Ferreira da Silva");
    EXPECT_EQ(c.texto("J3"), "Luzia Aparecida dos Santos");
    EXPECT_EQ(c.texto("I4"), "Conceição Aparecida Ribeiro");
    EXPECT_EQ(c.texto("J5"), "=SOMA(A1:A2)");
    EXPECT_FALSE(c.celulas.at("J5").formula);
    // The header stays in view and the table has its filter.
    EXPECT_THAT(c.xml, HasSubstr("<pane ySplit=\"1\" topLeftCell=\"A2\""));
    EXPECT_THAT(c.xml, HasSubstr("state=\"frozen\""));
    EXPECT_THAT(c.xml, HasSubstr("<autoFilter ref=\"A1:M7\"/>"));
    // Empty required fields are shaded; filled ones and the situation are not.
    EXPECT_TRUE(x.sombreada(c.celulas.at("D4")));  // 3227 without its sheet
    EXPECT_TRUE(x.sombreada(c.celulas.at("B6")));  // the error row
    EXPECT_FALSE(x.sombreada(c.celulas.at("D2")));
    EXPECT_FALSE(x.sombreada(c.celulas.at("M6")));

    // Pendências: the records set apart, same rules.
    const teste::AbaXlsx& p = x.aba("Pendências");
    EXPECT_EQ(p.linha(1).back(), "Observacoes");
    EXPECT_EQ(p.texto("A2"), "certidao_N.txt");
    EXPECT_EQ(p.texto("M2"), "Termo, Nome_Noivo_Solteiro, Novo_Nome_Noivo");
    EXPECT_TRUE(x.sombreada(p.celulas.at("E2")));  // Termo
    EXPECT_FALSE(p.celulas.contains("N2"));        // an empty observation is not a required field
    EXPECT_THAT(p.xml, HasSubstr("state=\"frozen\""));
    EXPECT_THAT(p.xml, HasSubstr("<autoFilter ref=\"A1:N2\"/>"));

    // Auditoria: the headline, then one finding per row. The error row 3230 is
    // one finding, an extraction error, counted once in the headline.
    const teste::AbaXlsx& a = x.aba("Auditoria");
    EXPECT_EQ(a.texto("A1"),
              "2 certidao(oes) enviada(s) para arquivos_N · 1 erro(s) de extração · 1 registro(s) com campo ausente · "
              "1 data(s) discrepante(s)");
    EXPECT_THAT(a.linha(2), ElementsAre("TERMO", "Ocorrência", "Arquivo", "Folha", "Livro", "O que conferir"));
    EXPECT_THAT(a.xml, HasSubstr("<pane ySplit=\"2\" topLeftCell=\"A3\""));
    EXPECT_THAT(a.xml, HasSubstr("<autoFilter ref=\"A2:F7\"/>"));
    const std::vector<std::vector<std::string>> achados = {
        {"3228", "separada em arquivos_N", "arquivos_N/certidao_3228_N.txt", "2", "31"},
        {"(não identificado)", "separada em arquivos_N", "arquivos_N/certidao_N.txt", "3", ""},
        {"3227", "campo ausente", "certidao_3227.txt", "", "31"},
        {"3231", "data discrepante", "certidao_3231.txt", "3V", "31"},
        {"3230", "erro de extração", "certidao_3230.txt", "", ""},
    };
    ASSERT_EQ(a.ultima_linha(), 2 + static_cast<int>(achados.size()));
    for (std::size_t i = 0; i < achados.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string> l = a.linha(static_cast<int>(i) + 3);
        l.resize(6);
        EXPECT_FALSE(l[5].empty());
        l.pop_back();
        EXPECT_EQ(l, achados[i]);
    }
    EXPECT_THAT(a.texto("F3"), HasSubstr("nome do noivo nao encontrado no texto transcrito"));
    EXPECT_THAT(a.texto("F4"), HasSubstr("Aos vinte dias do mês de abril"));
    EXPECT_THAT(a.texto("F5"), StartsWith("vazio(s): Folha;"));
    EXPECT_THAT(a.texto("F6"), StartsWith("Data_Casamento 27/04/1894: ano 1894, registros próximos de 1934 (40 anos"));
    EXPECT_THAT(a.texto("F7"), StartsWith("a resposta da IA não trouxe os campos: "));

    // Every cell of every sheet is text or blank: no number, date or formula.
    for (const teste::AbaXlsx& aba : x.abas)
        for (const auto& [ref, cel] : aba.celulas) {
            EXPECT_TRUE(cel.tipo == "s" || (cel.tipo.empty() && cel.texto.empty())) << aba.nome << " " << ref;
            EXPECT_FALSE(cel.formula) << aba.nome << " " << ref;
        }
}

// A model value with characters XML does not allow, through the CSV the run
// wrote, reaches the spreadsheet without them.
TEST_F(Planilha, ValorDoModeloComCaracteresForaDoXml) {
    std::vector<base::LinhaCsv> linhas = LINHAS;
    linhas[0]["Nome_Noivo_Solteiro"] = "José\xEF\xBF\xBF Ferreira\xEF\xBF\xBE da\x01 Silva";
    base::gravar_csv(csv_, COLUNAS, linhas);
    const ResultadoPlanilha r = gravar();
    ASSERT_FALSE(r.caminho.empty());
    for (const auto& [parte, conteudo] : teste::ler_zip(r.caminho)) {
        SCOPED_TRACE(parte);
        EXPECT_EQ(teste::erro_de_xml(conteudo), "");
    }
    EXPECT_EQ(teste::ler_xlsx(r.caminho).aba("Certidões").texto("F2"), "José Ferreira da Silva");
}

TEST_F(Planilha, MotivoDoErroEmPalavrasDoCartorio) {
    struct Caso {
        std::optional<std::string> falha;
        std::string motivo;
    };
    const std::vector<Caso> casos = {
        {"IA não retornou nenhuma linha CAMPO|||VALOR. Início da resposta: 'x'",
         "a resposta da IA não trouxe os campos"},
        {"IA não retornou nenhuma linha CAMPO|||VALOR. Resposta vazia — verifique API Key e créditos.",
         "a IA não respondeu"},
        {"Certidão sem texto (TXT vazio ou não gravado).", "o TXT da certidão está vazio"},
        {"[Errno 13] Permission denied: '/x/certidao_1.txt'", "o TXT da certidão não pôde ser lido"},
        {"std::bad_alloc", "falha inesperada (std::bad_alloc)"},
        {std::nullopt, "motivo não registrado"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.falha.value_or("(nenhuma)"));
        const ExplicacaoErro e = explicar_erro(c.falha);
        EXPECT_EQ(e.motivo, c.motivo);
        EXPECT_FALSE(e.conferir.empty());
    }
    // A run without the messages still names the error row, and says where to look.
    const ResultadoPlanilha r = gravar({});
    EXPECT_EQ(teste::ler_xlsx(r.caminho).aba("Certidões").texto("M6"), "erro de extração: motivo não registrado");
}

TEST_F(Planilha, NomeAoLadoDoCsvComOMesmoTronco) {
    EXPECT_EQ(caminho_da_planilha("/l/certidoes_obito_20250101_000000_2.csv"),
              fs::path("/l/certidoes_obito_20250101_000000_2.xlsx"));
    // "Abrir CSV" opens the spreadsheet once it is there, the CSV before.
    EXPECT_EQ(arquivo_para_abrir(csv_), csv_);
    gravar();
    EXPECT_EQ(arquivo_para_abrir(csv_), caminho_da_planilha(csv_));
}

// An interrupted run: the headline says so and each record it did not reach is a finding.
TEST_F(Planilha, ExecucaoInterrompidaListaAsNaoProcessadas) {
    const auto auditoria = auditoria_termos::auditar_sem_falhar(csv_, pasta_n_, "Termo", {"certidao_3232.txt"});
    const ResultadoPlanilha r = gravar_planilha(perfil_, csv_, pasta_n_, auditoria, {ERRO_3230});
    const teste::Xlsx x = teste::ler_xlsx(r.caminho);
    const teste::AbaXlsx& a = x.aba("Auditoria");
    EXPECT_THAT(a.texto("A1"), testing::StartsWith("Execução interrompida: 1 certidão(ões) não processada(s) · "));
    std::vector<std::string> l = a.linha(3);
    l.resize(3);
    EXPECT_THAT(l, ElementsAre("3232", "não processada", "certidao_3232.txt"));
}

TEST(CelulaDePlanilha, ValorLongoDemaisECortadoSemPartirCaractere) {
    struct Caso {
        std::string texto;
        std::optional<std::size_t> pontos;  // code points kept; nothing when not cut
    };
    const std::vector<Caso> casos = {
        {std::string(32767, 'a'), std::nullopt},
        {std::string(32768, 'a'), 32767},
        {base::repetir("é", 32767), std::nullopt},  // 65 534 bytes, 32 767 characters
        {base::repetir("😀", 16384), 16383},         // two UTF-16 units each
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto.size());
        const auto cortado = cortar_para_celula(c.texto);
        ASSERT_EQ(cortado.has_value(), c.pontos.has_value());
        if (!cortado) continue;
        EXPECT_EQ(base::comprimento(*cortado), *c.pontos);
        EXPECT_TRUE(c.texto.starts_with(*cortado));
        EXPECT_TRUE(base::utf8_valido(*cortado));
    }
}

TEST(PastaDeTrabalho, TextoVoltaComoFoiEscrito) {
    // What XML cannot hold (here U+0001 and ESC) is gone; everything else comes back as written.
    const std::vector<std::pair<std::string, std::string>> valores = {{"<&>\"'", "<&>\"'"},
                                                                      {"  espaços  ", "  espaços  "},
                                                                      {"linha 1\nlinha 2", "linha 1\nlinha 2"},
                                                                      {"a\x01z\x1b[31m", "az[31m"},
                                                                      {"+55 (35) 0123", "+55 (35) 0123"},
                                                                      {"-3", "-3"},
                                                                      {"@x", "@x"},
                                                                      {"1.5E3", "1.5E3"},
                                                                      {"TRUE", "TRUE"}};
    Aba aba{"Texto", "", {"valor"}, {}};
    for (const auto& [v, _] : valores)
        aba.linhas.push_back({{v}});
    teste::PastaTemporaria pasta;
    EXPECT_TRUE(gravar_pasta_de_trabalho(pasta / "t.xlsx", {aba}).empty());
    const teste::AbaXlsx lida = teste::ler_xlsx(pasta / "t.xlsx").aba("Texto");
    for (std::size_t i = 0; i < valores.size(); ++i) {
        const auto& c = lida.celulas.at("A" + std::to_string(i + 2));
        EXPECT_EQ(c.texto, valores[i].second);
        EXPECT_EQ(c.tipo, "s");
    }
}

// Every part of the workbook is XML a strict reader takes: the characters XML
// 1.0 does not allow are removed from every cell, header, title and sheet
// name, raw or escaped; the others, tab and line breaks included, stay.
TEST(PastaDeTrabalho, SoCaracteresQueOXmlAdmite) {
    const std::string proibidos = std::string("\x00\x01\x08\x0b\x0c\x0e\x1b\x1f", 8) + "\xEF\xBF\xBE\xEF\xBF\xBF";
    const std::string admitidos = "\t\n\r\xEF\xBF\xBD\xEE\x80\x80😀\xF4\x8F\xBF\xBD\xC2\x85";
    const auto sujo = [&](const std::string& t) { return t + proibidos + admitidos + "\xEF\xBF\xBF" + t; };
    const auto limpo = [&](const std::string& t) { return t + admitidos + t; };
    Aba aba{sujo("Aba"), sujo("Título"), {sujo("Nome"), "B"}, {{{sujo("Ana"), false}, {sujo("x"), true}}}};
    teste::PastaTemporaria pasta;
    EXPECT_TRUE(gravar_pasta_de_trabalho(pasta / "t.xlsx", {aba}).empty());

    for (const auto& [parte, conteudo] : teste::ler_zip(pasta / "t.xlsx")) {
        SCOPED_TRACE(parte);
        EXPECT_EQ(teste::erro_de_xml(conteudo), "");
        EXPECT_EQ(conteudo.find("_x0001_"), std::string::npos);
    }
    const teste::Xlsx x = teste::ler_xlsx(pasta / "t.xlsx");
    ASSERT_EQ(x.abas.size(), 1u);
    EXPECT_EQ(x.abas[0].nome, limpo("Aba"));
    EXPECT_EQ(x.abas[0].texto("A1"), limpo("Título"));
    EXPECT_EQ(x.abas[0].texto("A2"), limpo("Nome"));
    EXPECT_EQ(x.abas[0].texto("A3"), limpo("Ana"));
    EXPECT_EQ(x.abas[0].texto("B3"), limpo("x"));
    // A value of nothing but forbidden characters is an empty cell.
    EXPECT_EQ(texto_para_xml(proibidos), "");
    EXPECT_EQ(texto_para_xml("a\xFF\xFE"
                             "b"),
              "a\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");  // invalid UTF-8: U+FFFD
}

TEST_F(Planilha, ValorMaiorQueACelulaECortadoComAviso) {
    std::vector<base::LinhaCsv> linhas = LINHAS;
    linhas[1]["Nome_Noivo_Solteiro"] = std::string(40000, 'x');
    base::gravar_csv(csv_, COLUNAS, linhas);
    const ResultadoPlanilha r = gravar();
    ASSERT_FALSE(r.caminho.empty());
    ASSERT_EQ(r.avisos.size(), 1u);
    EXPECT_EQ(
        r.avisos[0],
        "⚠️  PLANILHA — aba Certidões, linha 3, coluna Nome_Noivo_Solteiro: o valor tem 40.000 caracteres, mais "
        "do que uma célula aceita (32.767), e foi cortado na planilha; confira o valor inteiro no CSV.");
    const teste::AbaXlsx c = teste::ler_xlsx(r.caminho).aba("Certidões");
    EXPECT_EQ(c.texto("F3"), std::string(32767, 'x'));
    EXPECT_EQ(base::ler_csv(csv_).linhas[1].at("Nome_Noivo_Solteiro").size(), 40000u);  // the CSV keeps it whole
    EXPECT_THAT(c.xml, HasSubstr("<col min=\"6\" max=\"6\" width=\"60."));              // the width is capped
}

TEST_F(Planilha, PastaQueRecusaAPlanilhaDaAvisoEOCsvFica) {
    const fs::path destino = caminho_da_planilha(csv_);
    const std::string bytes_do_csv = teste::ler(csv_);
    struct Caso {
        std::string nome;
        std::function<void()> preparar, desfazer;
    };
    std::vector<Caso> casos = {
        {"nome tomado por uma pasta", [&] { fs::create_directory(destino); }, [&] { fs::remove(destino); }},
    };
    // Permissions do not stop the superuser: that case needs an ordinary user.
    if (::geteuid() != 0)
        casos.push_back({"pasta sem permissão de escrita",
                         [&] { fs::permissions(pasta_.caminho(), fs::perms::owner_read | fs::perms::owner_exec); },
                         [&] { fs::permissions(pasta_.caminho(), fs::perms::owner_all); }});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto antes = teste::nomes_em(pasta_.caminho());
        c.preparar();
        const ResultadoPlanilha r = gravar();
        c.desfazer();
        EXPECT_TRUE(r.caminho.empty());
        ASSERT_EQ(r.avisos.size(), 1u);
        EXPECT_THAT(r.avisos[0],
                    StartsWith("⚠️  PLANILHA — certidoes_casamento_20250307_140509.xlsx não foi gravada ("));
        EXPECT_THAT(r.avisos[0], testing::EndsWith("); use o CSV, que foi gravado normalmente."));
        EXPECT_EQ(teste::ler(csv_), bytes_do_csv);
        EXPECT_EQ(teste::nomes_em(pasta_.caminho()), antes);  // no temporary file left behind
        EXPECT_THAT(linhas_da_planilha(r), ElementsAre(r.avisos[0]));
    }
}

TEST_F(Planilha, SemPendenciasOuSemCsvLegivel) {
    fs::remove(pasta_n_ / "certidoes_faltando_dados.csv");
    ResultadoPlanilha r = gravar();
    ASSERT_FALSE(r.caminho.empty());
    const teste::AbaXlsx p = teste::ler_xlsx(r.caminho).aba("Pendências");
    EXPECT_EQ(p.texto("A1"), "Nenhuma certidão separada foi extraída: não há arquivos_N/certidoes_faltando_dados.csv.");
    EXPECT_EQ(p.ultima_linha(), 1);

    // A problem-record file that is not UTF-8: the sheet says so, the rest is written.
    teste::gravar(pasta_n_ / "certidoes_faltando_dados.csv", "Arquivo\r\ncertid\xe3o\r\n");
    r = gravar();
    ASSERT_FALSE(r.caminho.empty());
    ASSERT_EQ(r.avisos.size(), 1u);
    EXPECT_THAT(r.avisos[0],
                StartsWith("⚠️  PLANILHA — arquivos_N/certidoes_faltando_dados.csv não pôde ser lido ("));
    EXPECT_THAT(teste::ler_xlsx(r.caminho).aba("Pendências").texto("A1"), HasSubstr("não pôde ser lido"));

    // A CSV that is gone: nothing is written, and the warning says why.
    fs::remove(csv_);
    fs::remove(r.caminho);
    r = gravar_planilha(perfil_, csv_, pasta_n_, {}, {});
    EXPECT_TRUE(r.caminho.empty());
    ASSERT_EQ(r.avisos.size(), 1u);
    EXPECT_THAT(r.avisos[0], HasSubstr("não foi gravada ([Errno 2]"));
    EXPECT_EQ(teste::nomes_em(pasta_.caminho()), std::vector<std::string>{"arquivos_N"});
}

TEST_F(Planilha, AuditoriaQueNaoRodouDizPorQue) {
    auditoria_termos::ResultadoAuditoria r;
    r.erro = "CSV nao encontrado, vazio, ou sem a coluna 'Termo' com valores utilizaveis.";
    const ResultadoPlanilha p = gravar_planilha(perfil_, csv_, pasta_n_, r, {ERRO_3230});
    const teste::AbaXlsx a = teste::ler_xlsx(p.caminho).aba("Auditoria");
    EXPECT_EQ(a.texto("A1"), "Auditoria não executada: " + r.erro + " · 1 erro(s) de extração");
    EXPECT_THAT(a.linha(3), ElementsAre("3230", "erro de extração", "certidao_3230.txt", "", "", testing::_));
    EXPECT_EQ(a.ultima_linha(), 3);
}

TEST_F(Planilha, AjusteDesligaAPlanilhaNoFimDaExecucao) {
    const teste::PastaPrograma programa;  // no .env of the developer's
    const auto auditoria = auditoria_termos::auditar_sem_falhar(csv_, pasta_n_, "Termo");
    const fs::path destino = caminho_da_planilha(csv_);
    {
        const teste::VariavelAmbiente desligada(std::string(CHAVE_PLANILHA), "0");
        EXPECT_FALSE(planilha_ativada());
        EXPECT_TRUE(planilha_do_fim(perfil_, csv_.string(), {ERRO_3230}, auditoria).empty());
        EXPECT_FALSE(fs::exists(destino));
    }
    const teste::VariavelAmbiente padrao(std::string(CHAVE_PLANILHA), std::nullopt);
    EXPECT_TRUE(planilha_ativada());
    EXPECT_TRUE(planilha_do_fim(perfil_, "", {}, auditoria).empty());  // no CSV, no spreadsheet
    EXPECT_THAT(planilha_do_fim(perfil_, csv_.string(), {ERRO_3230}, auditoria),
                ElementsAre("PLANILHA — " + destino.string()));
    EXPECT_EQ(teste::ler_xlsx(destino).aba("Certidões").texto("M6"),
              "erro de extração: a resposta da IA não trouxe os campos");
}

}  // namespace
}  // namespace certidoes::planilha
