// The tool window's fields group, offscreen: the grid of each book type, the
// selection saved when the window opens and at every change, loaded from its
// file, and a save that fails said once in the window.

#include "janela_ferramenta_teste.h"

#include "toolwindow/grade_campos_widget.h"

#include <fmt/format.h>
#include <QCheckBox>
#include <QGridLayout>

#include <filesystem>

namespace certidoes::toolwindow::teste_janela {
namespace {

// The window's fixture, under the widget's name.
class GradeCamposTeste : public Janela {};

TEST_F(GradeCamposTeste, GradeDeCadaTipo) {
    struct Caso {
        std::string tipo;
        std::vector<std::string> coluna0, coluna1;
    };
    const std::vector<Caso> casos = {
        {"casamento",
         {"Data do Registro", "Livro", "Folha", "Termo", "Nome do Noivo (solteiro)", "Novo Nome do Noivo"},
         {"Sexo do Noivo", "Nome da Noiva (solteira)", "Novo Nome da Noiva", "Sexo da Noiva", "Data do Casamento"}},
        {"nascimento",
         {"Data do Registro", "Livro", "Folhas", "Termo", "Nome do Registrado", "Sexo do Registrado"},
         {"Filiação 1 (pai)", "Sexo da Filiação 1", "Filiação 2 (mãe)", "Sexo da Filiação 2", "Data do Nascimento"}},
        {"obito",
         {"Data do Registro", "Livro", "Folhas", "Termo", "Nome do Obituado", "Sexo do Obituado"},
         {"Filiação 1 (pai)", "Sexo da Filiação 1", "Filiação 2 (mãe)", "Sexo da Filiação 2", "Data do Óbito",
          "Cor da Pele", "Indigente"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tipo);
        GradeCampos g(shell::perfil_por_codigo(c.tipo));
        g.atualizar();
        EXPECT_EQ(g.objectName(), "campos");
        EXPECT_EQ(g.title(), "  Campos para Extracao  ");
        // Grid: six in column 0, the rest in column 1 from row 0.
        auto* grade = g.findChild<QGridLayout*>();
        ASSERT_NE(grade, nullptr);
        std::vector<std::vector<std::string>> colunas(2);
        const auto& campos = shell::perfil_por_codigo(c.tipo).CAMPOS_EXTRACAO;
        for (std::size_t i = 0; i < campos.size(); ++i) {
            auto* caixa = filho<QCheckBox>(g, ("campo_" + campos[i].ia).c_str());
            int linha = -1, coluna = -1, n1 = 0, n2 = 0;
            grade->getItemPosition(grade->indexOf(caixa), &linha, &coluna, &n1, &n2);
            ASSERT_TRUE(coluna == 0 || coluna == 1);
            EXPECT_EQ(linha, static_cast<int>(colunas[static_cast<std::size_t>(coluna)].size()));
            colunas[static_cast<std::size_t>(coluna)].push_back(caixa->text().toStdString());
            EXPECT_TRUE(caixa->isChecked());
        }
        EXPECT_EQ(colunas[0], c.coluna0);
        EXPECT_EQ(colunas[1], c.coluna1);
        EXPECT_EQ(texto(g, "contador"), fmt::format("{0} de {0} campos", campos.size()));
        EXPECT_EQ(g.selecionados().size(), campos.size());
    }
}

TEST_F(GradeCamposTeste, SelecaoSalvaAoAbrirEACadaMudanca) {
    const auto j = abrir();
    const nlohmann::ordered_json aberta = selecao_salva();
    ASSERT_EQ(aberta.size(), 11u);
    for (const auto& [campo, marcado] : aberta.items())
        EXPECT_EQ(marcado, true) << campo;
    EXPECT_EQ(aberta.begin().key(), "DATA_REGISTRO");

    filho<QPushButton>(*j, "limpar_selecao")->click();
    EXPECT_EQ(texto(*j, "contador"), "0 de 11 campos");
    filho<QCheckBox>(*j, "campo_TERMO")->click();
    EXPECT_EQ(texto(*j, "contador"), "1 de 11 campos");
    EXPECT_EQ(j->_obter_campos_selecionados(), std::vector<std::string>{"TERMO"});
    const nlohmann::ordered_json so_termo = selecao_salva();
    for (const auto& [campo, marcado] : so_termo.items())
        EXPECT_EQ(marcado, campo == "TERMO") << campo;

    filho<QPushButton>(*j, "selecionar_todos")->click();
    EXPECT_EQ(texto(*j, "contador"), "11 de 11 campos");
    EXPECT_EQ(selecao_salva(), aberta);
}

TEST_F(GradeCamposTeste, SelecaoCarregadaDoArquivo) {
    teste::gravar(programa_.caminho() / "config_campos_obito.json", R"({"LIVRO": false, "DESCONHECIDO": true})");
    const auto j = abrir("obito");
    EXPECT_FALSE(filho<QCheckBox>(*j, "campo_LIVRO")->isChecked());
    EXPECT_TRUE(filho<QCheckBox>(*j, "campo_INDIGENTE")->isChecked());
    EXPECT_EQ(texto(*j, "contador"), "12 de 13 campos");
    const nlohmann::ordered_json salva = selecao_salva("obito");
    EXPECT_EQ(salva.size(), 13u);
    EXPECT_FALSE(salva.contains("DESCONHECIDO"));
    EXPECT_EQ(salva["LIVRO"], false);
}

// A selection that cannot be saved (a folder where its file goes) is said in
// the window, once per kind of failure, until a save succeeds again.
TEST_F(GradeCamposTeste, SelecaoQueNaoSalvaAvisaNaJanelaUmaVez) {
    namespace fs = std::filesystem;
    const fs::path arquivo = programa_.caminho() / "config_campos_casamento.json";
    fs::create_directory(arquivo);
    const auto j = abrir();
    const std::string aviso = "[AVISO] A seleção de campos não pôde ser salva em " + programa_.caminho().string();
    ASSERT_EQ(linhas_log(*j).size(), 1u);
    EXPECT_THAT(linhas_log(*j)[0], StartsWith(aviso));
    EXPECT_EQ(texto(*j, "status"), "A seleção de campos não foi salva; o motivo está nas mensagens abaixo.");
    filho<QCheckBox>(*j, "campo_TERMO")->click();
    filho<QPushButton>(*j, "limpar_selecao")->click();
    EXPECT_EQ(linhas_log(*j).size(), 1u) << "every change saves: the warning is not repeated";

    fs::remove(arquivo);
    filho<QCheckBox>(*j, "campo_TERMO")->click();
    EXPECT_EQ(selecao_salva()["TERMO"], true);
    EXPECT_EQ(linhas_log(*j).size(), 1u);

    fs::remove(arquivo);
    fs::create_directory(arquivo);
    filho<QCheckBox>(*j, "campo_LIVRO")->click();
    ASSERT_EQ(linhas_log(*j).size(), 2u) << "failing again after a save is said again";
    EXPECT_THAT(linhas_log(*j)[1], StartsWith(aviso));
}

}  // namespace
}  // namespace certidoes::toolwindow::teste_janela
