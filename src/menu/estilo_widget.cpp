#include "menu/estilo_widget.h"

#include "gui/fontes.h"
#include "gui/widgets.h"
#include "shell/pastas.h"

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace certidoes::menu {

namespace {

// The launcher's labels are not selectable and take their colour from the
// style sheet, over the dark palette.
QLabel* no_estilo(QLabel* r, const char* cor) {
    r->setTextInteractionFlags(Qt::NoTextInteraction);
    colorir(r, cor);
    return r;
}

}  // namespace

QLabel* rotulo(const QString& texto, int pontos, const char* cor, bool negrito, QWidget* pai) {
    return no_estilo(gui::texto_simples(new QLabel(pai), texto, gui::fonte(pontos, negrito)), cor);
}

QLabel* rotulo_quebrado(const std::string& texto, int pontos, const char* cor, bool negrito, int largura,
                        QWidget* pai) {
    return no_estilo(gui::rotulo_quebrado(gui::qs(texto), gui::fonte(pontos, negrito), largura, pai), cor);
}

QLabel* rotulo(const std::string& texto, int pontos, const char* cor, bool negrito, QWidget* pai) {
    return rotulo(gui::qs(texto), pontos, cor, negrito, pai);
}

void colorir(QLabel* rotulo, const char* cor) {
    rotulo->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(cor));
}

namespace {

QImage ler_imagem(const std::filesystem::path& relativo) {
    const std::filesystem::path caminho = shell::resource_path(relativo);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(caminho, ec)) return {};
    return QImage(QString::fromStdString(caminho.string()));
}

}  // namespace

int altura_proporcional(int largura, int altura, int largura_desenho) {
    if (largura <= 0) return 1;
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    const double h = std::nearbyint(static_cast<double>(altura) * largura_desenho / largura);
    return std::max(1, static_cast<int>(h));
}

QPixmap load_logo_image(int largura) {
    const QImage img = ler_imagem(LOGO_FILE);
    if (img.isNull()) return {};
    const int altura = altura_proporcional(img.width(), img.height(), largura);
    return QPixmap::fromImage(img.scaled(largura, altura, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

QPixmap load_icon_image(std::string_view icone, int tamanho) {
    const QImage img = ler_imagem(std::filesystem::path(icone));
    if (img.isNull()) return {};
    return QPixmap::fromImage(img.scaled(tamanho, tamanho, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void arredondar(QFrame* quadro, const char* cor) {
    quadro->setStyleSheet(
        QStringLiteral("QFrame#%1 { background-color: %2; border-radius: 12px; }").arg(quadro->objectName(), cor));
}

void pintar_botao(QPushButton* botao, const char* fundo, const QString& foco) {
    botao->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px; }"
                       " QPushButton:hover { background-color: %3; }")
            .arg(fundo, COLOR_TEXT, foco));
}

QPalette paleta_escura() {
    const QColor fundo(COLOR_BG), cartao(COLOR_CARD), texto(COLOR_TEXT), apagado(COLOR_TEXT_OFF), realce(COLOR_ACCENT);
    QPalette p;
    p.setColor(QPalette::Window, fundo);
    p.setColor(QPalette::WindowText, texto);
    p.setColor(QPalette::Base, cartao);
    p.setColor(QPalette::AlternateBase, QColor(COLOR_CARD_HOVER));
    p.setColor(QPalette::ToolTipBase, cartao);
    p.setColor(QPalette::ToolTipText, texto);
    p.setColor(QPalette::PlaceholderText, QColor(COLOR_TEXT_DIM));
    p.setColor(QPalette::Text, texto);
    p.setColor(QPalette::Button, cartao);
    p.setColor(QPalette::ButtonText, texto);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(COLOR_CARD_HOVER));
    p.setColor(QPalette::Midlight, QColor(COLOR_RULE));
    p.setColor(QPalette::Mid, QColor(COLOR_RULE));
    p.setColor(QPalette::Dark, QColor(COLOR_CARD_OFF));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, realce);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, realce);
    p.setColor(QPalette::LinkVisited, realce);
    for (const auto papel : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, papel, apagado);
    return p;
}

}  // namespace certidoes::menu
