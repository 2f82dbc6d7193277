#pragma once

// The view of a record's page image(s): one under the other (side by side for
// two pages when the view is wide enough), each with its caption, fit to the
// width of the view; Ctrl+wheel, + and - zoom, dragging pans. A page whose
// photo is gone or unreadable is a framed placeholder that says so. GUI
// library.

#include <QImage>
#include <QScrollArea>
#include <QString>

#include <vector>

class QLabel;

namespace certidoes::revisao {

// One page of the view.
struct QuadroPagina {
    QString titulo;   // caption above the page
    QImage imagem;    // null while it is decoded, or when it cannot be
    QString aviso;    // shown in place of the image when there is none
    int largura = 0;  // the page's size as stage 1 sent it (proportions of the placeholder)
    int altura = 0;
};

class VisorPaginas final : public QScrollArea {
    Q_OBJECT

  public:
    explicit VisorPaginas(QWidget* pai = nullptr);

    // Shows these pages (fit to width, scrolled to the top); `nota` goes above them.
    void mostrar(std::vector<QuadroPagina> quadros, const QString& nota = {});
    void definir_imagem(std::size_t indice, const QImage& imagem);
    void definir_aviso(std::size_t indice, const QString& aviso);
    const std::vector<QuadroPagina>& quadros() const;
    QString nota() const;

    // Zoom relative to fit-to-width (1 = fit).
    double zoom() const { return zoom_; }
    void definir_zoom(double zoom);
    void aproximar();
    void afastar();
    void ajustar();
    // Width in device pixels at which each page is drawn now.
    int largura_da_pagina() const;

  Q_SIGNALS:
    // The zoom or the view's width changed the width pages are drawn at.
    void largura_mudou();

  protected:
    void resizeEvent(QResizeEvent* evento) override;
    void wheelEvent(QWheelEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    bool viewportEvent(QEvent* evento) override;

  private:
    class Folhas;
    Folhas* folhas_ = nullptr;
    double zoom_ = 1.0;
    QPoint arraste_;
    bool arrastando_ = false;
};

}  // namespace certidoes::revisao
