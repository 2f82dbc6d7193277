#include "revisao/visor_paginas_widget.h"

#include "gui/fontes.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace certidoes::revisao {

namespace {

constexpr int MARGEM = 12;
constexpr int ESPACO_TITULO = 6;
constexpr int ENTRE_PAGINAS = 18;
constexpr double ZOOM_MIN = 0.25;
constexpr double ZOOM_MAX = 8.0;
constexpr double PASSO_ZOOM = 1.25;
// Two pages go side by side when each gets at least this much of the view.
constexpr int LARGURA_LADO_A_LADO = 280;

}  // namespace

// The pages drawn at the view's width times the zoom: one under the other, or
// side by side for a record of two pages when the view is wide enough.
class VisorPaginas::Folhas final : public QWidget {
  public:
    explicit Folhas(VisorPaginas* visor) : QWidget(visor), visor_(visor) { setObjectName("folhas"); }

    std::vector<QuadroPagina> quadros_;
    QString nota_;

    struct Disposicao {
        QRect nota;
        std::vector<QRect> titulos, paginas;
        QSize tamanho;
    };

    bool lado_a_lado() const { return quadros_.size() == 2 && util() >= 2 * LARGURA_LADO_A_LADO; }
    int util() const { return std::max(120, visor_->viewport()->width() - 2 * MARGEM); }
    int largura_pagina() const {
        const int colunas = lado_a_lado() ? 2 : 1;
        const int base = (util() - (colunas - 1) * ENTRE_PAGINAS) / colunas;
        return std::max(60, static_cast<int>(std::lround(base * visor_->zoom_)));
    }
    int altura_pagina(const QuadroPagina& q, int largura) const {
        if (!q.imagem.isNull())
            return std::max(1, static_cast<int>(std::lround(static_cast<double>(q.imagem.height()) * largura /
                                                            std::max(1, q.imagem.width()))));
        if (q.largura > 0 && q.altura > 0)
            return static_cast<int>(std::lround(static_cast<double>(q.altura) * largura / q.largura));
        return largura * 4 / 3;
    }

    Disposicao dispor() const {
        Disposicao d;
        const int w = largura_pagina();
        const int colunas = lado_a_lado() ? 2 : 1;
        const int total = colunas * w + (colunas - 1) * ENTRE_PAGINAS;
        const int x0 = std::max(MARGEM, (visor_->viewport()->width() - total) / 2);
        int y = MARGEM;
        if (!nota_.isEmpty()) {
            const QRect r = fontMetrics().boundingRect(QRect(0, 0, total, 100000), Qt::TextWordWrap, nota_);
            d.nota = QRect(x0, y, total, r.height());
            y += r.height() + ENTRE_PAGINAS / 2;
        }
        const int h_titulo = fontMetrics().height();
        int fundo = y;
        for (std::size_t k = 0; k < quadros_.size(); ++k) {
            const int coluna = colunas == 2 ? static_cast<int>(k) : 0;
            const int x = x0 + coluna * (w + ENTRE_PAGINAS);
            const int topo = colunas == 2 ? y : fundo;
            const int h = altura_pagina(quadros_[k], w);
            d.titulos.emplace_back(x, topo, w, h_titulo);
            d.paginas.emplace_back(x, topo + h_titulo + ESPACO_TITULO, w, h);
            fundo = std::max(fundo, topo + h_titulo + ESPACO_TITULO + h + ENTRE_PAGINAS);
        }
        d.tamanho = QSize(std::max(total + 2 * MARGEM, visor_->viewport()->width()),
                          std::max(fundo, visor_->viewport()->height()));
        return d;
    }
    void recalcular() {
        resize(dispor().tamanho);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const Disposicao d = dispor();
        p.setPen(palette().color(QPalette::WindowText));
        if (!nota_.isEmpty()) p.drawText(d.nota, Qt::TextWordWrap, nota_);
        QFont negrito = font();
        negrito.setBold(true);
        for (std::size_t k = 0; k < quadros_.size(); ++k) {
            const QuadroPagina& q = quadros_[k];
            p.setPen(palette().color(QPalette::WindowText));
            p.setFont(negrito);
            p.drawText(d.titulos[k], Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(negrito).elidedText(q.titulo, Qt::ElideRight, d.titulos[k].width()));
            p.setFont(font());
            const QRect& area = d.paginas[k];
            if (!q.imagem.isNull()) {
                p.drawImage(area, q.imagem);
                continue;
            }
            p.fillRect(area, palette().color(QPalette::AlternateBase));
            QPen moldura(palette().color(QPalette::Mid));
            moldura.setStyle(Qt::DashLine);
            moldura.setWidth(2);
            p.setPen(moldura);
            p.drawRect(area.adjusted(1, 1, -1, -1));
            p.setPen(palette().color(QPalette::WindowText));
            const QString texto = q.aviso.isEmpty() ? QStringLiteral("Carregando a página...") : q.aviso;
            p.drawText(area.adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, texto);
        }
    }

