#include "menu/janela_erro.h"

#include "gui/apresentador.h"
#include "gui/fontes.h"
#include "gui/widgets.h"
#include "menu/estilo_widget.h"

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace certidoes::menu {

namespace {

// Python-style floor division by two, so a master narrower than the dialog still centres it.
int metade(int d) {
    return static_cast<int>(std::floor(d / 2.0));
}

}  // namespace

DialogoErro::DialogoErro(QWidget* master, const std::string& titulo, const std::string& mensagem) : QDialog(master) {
    setWindowTitle(QString::fromStdString(titulo));
    setWindowModality(Qt::ApplicationModal);
    setPalette(paleta_escura());
    setAutoFillBackground(true);

    auto* coluna = gui::caixa<QVBoxLayout>(this, 0, 24, 0, 8);

    QLabel* sinal = rotulo(QStringLiteral("⚠"), 42, COLOR_GOLD, false, this);
    sinal->setContentsMargins(0, 0, 0, 4);
    coluna->addWidget(sinal, 0, Qt::AlignHCenter);

    QLabel* cabecalho = rotulo(titulo, 16, COLOR_TEXT, true, this);
    cabecalho->setContentsMargins(0, 0, 0, 8);
    coluna->addWidget(cabecalho, 0, Qt::AlignHCenter);

    QLabel* texto = rotulo_quebrado(mensagem, 13, COLOR_TEXT_DIM, false, 360, this);
    texto->setAlignment(Qt::AlignCenter);
    texto->setContentsMargins(0, 0, 0, 16);
    coluna->addWidget(texto, 0, Qt::AlignHCenter);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setFixedSize(120, 28);
    ok->setFont(gui::fonte(13));
    ok->setCursor(Qt::PointingHandCursor);
    ok->setDefault(true);
    pintar_botao(ok, COLOR_ACCENT, QColor(COLOR_ACCENT).darker(120).name());
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    coluna->addWidget(ok, 0, Qt::AlignHCenter);
    coluna->addStretch(1);
    ok->setFocus();

    // The fixed size holds the usual messages; a long one makes the dialog taller rather than clipped.
    const int altura = std::max(DIALOGO_ALTURA, coluna->totalHeightForWidth(DIALOGO_LARGURA));
    setFixedSize(DIALOGO_LARGURA, altura);
    if (master) {
        const QRect m = master->geometry();
        move(m.x() + metade(m.width() - DIALOGO_LARGURA), m.y() + metade(m.height() - altura));
    }
}

void show_error_dialog(QWidget* master, const std::string& titulo, const std::string& mensagem) {
    DialogoErro dialogo(master, titulo, mensagem);
    gui::apresentador().exibir(dialogo, gui::TipoDialogo::erro, titulo, mensagem);
}

}  // namespace certidoes::menu
