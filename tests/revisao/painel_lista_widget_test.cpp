// The review window's list panel, offscreen, on the sample book.

#include "janela_revisao_teste.h"

#include <gmock/gmock.h>
#include <QLineEdit>
#include <QTreeWidget>

namespace certidoes::revisao::teste_revisao {
namespace {

// The sample book's fixture, under this panel's name.
class PainelListaTeste : public Revisao {};

using testing::ElementsAre;

// The list of the sample book: its pending items, in record-number order,
// with what each finding is, every record, the counts, and the filter.
TEST_F(PainelListaTeste, ListaDoLivroDeAmostraEFiltro) {
    auto j = abrir();
    // The records set apart, the missing number (its error row) and the date; 3227 has its sheet.
    EXPECT_THAT(filhos(*j, 0), ElementsAre("3228 (separada para conferência)", "3230", "3231",
                                           "certidao_N (separada para conferência)"));
    EXPECT_EQ(filhos(*j, 1).size(), 8u);
    EXPECT_EQ(j->findChild<QTreeWidget*>("lista")->topLevelItem(0)->text(0).toStdString(), "Pendências (4)");
    EXPECT_EQ(rotulo(*j, "contadores"), "0 de 8 conferidas  ·  4 pendências");
    const auto tipos = [&](const std::string& chave) {
        std::vector<TipoConstatacao> r;
        for (const auto& c : j->livro().item(chave)->constatacoes)
            r.push_back(c.tipo);
        return r;
    };
    EXPECT_THAT(tipos("certidao_3227.txt"), ElementsAre());
    EXPECT_THAT(tipos("certidao_3228_N.txt"), ElementsAre(TipoConstatacao::separada));
    EXPECT_THAT(tipos("certidao_3230.txt"), ElementsAre(TipoConstatacao::erro_extracao));
    EXPECT_THAT(tipos("certidao_3231.txt"), ElementsAre(TipoConstatacao::data_discrepante));
    EXPECT_THAT(tipos("certidao_N.txt"), ElementsAre(TipoConstatacao::separada));
    // In the clerk's words, with the accents the audit's report leaves out.
    EXPECT_EQ(j->livro().item("certidao_3228_N.txt")->constatacoes[0].texto,
              "Separada para conferência: nome do noivo não encontrado no texto transcrito.");
    EXPECT_EQ(j->livro().item("certidao_N.txt")->constatacoes[0].texto,
              "Separada para conferência: número do termo não identificado com segurança na margem.");

    // Filtering by what the finding says.
    j->findChild<QLineEdit*>("filtro")->setText("distante");
    EXPECT_EQ(j->findChild<QTreeWidget*>("lista")->topLevelItem(0)->child(2)->isHidden(), false);
    EXPECT_EQ(j->findChild<QTreeWidget*>("lista")->topLevelItem(0)->child(0)->isHidden(), true);
}

}  // namespace
}  // namespace certidoes::revisao::teste_revisao
