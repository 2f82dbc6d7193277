#include "busca/lista_resultados_widget.h"

#include "busca/resultados.h"
#include "gui/widgets.h"

#include <fmt/format.h>
#include <QHeaderView>

namespace certidoes::busca {

namespace {

using gui::qs;

// A result's row; one whose book is unavailable in `apagada`, in italics.
QTreeWidgetItem* linha_do_resultado(const Resultado& r, const QColor& apagada) {
    const CertidaoDoAcervo& c = r.certidao;
    auto* l = new QTreeWidgetItem;
    l->setText(ListaResultados::tipo, qs(nome_do_tipo(c.tipo)));
    l->setText(ListaResultados::nomes, qs(nomes_juntos(c)));
    l->setToolTip(ListaResultados::nomes, qs(nomes_juntos(c)));
    l->setText(ListaResultados::data, qs(c.data()));
    l->setText(ListaResultados::livro, qs(r.disponivel ? c.livro : c.livro + " (indisponível)"));
    l->setText(ListaResultados::folha, qs(c.folha));
    l->setText(ListaResultados::termo, qs(c.termo.empty() ? "—" : c.termo));
    l->setText(ListaResultados::semelhanca, qs(semelhanca(r.qualidade)));
    l->setText(ListaResultados::pasta, qs(c.pasta.filename().string()));
    const std::string onde = r.disponivel
                                 ? c.pasta.string()
                                 : fmt::format(
                                       "{}\nA pasta do livro não foi encontrada na última atualização do índice "
                                       "(uma pasta de rede desconectada, um disco removido?).",
                                       c.pasta.string());
    for (const int coluna : {ListaResultados::livro, ListaResultados::pasta})
        l->setToolTip(coluna, qs(onde));
    if (!r.disponivel) {
        QFont f = l->font(0);
        f.setItalic(true);
        for (int k = 0; k < ListaResultados::colunas; ++k) {
            l->setFont(k, f);
            l->setForeground(k, apagada);
        }
    }
    return l;
}

}  // namespace

ListaResultados::ListaResultados(QWidget* pai) : QTreeWidget(pai) {
    setObjectName("resultados");
    setColumnCount(colunas);
    setHeaderLabels({QStringLiteral("Tipo"), QStringLiteral("Nomes"), QStringLiteral("Data"), QStringLiteral("Livro"),
                     QStringLiteral("Folha"), QStringLiteral("Termo"), QStringLiteral("Semelhança"),
                     QStringLiteral("Pasta do livro")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    for (int k = 0; k < colunas; ++k)
        header()->setSectionResizeMode(k, k == nomes ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* atual) { Q_EMIT escolhida(atual ? indexOfTopLevelItem(atual) : -1); });
}

void ListaResultados::preencher(const std::vector<Resultado>& resultados) {
    const QSignalBlocker quieto(this);
    clear();
    QList<QTreeWidgetItem*> linhas;
    for (const Resultado& r : resultados)
        linhas.push_back(linha_do_resultado(r, palette().color(QPalette::PlaceholderText)));
    addTopLevelItems(linhas);
    setCurrentItem(nullptr);
}

int ListaResultados::selecionada() const {
    QTreeWidgetItem* atual = currentItem();
    return atual && atual->isSelected() ? indexOfTopLevelItem(atual) : -1;
}

}  // namespace certidoes::busca
