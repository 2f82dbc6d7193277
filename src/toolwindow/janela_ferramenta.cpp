#include "toolwindow/janela_ferramenta.h"

#include "auditoria_termos/janela_erros.h"
#include "base/texto.h"
#include "configuracoes/janela_configuracoes.h"
#include "execucao/fim.h"
#include "extraction/campos.h"
#include "gui/apresentador.h"
#include "gui/fontes.h"
#include "gui/ponte.h"
#include "gui/traducoes.h"
#include "gui/widgets.h"
#include "planilha/planilha.h"
#include "revisao/janela_revisao.h"
#include "revisao/livro_revisao.h"
#include "shell/estado.h"
#include "shell/pastas.h"

#include <fmt/format.h>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>

namespace certidoes::toolwindow {

namespace {

constexpr int LARGURA = 760;
constexpr int ALTURA = 900;
constexpr int LARGURA_MINIMA = 700;
constexpr int ALTURA_MINIMA = 800;
constexpr int MARGEM_LINHA = 20;  // folder row and progress bar
constexpr int MARGEM_GRUPO = 14;  // the groups
constexpr int LARGURA_BARRA = 700;
constexpr int LINHAS_LOG = 12;
constexpr int CAMPOS_POR_COLUNA = 6;

constexpr char CINZA[] = "#555";

// The colours of the groups' titles and of Start.
constexpr char ESTILO[] =
    "QGroupBox#etapa1::title { color: #283593; }"
    "QGroupBox#etapa2::title { color: #1b5e20; }"
    "QGroupBox#grupo_log::title { color: #555; }"
    "QPushButton#iniciar { color: white; background-color: #1565c0;"
    " border: 1px solid #0d47a1; border-radius: 3px; padding: 6px 14px; }"
    "QPushButton#iniciar:hover { background-color: #1976d2; }"
    "QPushButton#iniciar:pressed { background-color: #0d47a1; }"
    "QPushButton#iniciar:disabled { color: #e3e8ef; background-color: #8fa9c9;"
    " border-color: #8fa9c9; }";

// A plain-text label named for the tests and the style sheet.
QLabel* rotulo(const QString& texto, const QFont& fonte, const char* nome, const char* cor = nullptr) {
    QLabel* r = gui::rotulo(texto, fonte, cor);
    r->setObjectName(nome);
    return r;
}

// A text field `caracteres` characters wide; a stretching one takes more when
// its row has room.
QLineEdit* campo_texto(const QFont& fonte, int caracteres, const char* nome, bool estica = false) {
    auto* c = new QLineEdit;
    c->setObjectName(nome);
    c->setFont(fonte);
    QStyleOptionFrame opcao;
    opcao.initFrom(c);
    const int texto = gui::largura_caracteres(c, caracteres) + c->textMargins().left() + c->textMargins().right();
    const QSize hint =
        c->style()->sizeFromContents(QStyle::CT_LineEdit, &opcao, QSize(texto, c->sizeHint().height()), c);
    if (estica)
        c->setMinimumWidth(hint.width());
    else
        c->setFixedWidth(hint.width());
    return c;
}

QPushButton* botao(const QString& texto, const QFont& fonte, const char* nome, int caracteres = 0) {
    QPushButton* b = gui::botao(texto);
    b->setObjectName(nome);
    b->setFont(fonte);
    if (caracteres > 0) b->setMinimumWidth(std::max(b->sizeHint().width(), gui::largura_caracteres(b, caracteres)));
    return b;
}

// A titled frame; the title's font and colour are its own (the widgets inside
// carry explicit fonts), the colour through the window's style sheet.
QGroupBox* grupo(const QString& titulo, const QFont& fonte, const char* nome) {
    auto* g = new QGroupBox(titulo);
    g->setObjectName(nome);
    g->setFont(fonte);
    return g;
}

// A group across the window with the groups' side margins.
QVBoxLayout* com_margens(QGroupBox* g) {
    auto* l = gui::caixa<QVBoxLayout>(nullptr, MARGEM_GRUPO, 0, MARGEM_GRUPO, 0, gui::ESPACO_DO_ESTILO);
    l->addWidget(g);
    return l;
}

// A box layout whose widgets sit in the middle of the row.
QHBoxLayout* linha_centrada(std::initializer_list<QWidget*> widgets, int espaco = 6) {
    auto* l = new QHBoxLayout;
    l->setSpacing(espaco);
    l->addStretch(1);
    for (QWidget* w : widgets)
        l->addWidget(w);
    l->addStretch(1);
    return l;
}

}  // namespace

// What the run thread sends to the window, and whether that thread has ended
// (read by the window's destructor, set by the thread after its last post).
struct JanelaFerramenta::Ponte : gui::Ponte<JanelaFerramenta> {
    using gui::Ponte<JanelaFerramenta>::Ponte;
    std::atomic<bool> terminou{true};
};

JanelaFerramenta::JanelaFerramenta(const shell::PerfilCertidao& perfil, QWidget* pai)
    : QWidget(pai, Qt::Window), perfil_(perfil), ponte_(std::make_shared<Ponte>(this)) {
    setObjectName(NOME_OBJETO_JANELA_FERRAMENTA);
    setWindowTitle(gui::qs(fmt::format("CSV Certidao de {} v1.0", perfil_.NOME_TIPO)));
    montar();
    resize(LARGURA, ALTURA);
    setMinimumSize(LARGURA_MINIMA, ALTURA_MINIMA);
    _set_botoes(false);
    atualizar_contador();
}

JanelaFerramenta::~JanelaFerramenta() {
    ponte_->desligar();
    if (!fio_.joinable()) return;
    if (ponte_->terminou)
        fio_.join();
    else
        fio_.detach();  // it holds nothing of the window; its calls in flight end on their own
}

void JanelaFerramenta::montar() {
    setStyleSheet(QString::fromLatin1(ESTILO));
    auto* coluna = gui::caixa<QVBoxLayout>(this, 0, 10, 0, 10, 6);
    // The titles, with the settings button over their top right corner.
    auto* titulos = gui::caixa<QVBoxLayout>(nullptr, 0, 0, 0, 0, 6);
    montar_titulos(titulos);
    auto* topo = gui::caixa<QGridLayout>(nullptr);
    topo->addLayout(titulos, 0, 0);
    topo->addWidget(montar_configuracoes(), 0, 0, Qt::AlignRight | Qt::AlignTop);
    coluna->addLayout(topo);
    montar_pasta(coluna);
    montar_etapa1(coluna);
    montar_etapa2(coluna);
    montar_botoes(coluna);
    montar_progresso(coluna);
    montar_log(coluna);
}

void JanelaFerramenta::montar_titulos(QVBoxLayout* coluna) {
    const QString nome_tipo = gui::qs(perfil_.NOME_TIPO);
    if (perfil_.MOSTRA_TITULO_PRODUTO) {
        auto* produto = rotulo(QStringLiteral("ORBENTA"), gui::fonte_texto(20, true), "titulo_produto");
        produto->setAlignment(Qt::AlignCenter);
        coluna->addWidget(produto);
    }
    auto* cabecalho = rotulo(QStringLiteral("CSV Certidao de ") + nome_tipo, gui::fonte_texto(15, true), "cabecalho");
    cabecalho->setAlignment(Qt::AlignCenter);
    coluna->addWidget(cabecalho);
    auto* subtitulo = rotulo(QStringLiteral("Etapa 1: JPG/TIF -> TXT   |   Etapa 2: TXT -> CSV (%1)").arg(nome_tipo),
                             gui::fonte_texto(9), "subtitulo", CINZA);
    subtitulo->setAlignment(Qt::AlignCenter);
    coluna->addWidget(subtitulo);
    coluna->addSpacing(4);
}

// "Configurações…", at the folder row's right margin; a save is said in the log pane.
QWidget* JanelaFerramenta::montar_configuracoes() {
    auto* caixa = new QWidget;
    auto* b = botao(QStringLiteral("Configurações…"), gui::fonte_texto(9), "configuracoes", 15);
    gui::caixa<QHBoxLayout>(caixa, 0, 0, MARGEM_LINHA, 0)->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this] {
        if (configuracoes::abrir_configuracoes(this))
            _log(fmt::format("Configurações salvas em {}.", shell::_caminho_env().string()));
    });
    return caixa;
}

