// The rows' content: book type, expected fields left empty, dates far from their neighbours.

#include "auditoria_termos/conteudo.h"
#include "apoio_auditoria.h"
#include "auditoria_termos/separados.h"
#include "base/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace certidoes::auditoria_termos {
namespace {

using namespace teste_auditoria;

TEST(TipoCertidao, PeloCabecalho) {
    const struct {
        std::vector<std::string> cabecalho;
        std::string tipo, nome;
    } casos[] = {
        {{"Arquivo", "Termo", "Nome_Noivo_Solteiro"}, "casamento", "nome do noivo"},
        {{"Arquivo", "Termo", "Data_Casamento"}, "casamento", "nome principal"},
        {{"Nome_Noiva_Solteira"}, "casamento", "nome principal"},
        {{"TERMO", "NOME DO OBITUADO"}, "obito", "nome do obituado"},
        {{"TERMO", "DATA DO ÓBITO", "NOME"}, "obito", "nome do registrado"},
        {{"TERMO", "NOME"}, "nascimento", "nome do registrado"},
        {{"TERMO", "DATA DO NASCIMENTO"}, "nascimento", "nome principal"},
        {{"Arquivo", "TERMO", "Outra"}, "", "nome principal"},
        {{}, "", "nome principal"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo + "/" + c.nome);
        EXPECT_EQ(_tipo_certidao(c.cabecalho), c.tipo);
        EXPECT_EQ(_nome_principal(c.cabecalho), c.nome);
    }
}

// The CSV text of a header and rows of cells; a short row stays short (its
// last columns missing, not empty).
FonteCsv tabela(const std::vector<std::string>& cabecalho, const Linhas& linhas) {
    std::string texto;
    const auto linha = [&](const std::vector<std::string>& celulas) {
        for (std::size_t i = 0; i < celulas.size(); ++i)
            texto += (i ? ";" : "") + celulas[i];
        texto += "\r\n";
    };
    linha(cabecalho);
    for (const auto& celulas : linhas)
        linha(celulas);
    return FonteCsv::de_texto(texto);
}

TEST(ConteudoCsv, CamposEsperadosVaziosPorTipo) {
    const struct {
        std::string nome, tipo;
        std::vector<std::string> cabecalho;
        Linhas linhas;
        std::vector<CampoAusente> ausentes;
    } casos[] = {
        {"casamento: todos esperados",
         "casamento",
         {"Arquivo", "Termo", "Nome_Noivo_Solteiro", "Novo_Nome_Noivo", "Data_Casamento"},
         {{" a.txt ", " 1 ", "JOAO", "", "01/01/1950"}, {"b.txt", "2", "JOSE", "JOSE", " \t"}},
         {{"1", "a.txt", {"Novo_Nome_Noivo"}}, {"2", "b.txt", {"Data_Casamento"}}}},
        {"obito: filiacoes e indigente podem ficar vazios",
         "obito",
         {"Arquivo", "TERMO", "NOME DO OBITUADO", "FILIAÇÃO 1", "FILIAÇÃO 2", "INDIGENTE", "COR DA PELE"},
         {{"a.txt", "1", "ANA", "", "", "", "PARDA"}, {"b.txt", "2", "", "", "", "", ""}},
         {{"2", "b.txt", {"NOME DO OBITUADO", "COR DA PELE"}}}},
        {"nascimento: filiacao 1 vazia conta",
         "nascimento",
         {"Arquivo", "TERMO", "NOME", "FILIAÇÃO 1"},
         {{"a.txt", "1", "ANA", ""}},
         {{"1", "a.txt", {"FILIAÇÃO 1"}}}},
        {"sem tipo: todas menos Arquivo",
         "",
         {"Arquivo", "TERMO", "Outra", ""},
         {{"", "1", ""}, {"b.txt", "", "x"}},
         {{"1", "", {"Outra"}}, {"", "b.txt", {"TERMO"}}}},
        {"ordem de auditoria: numeros, depois os sem numero",
         "nascimento",
         {"Arquivo", "TERMO", "NOME"},
         // d.txt, every field empty, is an error row: an extraction error, not a missing-field record.
         {{"c.txt", "SEM EFEITO", ""}, {"b.txt", "3", ""}, {"a.txt", "1", ""}, {"d.txt", "", ""}, {"e.txt", "1", ""}},
         {{"1", "a.txt", {"NOME"}},
          {"1", "e.txt", {"NOME"}},
          {"3", "b.txt", {"NOME"}},
          {"SEM EFEITO", "c.txt", {"NOME"}}}},
        {"so a coluna Arquivo exata nomeia o arquivo",
         "nascimento",
         {"arquivo", "TERMO", "NOME"},
         {{"a.txt", "1", ""}},
         {{"1", "", {"NOME"}}}},
        {"celula ausente (linha curta) conta como vazia",
         "nascimento",
         {"Arquivo", "TERMO", "NOME"},
         {{"a.txt", "1"}},
         {{"1", "a.txt", {"NOME"}}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        FonteCsv fonte = tabela(c.cabecalho, c.linhas);
        const ConteudoCsv r = _auditar_conteudo_csv(fonte, c.cabecalho[1]);
        EXPECT_EQ(r.tipo, c.tipo);
        EXPECT_EQ(r.campos_ausentes, c.ausentes);
    }
}

// Rows numbered 1, 2, ... with the given date cells.
std::vector<DataDiscrepante> discrepancias(const std::vector<std::string>& datas) {
    Linhas linhas;
    for (std::size_t i = 0; i < datas.size(); ++i)
        linhas.push_back({"t" + std::to_string(i + 1) + ".txt", std::to_string(i + 1), datas[i]});
    FonteCsv fonte = tabela({"Arquivo", "TERMO", "DATA REGISTRO"}, linhas);
    return _auditar_conteudo_csv(fonte, "TERMO").datas_discrepantes;
}

TEST(ConteudoCsv, DatasLongeDosVizinhos) {
    const struct {
        std::string nome;
        std::vector<std::string> datas;
        std::vector<DataDiscrepante> esperado;
    } casos[] = {
        {"1905 entre 1950, 1950, 1951",
         {"01/01/1950", "1950", "1905-03-02", "10 de maio de 1951"},
         {{"3", "t3.txt", "DATA REGISTRO", "1905-03-02", 1905, 1950, 45}}},
        {"diferenca de exatamente 10 nao conta", {"1950", "1950", "1940", "1950"}, {}},
        {"diferenca de 11 conta",
         {"1950", "1950", "1939", "1950"},
         {{"3", "t3.txt", "DATA REGISTRO", "1939", 1939, 1950, 11}}},
        {"so um vizinho com ano", {"1950", "1900", "", ""}, {}},
        {"vizinhos todos diferentes", {"1950", "1951", "1900", "1952", "1953"}, {}},
        {"janela de 3 posicoes, vizinhos sem ano nao contam", {"1800", "1800", "", "", "", "1950", "1950", "1950"}, {}},
        {"so conta ano de 4 digitos isolado",
         {"12345", "1950", "1950", "19/3/51 1990"},
         {{"4", "t4.txt", "DATA REGISTRO", "19/3/51 1990", 1990, 1950, 40}}},
        // Ties between equally frequent years: the one nearest to the row's own year.
        // Only the middle row sees both pairs.
        {"empate: o mais proximo do proprio ano", {"1900", "1900", "", "1955", "", "1960", "1960"}, {}},
        {"empate: o mais proximo, ainda longe",
         {"1900", "1900", "", "1980", "", "1960", "1960"},
         {{"4", "t4.txt", "DATA REGISTRO", "1980", 1980, 1960, 20}}},
        {"empate a mesma distancia: o ano anterior",
         {"1900", "1900", "", "1930", "", "1960", "1960"},
         {{"4", "t4.txt", "DATA REGISTRO", "1930", 1930, 1900, 30}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(discrepancias(c.datas), c.esperado);
    }
}

TEST(ConteudoCsv, ColunasDeDataPorColunaEDepoisPorLinha) {
    FonteCsv t = tabela({"Arquivo", "Termo", "Data_Registro", "Nome_Noivo_Solteiro", " data_casamento"},
                        {{"a", "4", "1950", "X", "1950"},
                         {"b", "2", "1950", "X", "1990"},
                         {"c", "3", "1990", "X", "1950"},
                         {"d", "1", "1950", "X", "1950"}});
    const ConteudoCsv r = _auditar_conteudo_csv(t, "Termo");
    ASSERT_EQ(r.datas_discrepantes.size(), 2u);
    EXPECT_EQ(r.datas_discrepantes[0].coluna, "Data_Registro");
    EXPECT_EQ(r.datas_discrepantes[0].termo, "3");
    EXPECT_EQ(r.datas_discrepantes[1].coluna, " data_casamento");
    EXPECT_EQ(r.datas_discrepantes[1].termo, "2");
}

}  // namespace
}  // namespace certidoes::auditoria_termos
