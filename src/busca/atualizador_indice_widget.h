#pragma once

// Keeps the archive index up to date with what a window writes into a book
// folder: each book it is handed is brought up to date in the background
// (indexar_se_no_acervo: only a book of the archive, never failing), one at a
// time; a book handed again while it is read is read once more after. A
// review window's saves and re-extractions reach it through
// manter_indice_atualizado. GUI library (a QObject, no widget of its own).

#include "execucao/controle.h"
#include "gui/segundo_plano.h"

#include <QObject>
#include <QString>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace certidoes::revisao {
class JanelaRevisao;
}

namespace certidoes::busca {

namespace fs = std::filesystem;

class AtualizadorDoIndice final : public QObject {
    Q_OBJECT

  public:
    // Brings books up to date in the index file `indice` (empty: caminho_indice_padrao()).
    explicit AtualizadorDoIndice(QObject* dono, fs::path indice = {});
    // A book still being read is left to end on its own (gui::SegundoPlano).
    ~AtualizadorDoIndice() override;

    // The book folder `pasta` was written: it is brought up to date after the
    // books handed before it.
    void livro_gravado(const fs::path& pasta);
    // Whether a book is being read or waits.
    bool ocupado() const { return lendo_ || !fila_.empty(); }
    // The same for work that runs on a thread of its own (a re-extraction's
    // run): the book is brought up to date there, at once, and the signal
    // below comes here, while this updater lives. Answers the line for a log.
    execucao::AposConferencia no_fio_da_execucao() const;

  Q_SIGNALS:
    // A book of the archive was brought up to date, or left as it was; `linha`
    // says which, for a log.
    void livro_indexado(const QString& pasta, const QString& linha);

  private:
    void proximo();

    const fs::path indice_;
    std::deque<fs::path> fila_;
    bool lendo_ = false;
    std::shared_ptr<gui::Ponte<AtualizadorDoIndice>> ponte_;  // for no_fio_da_execucao
    gui::SegundoPlano<AtualizadorDoIndice> trabalho_{this};
};

// Ties a review window's saves (in the background) and re-extractions (on
// their own thread, beside the CSV's audit and spreadsheet) to `atualizador`
// (a new one that lives as long as the window when none is given) and
// answers it.
AtualizadorDoIndice* manter_indice_atualizado(revisao::JanelaRevisao& janela,
                                              AtualizadorDoIndice* atualizador = nullptr);

}  // namespace certidoes::busca
