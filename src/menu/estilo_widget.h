#pragma once

// The launcher's look: colours, sizes, labels in its colours and the dark palette.

#include <QPalette>
#include <QPixmap>
#include <QString>

#include <string>
#include <string_view>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace certidoes::menu {

inline constexpr const char* APP_TITLE = "ORBENTA";
inline constexpr const char* APP_SUBTITLE = "Central de Certidões";
inline constexpr int WINDOW_WIDTH = 620;
inline constexpr int WINDOW_HEIGHT = 720;
inline constexpr int WINDOW_MIN_WIDTH = 500;
inline constexpr int WINDOW_MIN_HEIGHT = 560;
inline constexpr const char* LOGO_FILE = "img/logob.png";
inline constexpr int LOGO_WIDTH = 260;
inline constexpr const char* ASSETS_DIR = "assets";
inline constexpr int ICON_SIZE = 34;

inline constexpr const char* COLOR_BG = "#1a1a1d";
inline constexpr const char* COLOR_CARD = "#26262b";
inline constexpr const char* COLOR_CARD_HOVER = "#32323a";
inline constexpr const char* COLOR_CARD_SELECTED = "#2f4a63";
inline constexpr const char* COLOR_CARD_OFF = "#1f1f23";
inline constexpr const char* COLOR_ACCENT = "#3b82c4";
inline constexpr const char* COLOR_GOLD = "#d4af37";
inline constexpr const char* COLOR_TEXT = "#f2f2f2";
inline constexpr const char* COLOR_TEXT_DIM = "#9a9aa0";
inline constexpr const char* COLOR_TEXT_OFF = "#5c5c64";
inline constexpr const char* COLOR_RULE = "#3a3a42";

// A plain-text label (never rich text, never links) in a colour, in the
// application's face at `pontos` points.
QLabel* rotulo(const QString& texto, int pontos, const char* cor, bool negrito = false, QWidget* pai = nullptr);
QLabel* rotulo(const std::string& texto, int pontos, const char* cor, bool negrito = false, QWidget* pai = nullptr);
// A plain-text label that wraps at `largura` pixels of text (at the width it
// gets, when that is narrower) and is only as wide as its wrapped text; add it
// to a layout with a horizontal alignment.
QLabel* rotulo_quebrado(const std::string& texto, int pontos, const char* cor, bool negrito, int largura,
                        QWidget* pai = nullptr);
// Changes a label's text colour.
void colorir(QLabel* rotulo, const char* cor);

// Paints a frame in one colour with rounded corners (radius 12); the style is
// scoped to the frame by its object name, so the widgets inside keep theirs.
void arredondar(QFrame* quadro, const char* cor);

// A flat button in `fundo`, `foco` under the pointer, text COLOR_TEXT.
void pintar_botao(QPushButton* botao, const char* fundo, const QString& foco);

// Height of an image of `largura` x `altura` drawn `largura_desenho` wide:
// rounded to the nearest whole number (halves to even), at least 1.
int altura_proporcional(int largura, int altura, int largura_desenho);
// The logo (LOGO_FILE through resource_path) scaled to `largura` wide; null
// when the file is missing or unreadable.
QPixmap load_logo_image(int largura = LOGO_WIDTH);
// An image icon (relative path through resource_path) at `tamanho` x `tamanho`;
// null when missing or unreadable.
QPixmap load_icon_image(std::string_view icone, int tamanho = ICON_SIZE);

// Dark palette with the blue accent, for the launcher and its dialogs.
QPalette paleta_escura();

}  // namespace certidoes::menu
