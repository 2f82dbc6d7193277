#include "shell/perfis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace certidoes::shell {
namespace {

TEST(Perfis, CadaCampoIaTemUmaColunaNaOrdemDoCsv) {
    for (const auto& codigo : APPS_INTERNOS) {
        SCOPED_TRACE(codigo);
        const auto& p = perfil_por_codigo(codigo);
        EXPECT_EQ(p.PROGRAMA_CODIGO, codigo);
        std::set<std::string> ias, colunas;
        for (const auto& c : p.CAMPOS_EXTRACAO) {
            EXPECT_TRUE(ias.insert(c.ia).second) << c.ia;
            EXPECT_TRUE(colunas.insert(c.coluna).second) << c.coluna;
            EXPECT_EQ(p.coluna_de(c.ia), c.coluna);
        }
        EXPECT_EQ(p.MAPA_IA_CSV.size(), p.CAMPOS_EXTRACAO.size());
        ASSERT_EQ(p.CAMPOS_CSV.size(), p.CAMPOS_EXTRACAO.size() + 6);
        EXPECT_EQ(p.CAMPOS_CSV.front(), "Arquivo");
        EXPECT_TRUE(std::equal(COLUNAS_CONTROLE.begin(), COLUNAS_CONTROLE.end(), p.CAMPOS_CSV.end() - 5));
        EXPECT_EQ(p.CAMPOS_CONTEUDO, std::vector<std::string>(p.CAMPOS_CSV.begin() + 1, p.CAMPOS_CSV.end() - 5));
        for (const auto& col : {p.COLUNA_LIVRO, p.COLUNA_FOLHA, p.COLUNA_TERMO, p.COLUNA_NOME_OBRIGATORIO})
            EXPECT_NE(std::find(p.CAMPOS_CONTEUDO.begin(), p.CAMPOS_CONTEUDO.end(), col), p.CAMPOS_CONTEUDO.end())
                << col;
        EXPECT_EQ(p.coluna_de(p.CAMPO_NOME_OBRIGATORIO), p.COLUNA_NOME_OBRIGATORIO);
        EXPECT_EQ(p.coluna_de(p.CAMPO_FOLHA), p.COLUNA_FOLHA);
        for (const auto& [ia, valor] : p.CAMPOS_DETERMINISTICOS)
            EXPECT_FALSE(p.coluna_de(ia).empty()) << ia;
    }
}

TEST(Perfis, ColunasPorTipoByteAByte) {
    const std::vector<std::string> controle = COLUNAS_CONTROLE;
    auto com_controle = [&](std::vector<std::string> v) {
        v.insert(v.end(), controle.begin(), controle.end());
        return v;
    };
    EXPECT_EQ(
        perfil_por_codigo("casamento").CAMPOS_CSV,
        com_controle({"Arquivo", "Data_Registro", "Livro", "Folha", "Termo", "Nome_Noivo_Solteiro", "Novo_Nome_Noivo",
                      "Sexo_Noivo", "Nome_Noiva_Solteira", "Novo_Nome_Noiva", "Sexo_Noiva", "Data_Casamento"}));
    EXPECT_EQ(perfil_por_codigo("nascimento").CAMPOS_CSV,
              com_controle({"Arquivo", "DATA REGISTRO", "LIVRO", "FOLHAS", "TERMO", "NOME", "SEXO",
                            "FILIA\xC3\x87\xC3\x83O 1", "SEXO 1", "FILIA\xC3\x87\xC3\x83O 2", "SEXO 2",
                            "DATA DO NASCIMENTO"}));
    EXPECT_EQ(perfil_por_codigo("obito").CAMPOS_CSV,
              com_controle({"Arquivo", "DATA REGISTRO", "LIVRO", "FOLHAS", "TERMO", "NOME DO OBITUADO", "SEXO",
                            "FILIA\xC3\x87\xC3\x83O 1", "SEXO 1", "FILIA\xC3\x87\xC3\x83O 2", "SEXO 2",
                            "DATA DO \u00d3BITO", "COR DA PELE", "INDIGENTE"}));
    EXPECT_EQ(perfil_por_codigo("obito").CAMPOS_CSV.size(), 19u);
    EXPECT_EQ(perfil_por_codigo("obito").rotulo_de("SEXO"), "Sexo do Obituado");
    EXPECT_EQ(perfil_por_codigo("nascimento").rotulo_de("SEXO"), "Sexo do Registrado");
}

TEST(Perfis, RegrasESwitchesPorTipo) {
    const auto& c = perfil_por_codigo("casamento");
    const auto& n = perfil_por_codigo("nascimento");
    const auto& o = perfil_por_codigo("obito");
    EXPECT_TRUE(c.CORRIGE_SEQUENCIA && c.COPIA_NOVO_NOME);
    EXPECT_FALSE(n.CORRIGE_SEQUENCIA || o.CORRIGE_SEQUENCIA || n.COPIA_NOVO_NOME);
    EXPECT_TRUE(c.CAMPOS_DETERMINISTICOS.empty());
    EXPECT_FALSE(c.TIPO_CSV_N.has_value());
    EXPECT_EQ(o.TIPO_CSV_N, "Óbito");
    EXPECT_FALSE(n.CORES_PELE_VALIDAS.has_value());
    EXPECT_FALSE(n.VALOR_INDIGENTE.has_value());
    EXPECT_EQ(n.VALOR_SEM_FILIACAO, "[N/A]");
    EXPECT_FALSE(o.VALOR_SEM_FILIACAO.has_value());
    EXPECT_EQ(o.VALOR_INDIGENTE, "SIM");
    EXPECT_FALSE(o.MOSTRA_TITULO_PRODUTO || o.MOSTRA_DICA_0V);
    EXPECT_FALSE(c.MARCADOR_FOLHA_VERSO || c.MARCADOR_LIVRO_ALFANUMERICO);
    EXPECT_TRUE(n.MARCADOR_FOLHA_VERSO && o.MARCADOR_LIVRO_ALFANUMERICO);
    EXPECT_EQ(o.nome_csv("20250131_142501"), "certidoes_obito_20250131_142501.csv");
    EXPECT_EQ(c.arquivo_config_campos, "config_campos_casamento.json");
    EXPECT_EQ(n.arquivo_diretrizes, "diretrizes_nascimento.json");
    EXPECT_EQ(o.arquivo_log_erros, "certidoes_obito_erros.log");
    EXPECT_NE(o.SYSTEM_INSTRUCTION_EXTRACAO.find("certidões de óbito"), std::string::npos);
}

TEST(Perfis, CamposPedidosSemDeterministicos) {
    const auto& n = perfil_por_codigo("nascimento");
    EXPECT_EQ(n.campos_pedidos({"SEXO_2", "NOME", "SEXO_1", "LIVRO"}), (std::vector<std::string>{"LIVRO", "NOME"}));
    EXPECT_EQ(perfil_por_codigo("casamento").campos_pedidos({"TERMO", "LIVRO"}),
              (std::vector<std::string>{"LIVRO", "TERMO"}));
}

TEST(Perfis, CodigoDesconhecidoEErro) {
    EXPECT_THROW(perfil_por_codigo("Casamento"), std::invalid_argument);
    EXPECT_THROW(perfil_por_codigo("xyz"), std::invalid_argument);
}

}  // namespace
}  // namespace certidoes::shell