// The folder row: the field takes the width the row has (at least 52 characters).
void JanelaFerramenta::montar_pasta(QVBoxLayout* coluna) {
    const QFont arial9 = gui::fonte_texto(9);
    auto* linha_pasta = gui::caixa<QHBoxLayout>(nullptr, MARGEM_LINHA, 0, MARGEM_LINHA, 0, gui::ESPACO_DO_ESTILO);
    linha_pasta->addWidget(rotulo(QStringLiteral("Pasta:"), arial9, "rotulo_pasta"));
    _var_pasta = campo_texto(arial9, 52, "pasta", true);
    linha_pasta->addWidget(_var_pasta, 1);
    auto* procurar = botao(QStringLiteral("Procurar..."), arial9, "procurar");
    linha_pasta->addWidget(procurar);
    // The review of the folder's records, once stage 2 has written a CSV there.
    btn_revisar_ = botao(QStringLiteral("Revisar..."), arial9, "revisar");
    btn_revisar_->setToolTip(QStringLiteral("Abre a revisão da pasta: cada pendência com a página da foto ao lado"));
    linha_pasta->addWidget(btn_revisar_);
    coluna->addLayout(linha_pasta);
    connect(procurar, &QPushButton::clicked, this, [this] { _escolher_pasta(); });
    connect(btn_revisar_, &QPushButton::clicked, this,
            [this] { abrir_revisao(base::aparar(_var_pasta->text().toStdString())); });
    connect(_var_pasta, &QLineEdit::textChanged, this, [this] { _set_botoes(rodando_); });
}

