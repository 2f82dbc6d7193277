#pragma once

// The page panel: the page image(s) a record was transcribed from, found
// through the book folder's index (or, for a folder transcribed before it,
// the record's text in the raw pages), decoded off the UI thread at the width
// they are drawn, with the zoom buttons above them. A photo that is gone
// shows a placeholder; a record number no record has shows the end and the
// start of the records around it. It only shows: the review window uses it,
// and any window that shows a book's record may. GUI library.

#include "gui/ponte.h"
#include "revisao/carregador_paginas.h"
#include "revisao/livro_revisao.h"
#include "revisao/paginas_certidao.h"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QTimer;

namespace certidoes::revisao {

class VisorPaginas;

class PainelPaginas final : public QWidget {
    Q_OBJECT

  public:
    explicit PainelPaginas(QWidget* pai = nullptr);
    // A decode under way no longer reaches the panel; the one in flight is waited for.
    ~PainelPaginas() override;

    // The book folder whose pages are shown: its index, manifest and photos
    // are read (again) here.
    void abrir_livro(const fs::path& pasta);
    // Shows the page(s) of `item` of `livro`; `texto` is its record's text (a
    // folder transcribed before the index has its page found by it).
    void mostrar(const ItemRevisao& item, const LivroRevisao& livro, const std::string& texto);
    // Decodes the pages of `item` into the cache (the one likely shown next).
    void adiantar(const ItemRevisao& item);
    VisorPaginas& visor() { return *visor_; }

  Q_SIGNALS:
    // Every page image of what `mostrar` was given is on screen (or its placeholder).
    void paginas_exibidas();

  private:
    struct Pagina {
        PaginaDaCertidao pagina;
        std::string papel;  // for a missing number: which neighbour it belongs to
        int largura = 0;    // the page as stage 1 sent it
        int altura = 0;
        std::optional<PedidoImagem> pedido;  // none: a placeholder
        bool resolvida = false;
    };
    // The pages of `item` with their role, and the note above them.
    std::vector<std::pair<PaginaDaCertidao, std::string>> paginas_do_item(const ItemRevisao& item,
                                                                          const LivroRevisao& livro,
                                                                          const std::string& texto, QString& nota);
    // Asks the decoder for the pages not on screen at the width drawn now.
    void pedir_imagens();
    void imagem_pronta(unsigned geracao, const PedidoImagem& pedido, ImagemPagina imagem, const std::string& erro);
    void ver_se_exibida();
    // The width asked of the decoder for a page drawn now.
    int largura_alvo() const;

    std::unique_ptr<LocalizadorDePaginas> localizador_;
    std::vector<Pagina> paginas_;  // of what is shown
    unsigned geracao_ = 0;         // of what is shown: a late decode of an earlier one is dropped
    bool exibida_ = false;
    VisorPaginas* visor_ = nullptr;
    QLabel* zoom_ = nullptr;
    QTimer* atraso_zoom_ = nullptr;
    std::shared_ptr<gui::Ponte<PainelPaginas>> ponte_;
    CarregadorPaginas carregador_;  // last: it goes first, with its decode in flight
};

}  // namespace certidoes::revisao
