#include "menu/card_widget.h"

#include "gui/widgets.h"
#include "menu/estilo_widget.h"

#include <QApplication>
#include <QCursor>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>

namespace certidoes::menu {

namespace {

std::function<QWidget*()>& sob_o_ponteiro() {
    static std::function<QWidget*()> f;
    return f;
}

QWidget* widget_sob_o_ponteiro() {
    if (const auto& f = sob_o_ponteiro()) return f();
    return QApplication::widgetAt(QCursor::pos());
}

constexpr int PONTOS_ICONE = 26;

}  // namespace

ProgramCard::ProgramCard(QWidget* master, Programa programa, std::string categoria, std::function<void()> on_launch)
    : QFrame(master),
      programa_(std::move(programa)),
      categoria_(std::move(categoria)),
      on_launch_(std::move(on_launch)) {
    setObjectName("ProgramCard");
    setCursor(Qt::PointingHandCursor);
    const bool ok = programa_.disponivel;
    const char* cor_titulo = ok ? COLOR_TEXT : COLOR_TEXT_OFF;
    const char* cor_descricao = ok ? COLOR_TEXT_DIM : COLOR_TEXT_OFF;

    auto* grade = gui::caixa<QGridLayout>(this);
    grade->setColumnStretch(1, 1);

    QLabel* icone = nullptr;
    if (is_image_icon(programa_.icone)) {
        if (const QPixmap imagem = load_icon_image(programa_.icone); !imagem.isNull()) {
            icone = new QLabel(this);
            icone->setPixmap(imagem);
        }
    }
    if (!icone) {
        icone = rotulo(is_image_icon(programa_.icone) ? std::string(DEFAULT_ICON) : programa_.icone, PONTOS_ICONE,
                       cor_titulo, false, this);
        icone->setMinimumWidth(40 + 16 + 12);  // a 40-pixel cell plus its padding
    }
    icone->setAlignment(Qt::AlignCenter);
    icone->setContentsMargins(16, 12, 12, 12);
    grade->addWidget(icone, 0, 0, 2, 1);

    QLabel* titulo = rotulo(programa_.nome, 15, cor_titulo, true, this);
    titulo->setWordWrap(true);
    const std::string descricao = ok ? programa_.descricao : "Programa não encontrado nesta pasta";
    if (descricao.empty()) {
        titulo->setContentsMargins(0, 12, 12, 12);
        titulo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        grade->addWidget(titulo, 0, 1, 2, 1);
    } else {
        // The labels fill their cells (wrapping at the card's width) and place the text inside.
        titulo->setContentsMargins(0, 10, 12, 0);
        titulo->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        grade->addWidget(titulo, 0, 1);
        QLabel* texto = rotulo(descricao, 11, cor_descricao, false, this);
        texto->setWordWrap(true);
        texto->setContentsMargins(0, 0, 12, 10);
        texto->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grade->addWidget(texto, 1, 1);
    }
    if (!ok) {
        QLabel* aviso = rotulo(QStringLiteral("⚠"), 18, COLOR_GOLD, false, this);
        aviso->setContentsMargins(0, 0, 16, 0);
        grade->addWidget(aviso, 0, 2, 2, 1, Qt::AlignCenter);
    }

    // The card answers for every element inside it: hover and clicks land on the card itself.
    for (QWidget* filho : findChildren<QWidget*>())
        filho->setAttribute(Qt::WA_TransparentForMouseEvents);

    verificacao_saida_.setSingleShot(true);
    verificacao_saida_.setInterval(40);
    connect(&verificacao_saida_, &QTimer::timeout, this, [this] { verificar_saida(); });
    pintar(cor_base());
}

void ProgramCard::definir_sob_o_ponteiro(std::function<QWidget*()> f) {
    sob_o_ponteiro() = std::move(f);
}

void ProgramCard::set_selected(bool value) {
    selected_ = value;
    pintar(value ? COLOR_CARD_SELECTED : cor_base());
}

const char* ProgramCard::cor_base() const {
    return programa_.disponivel ? COLOR_CARD : COLOR_CARD_OFF;
}

void ProgramCard::pintar(const char* cor) {
    if (cor == cor_) return;
    cor_ = cor;
    arredondar(this, cor);
}

void ProgramCard::enterEvent(QEnterEvent* e) {
    if (programa_.disponivel && !selected_) pintar(COLOR_CARD_HOVER);
    QFrame::enterEvent(e);
}

void ProgramCard::leaveEvent(QEvent* e) {
    verificacao_saida_.start();
    QFrame::leaveEvent(e);
}

void ProgramCard::verificar_saida() {
    QWidget* w = widget_sob_o_ponteiro();
    if (w && (w == this || isAncestorOf(w))) return;
    if (!selected_) pintar(cor_base());
}

void ProgramCard::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QFrame::mousePressEvent(e);
    e->accept();
    // The launch may rebuild the content and delete this card: run a copy, touch nothing after it.
    if (const auto lancar = on_launch_) lancar();
}

void ProgramCard::mouseDoubleClickEvent(QMouseEvent* e) {
    // The first press of a double click already launched the program.
    e->accept();
}

}  // namespace certidoes::menu