void JanelaFerramenta::abrir_revisao(const std::string& pasta) {
    if (!pasta.empty()) revisao::abrir_janela_revisao(perfil_, pasta, this);
}

// Stage 1: the first sheet's number and the numbered side.
void JanelaFerramenta::montar_etapa1(QVBoxLayout* coluna) {
    const QFont arial8 = gui::fonte_texto(8);
    const QFont arial9 = gui::fonte_texto(9);
    auto* etapa1 =
        grupo(QStringLiteral("  Etapa 1 - Transcricao  (JPG/TIF -> TXT)  "), gui::fonte_texto(9, true), "etapa1");
    auto* dentro1 = new QVBoxLayout(etapa1);
    auto* nomenclatura = grupo(QStringLiteral("  Nomenclatura Arquivistica  "), arial8, "nomenclatura");
    auto* dentro_nom = new QVBoxLayout(nomenclatura);
    _var_folha_dir = campo_texto(arial9, 8, "folha");
    lado_direita_ = new QRadioButton(QStringLiteral("Direita"));
    lado_direita_->setObjectName("direita");
    lado_direita_->setFont(arial9);
    lado_direita_->setChecked(true);
    lado_esquerda_ = new QRadioButton(QStringLiteral("Esquerda"));
    lado_esquerda_->setObjectName("esquerda");
    lado_esquerda_->setFont(arial9);
    auto* lados = new QButtonGroup(this);
    lados->addButton(lado_direita_);
    lados->addButton(lado_esquerda_);
    auto* rotulo_lado = rotulo(QStringLiteral("Lado numerado:"), arial9, "rotulo_lado");
    rotulo_lado->setContentsMargins(14, 0, 0, 0);
    dentro_nom->addLayout(linha_centrada({rotulo(QStringLiteral("No da 1a folha:"), arial9, "rotulo_folha"),
                                          _var_folha_dir, rotulo_lado, lado_direita_, lado_esquerda_}));
    if (perfil_.MOSTRA_DICA_0V) {
        auto* dica = rotulo(QStringLiteral("Inicio de livro: informe 0V — a 1a pagina corresponde a capa em branco."),
                            arial8, "dica_0v", CINZA);
        dica->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        dentro_nom->addWidget(dica);
    }
    dentro1->addWidget(nomenclatura);
    coluna->addLayout(com_margens(etapa1));
}

// Stage 2: the fields to extract, then the book number.
void JanelaFerramenta::montar_etapa2(QVBoxLayout* coluna) {
    auto* etapa2 = grupo(QStringLiteral("  Etapa 2 - Extracao  (TXT -> CSV)  "), gui::fonte_texto(9, true), "etapa2");
    auto* dentro2 = new QVBoxLayout(etapa2);
    dentro2->addWidget(montar_campos());
    dentro2->addWidget(montar_livro());
    coluna->addLayout(com_margens(etapa2));
}