  private:
    VisorPaginas* visor_;
};

VisorPaginas::VisorPaginas(QWidget* pai) : QScrollArea(pai), folhas_(new Folhas(this)) {
    setObjectName("visor_paginas");
    setWidget(folhas_);
    setWidgetResizable(false);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    folhas_->setFont(gui::fonte_texto(9));
    viewport()->setCursor(Qt::OpenHandCursor);
}

void VisorPaginas::mostrar(std::vector<QuadroPagina> quadros, const QString& nota) {
    folhas_->quadros_ = std::move(quadros);
    folhas_->nota_ = nota;
    folhas_->recalcular();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void VisorPaginas::definir_imagem(std::size_t indice, const QImage& imagem) {
    if (indice >= folhas_->quadros_.size()) return;
    folhas_->quadros_[indice].imagem = imagem;
    folhas_->quadros_[indice].aviso.clear();
    folhas_->recalcular();
}

void VisorPaginas::definir_aviso(std::size_t indice, const QString& aviso) {
    if (indice >= folhas_->quadros_.size()) return;
    folhas_->quadros_[indice].imagem = QImage();
    folhas_->quadros_[indice].aviso = aviso;
    folhas_->recalcular();
}

const std::vector<QuadroPagina>& VisorPaginas::quadros() const {
    return folhas_->quadros_;
}

QString VisorPaginas::nota() const {
    return folhas_->nota_;
}

void VisorPaginas::definir_zoom(double zoom) {
    const double novo = std::clamp(zoom, ZOOM_MIN, ZOOM_MAX);
    if (std::abs(novo - zoom_) < 1e-9) return;
    // The point at the middle of the view stays there.
    const double fx = (horizontalScrollBar()->value() + viewport()->width() / 2.0) / std::max(1, folhas_->width());
    const double fy = (verticalScrollBar()->value() + viewport()->height() / 2.0) / std::max(1, folhas_->height());
    zoom_ = novo;
    folhas_->recalcular();
    horizontalScrollBar()->setValue(static_cast<int>(fx * folhas_->width() - viewport()->width() / 2.0));
    verticalScrollBar()->setValue(static_cast<int>(fy * folhas_->height() - viewport()->height() / 2.0));
    Q_EMIT largura_mudou();
}

void VisorPaginas::aproximar() {
    definir_zoom(zoom_ * PASSO_ZOOM);
}

void VisorPaginas::afastar() {
    definir_zoom(zoom_ / PASSO_ZOOM);
}

void VisorPaginas::ajustar() {
    definir_zoom(1.0);
}

int VisorPaginas::largura_da_pagina() const {
    return static_cast<int>(std::lround(folhas_->largura_pagina() * devicePixelRatioF()));
}

void VisorPaginas::resizeEvent(QResizeEvent* evento) {
    QScrollArea::resizeEvent(evento);
    folhas_->recalcular();
    Q_EMIT largura_mudou();
}

void VisorPaginas::wheelEvent(QWheelEvent* evento) {
    if (evento->modifiers() & Qt::ControlModifier) {
        if (evento->angleDelta().y() > 0) aproximar();
        if (evento->angleDelta().y() < 0) afastar();
        evento->accept();
        return;
    }
    QScrollArea::wheelEvent(evento);
}

void VisorPaginas::keyPressEvent(QKeyEvent* evento) {
    switch (evento->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal: aproximar(); return;
        case Qt::Key_Minus: afastar(); return;
        case Qt::Key_0: ajustar(); return;
        default: QScrollArea::keyPressEvent(evento);
    }
}

bool VisorPaginas::viewportEvent(QEvent* evento) {
    switch (evento->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(evento);
            if (m->button() != Qt::LeftButton) break;
            arrastando_ = true;
            arraste_ = m->position().toPoint();
            viewport()->setCursor(Qt::ClosedHandCursor);
            setFocus(Qt::MouseFocusReason);
            return true;
        }
        case QEvent::MouseMove: {
            if (!arrastando_) break;
            auto* m = static_cast<QMouseEvent*>(evento);
            const QPoint d = m->position().toPoint() - arraste_;
            arraste_ = m->position().toPoint();
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
            verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
            return true;
        }
        case QEvent::MouseButtonRelease:
            arrastando_ = false;
            viewport()->setCursor(Qt::OpenHandCursor);
            return true;
        default: break;
    }
    return QScrollArea::viewportEvent(evento);
}

}  // namespace certidoes::revisao
