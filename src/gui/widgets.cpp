#include "gui/widgets.h"

#include <QColor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace certidoes::gui {

namespace {

// A layout sizes a word-wrapped label by its height at the width of the cell, which
// is wider than the label once the wrap width caps it: the height is taken at the
// capped width instead, so no line is cut off.
class RotuloQuebrado final : public QLabel {
  public:
    RotuloQuebrado(int largura, QWidget* pai) : QLabel(pai), largura_(largura) { setWordWrap(true); }

    int heightForWidth(int w) const override { return QLabel::heightForWidth(std::min(w, largura_ + margens())); }
    QSize sizeHint() const override {
        const QRect texto =
            fontMetrics().boundingRect(QRect(0, 0, largura_, 100000), Qt::TextWordWrap | alignment(), text());
        const int w = std::min(texto.width(), largura_) + margens();
        return {w, heightForWidth(w)};
    }

  private:
    int margens() const { return contentsMargins().left() + contentsMargins().right(); }
    int largura_;
};

}  // namespace

QString qs(std::string_view texto) {
    return QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()));
}

int largura_caracteres(const QWidget* w, int n) {
    return w->fontMetrics().horizontalAdvance(QString(n, QLatin1Char('0')));
}

QLabel* texto_simples(QLabel* r, const QString& texto, const QFont& fonte) {
    r->setTextFormat(Qt::PlainText);
    r->setText(texto);
    r->setFont(fonte);
    return r;
}

QLabel* rotulo(const QString& texto, const QFont& fonte, const char* cor, QWidget* pai) {
    QLabel* r = texto_simples(new QLabel(pai), texto, fonte);
    if (cor) colorir_texto(r, cor);
    return r;
}

QLabel* texto_quebrado(const QFont& fonte, const char* cor, QWidget* pai) {
    QLabel* r = rotulo(QString(), fonte, cor, pai);
    r->setWordWrap(true);
    return r;
}

QLabel* rotulo_quebrado(const QString& texto, const QFont& fonte, int largura, QWidget* pai) {
    return texto_simples(new RotuloQuebrado(largura, pai), texto, fonte);
}

void colorir_texto(QWidget* w, const char* cor) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, QColor(cor));
    w->setPalette(p);
}

QPushButton* botao(const QString& texto, QWidget* pai) {
    auto* b = new QPushButton(texto, pai);
    b->setAutoDefault(false);
    return b;
}

QPushButton* botao(const QString& texto, const QFont& fonte, int caracteres, QWidget* pai) {
    QPushButton* b = botao(texto, pai);
    b->setFont(fonte);
    if (caracteres > 0) b->setMinimumWidth(std::max(b->sizeHint().width(), largura_caracteres(b, caracteres)));
    return b;
}

QLineEdit* campo_texto(const QFont& fonte, int caracteres, bool estica, QWidget* pai) {
    auto* c = new QLineEdit(pai);
    c->setFont(fonte);
    QStyleOptionFrame opcao;
    opcao.initFrom(c);
    const int texto = largura_caracteres(c, caracteres) + c->textMargins().left() + c->textMargins().right();
    const QSize hint =
        c->style()->sizeFromContents(QStyle::CT_LineEdit, &opcao, QSize(texto, c->sizeHint().height()), c);
    if (estica)
        c->setMinimumWidth(hint.width());
    else
        c->setFixedWidth(hint.width());
    return c;
}

QGroupBox* grupo(const QString& titulo, const QFont& fonte, QWidget* pai) {
    auto* g = new QGroupBox(titulo, pai);
    g->setFont(fonte);
    return g;
}

QHBoxLayout* linha_centrada(std::initializer_list<QWidget*> widgets, int espaco) {
    auto* l = new QHBoxLayout;
    l->setSpacing(espaco);
    l->addStretch(1);
    for (QWidget* w : widgets)
        l->addWidget(w);
    l->addStretch(1);
    return l;
}

void dimensionar_para_a_tela(QWidget& janela, QSize tamanho, QSize minimo, const QRect& disponivel) {
    // Without a screen (none known yet) the window takes its own sizes.
    const QSize cabe =
        disponivel.isValid() ? disponivel.size() - QSize(MOLDURA_LARGURA, MOLDURA_ALTURA) : tamanho.expandedTo(minimo);
    janela.setMinimumSize(minimo.boundedTo(cabe));
    janela.resize(tamanho.boundedTo(cabe).expandedTo(janela.minimumSize()));
}

QRect area_livre(const QWidget& janela) {
    const QScreen* tela = janela.screen();
    return tela ? tela->availableGeometry() : QRect();
}

}  // namespace certidoes::gui