// The field grid (six per column, then the next column) with the saved
// selection, the selection buttons and the counter.
QGroupBox* JanelaFerramenta::montar_campos() {
    const QFont arial8 = gui::fonte_texto(8);
    const QFont arial9 = gui::fonte_texto(9);
    auto* campos = grupo(QStringLiteral("  Campos para Extracao  "), arial8, "campos");
    auto* dentro_campos = new QVBoxLayout(campos);
    auto* grade = new QGridLayout;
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
        connect(caixa, &QCheckBox::clicked, this, [this] { atualizar_contador(); });
        _check_vars.emplace_back(c.ia, caixa);
    }
    grade->setColumnStretch(0, 1);
    grade->setColumnStretch(1, 1);
    dentro_campos->addLayout(grade);
    auto* linha_sel = new QHBoxLayout;
    auto* todos = botao(QStringLiteral("Selecionar Todos"), arial8, "selecionar_todos");
    auto* limpar = botao(QStringLiteral("Limpar Selecao"), arial8, "limpar_selecao");
    contador_ = rotulo(QString(), arial8, "contador", "#1a73e8");
    linha_sel->addWidget(todos);
    linha_sel->addWidget(limpar);
    linha_sel->addStretch(1);
    linha_sel->addWidget(contador_);
    dentro_campos->addLayout(linha_sel);
    connect(todos, &QPushButton::clicked, this, [this] { marcar_todos(true); });
    connect(limpar, &QPushButton::clicked, this, [this] { marcar_todos(false); });
    return campos;
}

// The optional book number, written over the marker and the model.
QGroupBox* JanelaFerramenta::montar_livro() {
    const QFont arial8 = gui::fonte_texto(8);
    auto* livro = grupo(QStringLiteral("  Livro do Lote (opcional)  "), arial8, "livro_lote");
    auto* dentro_livro = new QVBoxLayout(livro);
    auto* explicacao =
        rotulo(QStringLiteral("Se souber o numero do Livro, informe aqui — sobrepoe o marcador e a IA em todas as "
                              "linhas do CSV."),
               arial8, "explicacao_livro", CINZA);
    explicacao->setWordWrap(true);
    explicacao->setAlignment(Qt::AlignCenter);
    dentro_livro->addWidget(explicacao);
    _entry_livro = campo_texto(gui::fonte_texto(10), 10, "livro");
    dentro_livro->addLayout(
        linha_centrada({rotulo(QStringLiteral("No do Livro:"), gui::fonte_texto(9), "rotulo_livro"), _entry_livro}));
    return livro;
}

// Start and Stop. Start is at least 32 characters wide and never narrower
// than its text, which for the longer type names needs more.
void JanelaFerramenta::montar_botoes(QVBoxLayout* coluna) {
    _btn_iniciar = botao(QStringLiteral("Iniciar Transcricao + Extracao (%1)").arg(gui::qs(perfil_.NOME_TIPO)),
                         gui::fonte_texto(11, true), "iniciar", 32);
    _btn_parar = botao(QStringLiteral("Parar"), gui::fonte_texto(11), "parar", 10);
    QPalette vermelho = _btn_parar->palette();
    for (const auto estado : {QPalette::Active, QPalette::Inactive})
        vermelho.setColor(estado, QPalette::ButtonText, QColor("red"));
    _btn_parar->setPalette(vermelho);
    coluna->addSpacing(4);
    coluna->addLayout(linha_centrada({_btn_iniciar, _btn_parar}, 12));
    connect(_btn_iniciar, &QPushButton::clicked, this, [this] { _iniciar(); });
    connect(_btn_parar, &QPushButton::clicked, this, [this] { _parar_execucao(); });
    // Both as tall as Start in its style sheet (known once it is polished).
    _btn_iniciar->ensurePolished();
    _btn_parar->setMinimumHeight(_btn_iniciar->sizeHint().height());
}

