#include "menu/painel_informativos_widget.h"

#include "gui/widgets.h"
#include "menu/estilo_widget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace certidoes::menu {

namespace {

constexpr int LARGURA_TEXTO = WINDOW_WIDTH - 110;  // wrap width of title and message

QLabel* texto_longo(int pontos, const char* cor, bool negrito, int acima, int abaixo, QWidget* pai) {
    QLabel* r = rotulo_quebrado("", pontos, cor, negrito, LARGURA_TEXTO, pai);
    r->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    r->setContentsMargins(16, acima, 16, abaixo);
    return r;
}

}  // namespace

PainelInformativos::PainelInformativos(QWidget* pai) : QFrame(pai), rotacao_(new QTimer(this)) {
    setObjectName("PainelInformativos");
    arredondar(this, COLOR_CARD);
    auto* coluna = gui::caixa<QVBoxLayout>(this);

    QLabel* legenda = rotulo(QStringLiteral("INFORMATIVO"), 11, COLOR_GOLD, true, this);
    legenda->setContentsMargins(16, 12, 16, 2);
    coluna->addWidget(legenda, 0, Qt::AlignLeft);

    titulo_ = texto_longo(15, COLOR_TEXT, true, 0, 0, this);
    mensagem_ = texto_longo(13, COLOR_TEXT_DIM, false, 2, 8, this);
    coluna->addWidget(titulo_, 0, Qt::AlignLeft);
    coluna->addWidget(mensagem_, 0, Qt::AlignLeft);

    pontos_ = rotulo(QString(), 16, COLOR_TEXT_DIM, false, this);
    pontos_->setAlignment(Qt::AlignCenter);
    pontos_->setWordWrap(true);
    pontos_->setContentsMargins(0, 0, 0, 10);
    coluna->addWidget(pontos_);

    rotacao_->setSingleShot(true);
    rotacao_->setInterval(INTERVALO_INFORMATIVOS_MS);
}

void PainelInformativos::mostrar(const std::string& titulo, const std::string& mensagem, const std::string& pontos) {
    titulo_->setText(QString::fromStdString(titulo));
    mensagem_->setText(QString::fromStdString(mensagem));
    pontos_->setText(QString::fromStdString(pontos));
}

}  // namespace certidoes::menu
