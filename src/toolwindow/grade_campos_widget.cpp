#include "toolwindow/grade_campos_widget.h"

#include "extraction/campos.h"
#include "gui/fontes.h"
#include "gui/widgets.h"

#include <fmt/format.h>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace certidoes::toolwindow {

namespace {

constexpr int CAMPOS_POR_COLUNA = 6;

}  // namespace

GradeCampos::GradeCampos(const shell::PerfilCertidao& perfil, QWidget* pai)
    : QGroupBox(QStringLiteral("  Campos para Extracao  "), pai), perfil_(perfil) {
    setObjectName("campos");
    const QFont arial8 = gui::fonte_texto(8);
    const QFont arial9 = gui::fonte_texto(9);
    setFont(arial8);
    auto* dentro = new QVBoxLayout(this);
    // The boxes scroll when the window is too short to show them all (a small
    // screen), instead of being drawn over each other.
    auto* rolagem = gui::nomeado(new QScrollArea(this), "rolagem_campos");
    rolagem->setFrameShape(QFrame::NoFrame);
    rolagem->setWidgetResizable(true);
    rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* caixas = new QWidget;
    auto* grade = gui::caixa<QGridLayout>(caixas);
    grade->setHorizontalSpacing(24);
    grade->setVerticalSpacing(2);
    const std::vector<std::string> salvos = extraction::campos_selecionados(perfil_);
    for (std::size_t i = 0; i < perfil_.CAMPOS_EXTRACAO.size(); ++i) {
        const shell::CampoExtracao& c = perfil_.CAMPOS_EXTRACAO[i];
        auto* caixa = new QCheckBox(gui::qs(c.rotulo));
        caixa->setObjectName(gui::qs("campo_" + c.ia));
        caixa->setFont(arial9);
        caixa->setChecked(std::find(salvos.begin(), salvos.end(), c.ia) != salvos.end());
        const int n = static_cast<int>(i);
        const bool primeira = n < CAMPOS_POR_COLUNA;
        grade->addWidget(caixa, primeira ? n : n - CAMPOS_POR_COLUNA, primeira ? 0 : 1, Qt::AlignLeft);
        connect(caixa, &QCheckBox::clicked, this, [this] { atualizar(); });
        _check_vars.emplace_back(c.ia, caixa);
    }
    grade->setColumnStretch(0, 1);
    grade->setColumnStretch(1, 1);
    rolagem->setWidget(caixas);
    // Drawn on the group's own background, as the boxes were before they scrolled.
    caixas->setAutoFillBackground(false);
    rolagem->viewport()->setAutoFillBackground(false);
    // The whole grid where there is room; one row at the least, so that the
    // window fits a 1024 × 768 screen under a desktop's bars.
    rolagem->setMinimumHeight(_check_vars.front().second->sizeHint().height() + grade->verticalSpacing());
    rolagem->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    dentro->addWidget(rolagem);
    auto* linha = new QHBoxLayout;
    auto* todos = gui::nomeado(gui::botao(QStringLiteral("Selecionar Todos"), arial8), "selecionar_todos");
    auto* limpar = gui::nomeado(gui::botao(QStringLiteral("Limpar Selecao"), arial8), "limpar_selecao");
    contador_ = gui::nomeado(gui::rotulo(QString(), arial8, "#1a73e8"), "contador");
    linha->addWidget(todos);
    linha->addWidget(limpar);
    linha->addStretch(1);
    linha->addWidget(contador_);
    dentro->addLayout(linha);
    connect(todos, &QPushButton::clicked, this, [this] { marcar_todos(true); });
    connect(limpar, &QPushButton::clicked, this, [this] { marcar_todos(false); });
}

std::vector<std::string> GradeCampos::selecionados() const {
    std::vector<std::string> r;
    for (const auto& [ia, caixa] : _check_vars)
        if (caixa->isChecked()) r.push_back(ia);
    return r;
}

void GradeCampos::marcar_todos(bool marcado) {
    for (const auto& par : _check_vars)
        par.second->setChecked(marcado);
    atualizar();
}

void GradeCampos::atualizar() {
    extraction::SelecaoCampos selecao;
    int marcados = 0;
    for (const auto& [ia, caixa] : _check_vars) {
        selecao[ia] = caixa->isChecked();
        marcados += caixa->isChecked() ? 1 : 0;
    }
    contador_->setText(gui::qs(fmt::format("{} de {} campos", marcados, _check_vars.size())));
    const auto falha = extraction::salvar_config_campos(perfil_, selecao);
    if (!falha) {
        aviso_selecao_.clear();
        return;
    }
    if (falha->mensagem == aviso_selecao_) return;
    aviso_selecao_ = falha->mensagem;
    Q_EMIT falha_ao_salvar(falha->mensagem, falha->detalhe);
}

}  // namespace certidoes::toolwindow