// Progress bar, status line, file line.
void JanelaFerramenta::montar_progresso(QVBoxLayout* coluna) {
    _barra = new QProgressBar;
    _barra->setObjectName("barra");
    _barra->setRange(0, 100);
    _barra->setValue(0);
    _barra->setTextVisible(false);
    _barra->setMaximumWidth(LARGURA_BARRA);
    _barra->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* linha_barra = gui::caixa<QHBoxLayout>(nullptr, MARGEM_LINHA, 0, MARGEM_LINHA, 0, gui::ESPACO_DO_ESTILO);
    linha_barra->addWidget(_barra);
    coluna->addLayout(linha_barra);
    _var_status = rotulo(QStringLiteral("Aguardando..."), gui::fonte_texto(10), "status");
    _var_arq = rotulo(QString(), gui::fonte_texto(9), "arquivo", CINZA);
    for (QLabel* l : {_var_status, _var_arq}) {
        l->setAlignment(Qt::AlignCenter);
        // Long texts are cut at the window's edge instead of widening it.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setMinimumHeight(l->sizeHint().height());
        coluna->addWidget(l);
    }
}

// The log pane: all the height that remains.
void JanelaFerramenta::montar_log(QVBoxLayout* coluna) {
    auto* grupo_log = grupo(QStringLiteral("  Log  "), gui::fonte_texto(9), "grupo_log");
    auto* dentro_log = new QVBoxLayout(grupo_log);
    _txt_log = new QPlainTextEdit;
    _txt_log->setObjectName("log");
    _txt_log->setFont(gui::fonte_mono(8));
    _txt_log->setReadOnly(true);
    _txt_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _txt_log->setWordWrapMode(QTextOption::WordWrap);
    _txt_log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette terminal = _txt_log->palette();
    for (const auto estado : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        terminal.setColor(estado, QPalette::Base, QColor("#111"));
        terminal.setColor(estado, QPalette::Text, QColor("#0f0"));  // the caret is drawn in the text colour
    }
    _txt_log->setPalette(terminal);
    // About 12 lines at the initial size; at least half of them, so that
    // everything fits the minimum size.
    const int altura_linhas = _txt_log->fontMetrics().lineSpacing() * LINHAS_LOG +
                              static_cast<int>(2 * _txt_log->document()->documentMargin()) + 2 * _txt_log->frameWidth();
    _txt_log->setMinimumHeight(altura_linhas / 2);
    _txt_log->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    dentro_log->addWidget(_txt_log);
    // Wrapped lines are laid out later, which grows the range after an append:
    // the pane stays at the end until the operator scrolls it.
    QScrollBar* rolagem = _txt_log->verticalScrollBar();
    connect(rolagem, &QScrollBar::rangeChanged, this, [this, rolagem](int, int maximo) {
        if (seguir_fim_) rolagem->setValue(maximo);
    });
    connect(rolagem, &QScrollBar::actionTriggered, this, [this](int) { seguir_fim_ = false; });
    coluna->addLayout(com_margens(grupo_log), 1);
}

std::vector<std::string> JanelaFerramenta::_obter_campos_selecionados() const {
    std::vector<std::string> r;
    for (const auto& [ia, caixa] : _check_vars)
        if (caixa->isChecked()) r.push_back(ia);
    return r;
}

void JanelaFerramenta::atualizar_contador() {
    extraction::SelecaoCampos selecao;
    int marcados = 0;
    for (const auto& [ia, caixa] : _check_vars) {
        selecao[ia] = caixa->isChecked();
        marcados += caixa->isChecked() ? 1 : 0;
    }
    contador_->setText(gui::qs(fmt::format("{} de {} campos", marcados, _check_vars.size())));
    avisar_selecao(extraction::salvar_config_campos(perfil_, selecao));
}

// Every change saves the selection: a failure is said once (log pane and
// status line) until a save succeeds or the failure changes.
void JanelaFerramenta::avisar_selecao(const std::optional<shell::FalhaAoSalvar>& falha) {
    if (!falha) {
        aviso_selecao_.clear();
        return;
    }
    if (falha->mensagem == aviso_selecao_) return;
    aviso_selecao_ = falha->mensagem;
    _log(fmt::format("[AVISO] {} ({})", falha->mensagem, falha->detalhe));
    _var_status->setText(QStringLiteral("A seleção de campos não foi salva; veja o aviso no log."));
}

