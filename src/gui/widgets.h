#pragma once

// Widget helpers every window uses: plain-text labels, buttons, box layouts,
// sizes in characters, and a window's own event loop.

#include <QEventLoop>
#include <QFont>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <initializer_list>
#include <string_view>

class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace certidoes::gui {

// The UTF-8 text as a QString.
QString qs(std::string_view texto);

// Names `w` for the tests and the style sheets; returns `w`.
template <class W>
W* nomeado(W* w, const QString& nome) {
    w->setObjectName(nome);
    return w;
}

// Width of `n` average characters ("0") in the widget's font, as fields and
// buttons sized in characters are given.
int largura_caracteres(const QWidget* w, int n);

// Makes `r` a plain-text label (file names, model output and service texts
// are never read as markup) showing `texto` in `fonte`; returns `r`.
QLabel* texto_simples(QLabel* r, const QString& texto, const QFont& fonte);
// A new plain-text label in `fonte`, its text in `cor` when one is given.
QLabel* rotulo(const QString& texto, const QFont& fonte, const char* cor = nullptr, QWidget* pai = nullptr);
// A plain-text label in `fonte` (in `cor` when one is given) that wraps at
// the width it gets.
QLabel* texto_quebrado(const QFont& fonte, const char* cor = nullptr, QWidget* pai = nullptr);
// A plain-text label in `fonte` that wraps at `largura` pixels of text (at the
// width it gets, when that is narrower) and is only as wide as its wrapped
// text; add it to a layout with a horizontal alignment.
QLabel* rotulo_quebrado(const QString& texto, const QFont& fonte, int largura, QWidget* pai = nullptr);
// Draws the widget's text in `cor` (its palette's window text).
void colorir_texto(QWidget* w, const char* cor);

// A push button that Return presses only when it has the focus (it never
// becomes its window's default button).
QPushButton* botao(const QString& texto, QWidget* pai = nullptr);
// The same in `fonte`, at least `caracteres` characters wide and never
// narrower than its text.
QPushButton* botao(const QString& texto, const QFont& fonte, int caracteres = 0, QWidget* pai = nullptr);
// A one-line text field in `fonte`, `caracteres` characters wide; a
// stretching one (`estica`) takes more when its row has room.
QLineEdit* campo_texto(const QFont& fonte, int caracteres, bool estica = false, QWidget* pai = nullptr);
// A titled frame whose title is drawn in `fonte` (the widgets inside carry
// fonts of their own).
QGroupBox* grupo(const QString& titulo, const QFont& fonte, QWidget* pai = nullptr);

// The layout's own spacing between items, as the style gives it.
inline constexpr int ESPACO_DO_ESTILO = -1;

// A box layout (QVBoxLayout, QHBoxLayout, QGridLayout) on `w`, or free when
// `w` is null, with the given margins and `espaco` between its items.
template <class Caixa>
Caixa* caixa(QWidget* w, int esquerda = 0, int acima = 0, int direita = 0, int abaixo = 0, int espaco = 0) {
    auto* l = w ? new Caixa(w) : new Caixa;
    l->setContentsMargins(esquerda, acima, direita, abaixo);
    l->setSpacing(espaco);
    return l;
}

// What a desktop adds around a window (title bar, borders), reserved when a
// window is sized before it is shown.
inline constexpr int MOLDURA_LARGURA = 16;
inline constexpr int MOLDURA_ALTURA = 40;
// Sizes a top-level window for a screen whose free area is `disponivel`:
// `tamanho`, and at least `minimo`, where they fit with the frame; otherwise
// as wide or as tall as fits.
void dimensionar_para_a_tela(QWidget& janela, QSize tamanho, QSize minimo, const QRect& disponivel);
// The free area (without the desktop's panels) of the screen the window opens on.
QRect area_livre(const QWidget& janela);

// A row whose widgets sit together in its middle, `espaco` apart.
QHBoxLayout* linha_centrada(std::initializer_list<QWidget*> widgets, int espaco = 6);

// Runs an event loop of its own until `janela` emits `sinal` (it was closed,
// it went away) and returns then; show the window first.
template <class Janela, class Sinal>
void esperar_sinal(const Janela* janela, Sinal sinal) {
    QEventLoop laco;
    QObject::connect(janela, sinal, &laco, &QEventLoop::quit);
    laco.exec();
}

}  // namespace certidoes::gui
