#pragma once

// The search window's result list: one row per result, best first, with its
// type, names, date, book, sheet, record number, how well it matched (in
// words) and its book folder. A result whose book folder was not found at
// the last indexing is listed faint and says so. GUI library.

#include "busca/busca.h"

#include <QTreeWidget>

#include <vector>

namespace certidoes::busca {

class ListaResultados final : public QTreeWidget {
    Q_OBJECT

  public:
    enum Coluna { tipo, nomes, data, livro, folha, termo, semelhanca, pasta, colunas };

    explicit ListaResultados(QWidget* pai = nullptr);

    // Lists `resultados` in their order; nothing is selected afterwards.
    void preencher(const std::vector<Resultado>& resultados);
    // The position of the selected result in the list; -1 for none.
    int selecionada() const;

  Q_SIGNALS:
    // The clerk selected another result (-1: none).
    void escolhida(int linha);
};

}  // namespace certidoes::busca