void JanelaFerramenta::marcar_todos(bool marcado) {
    for (const auto& par : _check_vars)
        par.second->setChecked(marcado);
    atualizar_contador();
}

void JanelaFerramenta::_log(const std::string& mensagem) {
    if (!_txt_log) return;
    try {
        QTextCursor fim(_txt_log->document());
        fim.movePosition(QTextCursor::End);
        fim.insertText(gui::qs(mensagem) + QLatin1Char('\n'));
        seguir_fim_ = true;
        _txt_log->verticalScrollBar()->setValue(_txt_log->verticalScrollBar()->maximum());
    } catch (...) {
        // The log pane never stops the window.
    }
}

void JanelaFerramenta::_cb_trans(int pct, const std::string& mensagem) {
    try {
        const int p = std::clamp(pct, 0, 100);
        _barra->setValue(p);
        _var_status->setText(gui::qs(fmt::format("[Etapa 1 — Transcricao]  {}%", p)));
        if (mensagem.empty()) return;
        _var_arq->setText(gui::qs(base::prefixo(mensagem, MAX_CHARS_LINHA_ARQUIVO)));
        _log("[T1] " + mensagem);
    } catch (...) {
        // A progress update never stops a run.
    }
}

void JanelaFerramenta::_cb_extr(int pct, int ok, int erro, const std::string& arquivo) {
    try {
        _barra->setValue(std::clamp(pct, 0, 100));
        _var_status->setText(gui::qs(fmt::format("[Etapa 2 — Extracao]  OK:{}  Erro:{}", ok, erro)));
        if (!arquivo.empty()) _var_arq->setText(gui::qs(base::prefixo(arquivo, MAX_CHARS_LINHA_ARQUIVO)));
    } catch (...) {
        // A progress update never stops a run.
    }
}

void JanelaFerramenta::progresso_etapa1(int pct, const std::string& mensagem, base::Contagem contagem) {
    _cb_trans(pct, mensagem);
    acrescentar_estimativa(contagem);
}

void JanelaFerramenta::progresso_etapa2(int pct, int ok, int erro, const std::string& arquivo,
                                        base::Contagem contagem) {
    _cb_extr(pct, ok, erro, arquivo);
    acrescentar_estimativa(contagem);
}

void JanelaFerramenta::acrescentar_estimativa(base::Contagem contagem) {
    if (const auto e = execucao::estimar(contagem, cronometro_.segundos()))
        _var_status->setText(_var_status->text() + gui::qs(" · " + execucao::texto_faltam(*e)));
}

void JanelaFerramenta::_escolher_pasta() {
    // The folder in the field, else the last book folder used.
    std::string inicial = base::aparar(_var_pasta->text().toStdString());
    if (inicial.empty()) inicial = shell::ultima_pasta_livro().value_or("");
    if (const auto escolhida = gui::apresentador().escolher_pasta(TITULO_ESCOLHA_PASTA, inicial, this)) {
        _var_pasta->setText(gui::qs(*escolhida));
        shell::lembrar_pasta_livro(*escolhida);
    }
}

void JanelaFerramenta::_set_botoes(bool rodando) {
    _btn_iniciar->setEnabled(!rodando);
    _btn_parar->setEnabled(rodando);
    const std::string pasta = base::aparar(_var_pasta->text().toStdString());
    btn_revisar_->setEnabled(!rodando && !pasta.empty() && revisao::csv_mais_recente(perfil_, pasta).has_value());
}

std::pair<std::string, std::string> JanelaFerramenta::valores_etapa1() const {
    return {_var_folha_dir->text().toStdString(), lado_esquerda_->isChecked() ? "esquerda" : "direita"};
}

void JanelaFerramenta::iniciar_etapa2(const std::string& status) {
    _var_status->setText(gui::qs(status));
    _barra->setValue(0);
    cronometro_.reiniciar();
}

execucao::Retornos JanelaFerramenta::retornos() {
    // Each member runs on the run thread (or a pool worker) and only posts.
    const std::shared_ptr<Ponte> ponte = ponte_;
    execucao::Retornos r;
    r.log = [ponte](const std::string& linha) { ponte->postar([linha](JanelaFerramenta& j) { j._log(linha); }); };
    r.progresso = [ponte](int pct, const std::string& m, base::Contagem c) {
        ponte->postar([pct, m, c](JanelaFerramenta& j) { j.progresso_etapa1(pct, m, c); });
    };
    r.progresso_extracao = [ponte](int pct, int ok, int erro, const std::string& arquivo, base::Contagem c) {
        ponte->postar([=](JanelaFerramenta& j) { j.progresso_etapa2(pct, ok, erro, arquivo, c); });
    };
    r.etapa2 = [ponte](const std::string& status) {
        ponte->postar([status](JanelaFerramenta& j) { j.iniciar_etapa2(status); });
    };
    r.etapa1 = [ponte] {
        return ponte->perguntar<std::pair<std::string, std::string>>(
            [](JanelaFerramenta& j) { return j.valores_etapa1(); });
    };
    r.livro = [ponte] {
        return ponte->perguntar<std::string>([](JanelaFerramenta& j) { return j._entry_livro->text().toStdString(); });
    };
    return r;
}

void JanelaFerramenta::_iniciar() {
    if (rodando_) return;
    const std::string pasta = base::aparar(_var_pasta->text().toStdString());
    const execucao::PedidoInicio pedido{pasta, _obter_campos_selecionados(), _var_folha_dir->text().toStdString()};
    if (fio_.joinable()) fio_.join();  // the last run has applied its ending: its thread is at its end
    // The last run's client hands on what outlives a run (a refused thinking level, the last failure).
    execucao::Inicio inicio = execucao::iniciar_execucao(pedido, servicos_.cliente.get());
    if (const auto& recusa = inicio.recusa) {
        if (!recusa->linha_painel.empty()) _log(recusa->linha_painel);
        gui::apresentador().mostrar(recusa->tipo, recusa->titulo, recusa->texto, this);
        return;
    }
    if (const auto pergunta = execucao::pergunta_folha(pedido.folha)) {
        if (!gui::apresentador().perguntar(TITULO_FOLHA, *pergunta, this)) {
            _var_folha_dir->setFocus(Qt::OtherFocusReason);
            _var_folha_dir->selectAll();
            return;
        }
    }
    servicos_.cliente = std::move(inicio.cliente);
    parar_ = std::move(inicio.parar);
    shell::lembrar_pasta_livro(pasta);
    const bool retomar = perguntar_retomada(pasta);
    rodando_ = true;
    _log(execucao::linha_de_inicio());
    _barra->setValue(0);
    _var_status->setText(QStringLiteral("Iniciando Etapa 1 — Transcricao..."));
    _var_arq->clear();
    _set_botoes(true);
    cronometro_.reiniciar();

    ponte_->terminou = false;
    fio_ = std::thread([ponte = ponte_, &perfil = perfil_, pasta, campos = pedido.campos, servicos = servicos_,
                        parar = parar_, r = retornos(), retomar] {
        // A wait on a rate limit, or the kind of quota that stopped the run: the
        // log pane and, while the workers wait, the status line.
        const auto avisos = servicos.cliente->ouvir_avisos([ponte](const std::string& linha) {
            ponte->postar([linha](JanelaFerramenta& j) {
                j._log(linha);
                j._var_status->setText(gui::qs(linha));
            });
        });
        execucao::Final fim;
        try {
            fim = execucao::_rodar_tudo(
                perfil, pasta, campos, r, [parar] { return parar->load(); }, execucao::Etapas::todas, servicos,
                retomar);
        } catch (const std::exception& e) {
            fim = {};
            fim.tipo = execucao::Final::Tipo::falha;
            fim.causa = execucao::Causa::generica;
            fim.mensagem = e.what();
        }
        ponte->postar([fim](JanelaFerramenta& j) { j.aplicar_final(fim); });
        ponte->terminou = true;
    });
}

bool JanelaFerramenta::perguntar_retomada(const std::string& pasta) {
    const auto pergunta = execucao::pergunta_retomada(execucao::reaproveitavel(perfil_, pasta));
    return pergunta && gui::apresentador().perguntar("Reaproveitar execucao anterior", *pergunta, this);
}

void JanelaFerramenta::_parar_execucao() {
    if (parar_) parar_->store(true);
    _var_status->setText(QStringLiteral("Parando..."));
    _btn_parar->setEnabled(false);
    _log(std::string(execucao::LINHA_PEDIDO_PARADA));
}

void JanelaFerramenta::limpar_rodando() {
    rodando_ = false;
    _set_botoes(false);
}

void JanelaFerramenta::aplicar_final(const execucao::Final& fim) {
    const execucao::ApresentacaoFim a = execucao::apresentar_fim(fim);
    limpar_rodando();
    if (a.barra) _barra->setValue(*a.barra);
    if (a.limpar_arquivo) _var_arq->clear();
    _var_status->setText(gui::qs(a.status));
    for (const std::string& linha : a.linhas_painel)
        _log(linha);
    const gui::AcaoFim acao = gui::apresentador().mostrar_fim(
        {a.tipo, a.titulo, a.texto, a.detalhes, !a.abrir_pasta.empty(), !a.abrir_csv.empty()}, this);
    if (a.auditar) {
        const auto resultado = auditoria_termos::auditar_e_exibir(
            fim.csv_path, std::nullopt, perfil_.COLUNA_TERMO, this, fim.nao_processadas,
            servicos_.cliente ? servicos_.cliente->segredos() : base::Segredos(),
            [this, pasta = std::filesystem::path(fim.csv_path).parent_path().string()](QWidget*) {
                abrir_revisao(pasta);
            });
        for (const std::string& linha : planilha::planilha_do_fim(perfil_, fim.csv_path, fim.erros, resultado))
            _log(linha);
        for (const std::string& linha : execucao::linhas_auditoria(resultado))
            _log(linha);
    }
    // After the audit: the spreadsheet it writes is what "Abrir CSV" opens.
    if (acao == gui::AcaoFim::abrir_pasta) gui::apresentador().abrir(a.abrir_pasta);
    if (acao == gui::AcaoFim::abrir_csv) gui::apresentador().abrir(planilha::arquivo_para_abrir(a.abrir_csv).string());
}

void JanelaFerramenta::_fim_ok(const execucao::Final& fim) {
    execucao::Final f = fim;
    f.tipo = execucao::Final::Tipo::normal;
    aplicar_final(f);
}

void JanelaFerramenta::_fim_parado(const execucao::Final& fim) {
    execucao::Final f = fim;
    f.tipo = execucao::Final::Tipo::parado;
    aplicar_final(f);
}

void JanelaFerramenta::_fim_com_erro(const std::string& mensagem) {
    execucao::Final f;
    f.tipo = execucao::Final::Tipo::falha;
    f.causa = execucao::Causa::generica;
    f.mensagem = mensagem;
    aplicar_final(f);
}

bool JanelaFerramenta::execucao_em_andamento() const {
    return fio_.joinable() && !ponte_->terminou;
}

void JanelaFerramenta::definir_servicos_etapa1(transcription::ServicosEtapa1 servicos) {
    servicos_.etapa1 = std::move(servicos);
}

void JanelaFerramenta::definir_servicos_etapa2(extraction::ServicosEtapa2 servicos) {
    servicos_.etapa2 = std::move(servicos);
}

void JanelaFerramenta::closeEvent(QCloseEvent* evento) {
    if (rodando_) {
        if (!gui::apresentador().perguntar(TITULO_FECHAR, TEXTO_FECHAR, this)) {
            evento->ignore();  // the run goes on
            return;
        }
        if (parar_) parar_->store(true);  // nothing new is started while the process ends
    }
    evento->accept();
    Q_EMIT fechada();
}

void iniciar_interface(const shell::PerfilCertidao& perfil) {
    const std::unique_ptr<QApplication> propria = gui::aplicacao_da_janela();
    JanelaFerramenta janela(perfil);
    janela.show();
    gui::esperar_sinal(&janela, &JanelaFerramenta::fechada);
    // A run in flight is abandoned: waiting would hold the closed tool up for
    // as long as its calls take, and tearing the process down normally would
    // destroy what its thread still uses (the diagnostic log, the pools).
    if (janela.execucao_em_andamento()) execucao::encerrar_processo_agora(0);
}

}  // namespace certidoes::toolwindow
