#include "revisao/janela_revisao.h"

#include "base/texto.h"
#include "gui/apresentador.h"
#include "gui/fontes.h"
#include "gui/ponte.h"
#include "gui/traducoes.h"
#include "gui/widgets.h"
#include "revisao/carregador_paginas.h"
#include "revisao/janela_revisao_pagina.h"
#include "revisao/janela_revisao_texto.h"
#include "transcription/paginas.h"

#include <fmt/format.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace certidoes::revisao {

namespace {

using execucao::TipoDialogo;
using gui::qs;

constexpr int MARGEM = 10;
constexpr int COLUNA_CHAVE = Qt::UserRole;
constexpr int COLUNA_BUSCA = Qt::UserRole + 1;
// Page widths asked of the decoder go up in steps, so that a small change of
// the view's width reuses the page already decoded.
constexpr int PASSO_LARGURA = 128;

std::string pasta_de(const ItemRevisao& i) {
    return std::string(i.em_arquivos_n ? base::T_PASTA_SAIDA_N : base::T_PASTA_SAIDA) + "/";
}

// How an item is named in the list: its record number, else its file; where it lies.
QString rotulo_do_item(const ItemRevisao& i) {
    if (i.arquivo.empty()) return QStringLiteral("%1 (ausente)").arg(qs(i.numero_ausente));
    const QString nome = i.termo.empty() ? qs(i.caminho.stem().string()) : qs(i.termo);
    return i.em_arquivos_n ? QStringLiteral("%1 (arquivos_N)").arg(nome) : nome;
}

// Whether a CSV column holds a field of the record (not Arquivo or a control column).
bool campo_de_dados(const shell::PerfilCertidao& perfil, const std::string& coluna) {
    if (coluna == perfil.COLUNA_LIVRO) return true;
    return std::any_of(perfil.CAMPOS_EXTRACAO.begin(), perfil.CAMPOS_EXTRACAO.end(),
                       [&](const shell::CampoExtracao& c) { return c.coluna == coluna; });
}

std::string texto_de_busca(const ItemRevisao& i) {
    std::string t = i.chave + " " + i.termo + " " + i.folha + " " + i.numero_ausente;
    for (const Constatacao& c : i.constatacoes)
        t += " " + c.texto;
    return base::sem_acentos(base::minusculas(t));
}

QImage para_qimage(const transcription::ImagemRgb& i) {
    return QImage(reinterpret_cast<const uchar*>(i.pixels.data()), i.largura, i.altura, 3 * i.largura,
                  QImage::Format_RGB888)
        .copy();
}

// How a page is captioned: its sheet and side, and the photo(s) it was cut from.
QString titulo_da_pagina(const PaginaDaCertidao& p, const std::string& papel) {
    return qs(papel.empty() ? descrever_pagina(p) : papel + ": " + descrever_pagina(p));
}

QColor cor_do_estado(Estado e, bool escuro) {
    switch (e) {
        case Estado::conferida: return QColor(escuro ? "#81c995" : "#1e7b34");
        case Estado::alterada: return QColor(escuro ? "#fdd663" : "#a05a00");
        case Estado::pendente: break;
    }
    return {};
}

// The state column: a record with nothing pending and no mark is shown faint.
void pintar_estado(QTreeWidgetItem* l, const ItemRevisao& i, Estado e, bool escuro) {
    l->setText(2, qs(std::string(nome_do_estado(e))));
    const QPalette p = l->treeWidget() ? l->treeWidget()->palette() : QPalette();
    l->setForeground(2, e != Estado::pendente ? cor_do_estado(e, escuro)
                        : i.pendente()        ? p.color(QPalette::Text)
                                              : p.color(QPalette::PlaceholderText));
}

}  // namespace

struct JanelaRevisao::Ponte : gui::Ponte<JanelaRevisao> {
    using gui::Ponte<JanelaRevisao>::Ponte;
};

// What is open on the right and shown in the centre.
struct JanelaRevisao::Selecao {
    std::string chave;
    bool tem_arquivo = false;
    VersaoAberta aberta;
    bool abriu = false;           // the file could be read
    bool confirmou_utf8 = false;  // the clerk agreed that invalid bytes become U+FFFD
    unsigned geracao = 0;
    struct Pagina {
        PaginaDaCertidao pagina;
        std::string papel;  // for a missing number: which neighbour it belongs to
        int largura = 0;    // the page as stage 1 sent it
        int altura = 0;
        std::optional<PedidoImagem> pedido;  // none: a placeholder
        bool resolvida = false;
    };
    std::vector<Pagina> paginas;
    bool exibida = false;
};

JanelaRevisao::JanelaRevisao(const shell::PerfilCertidao& perfil, const std::string& pasta, QWidget* pai)
    : QWidget(pai, Qt::Window),
      perfil_(perfil),
      pasta_(pasta),
      livro_(carregar_livro(perfil, pasta)),
      revisao_(pasta),
      localizador_(std::make_unique<LocalizadorDePaginas>(pasta)),
      carregador_(std::make_unique<CarregadorPaginas>()),
      ponte_(std::make_shared<Ponte>(this)),
      selecao_(std::make_unique<Selecao>()),
      parar_(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(NOME_OBJETO_JANELA_REVISAO);
    setWindowTitle(
        qs(fmt::format("Revisão das certidões de {} — {}", perfil.NOME_TIPO, fs::path(pasta).filename().string())));
    resize(1360, 860);
    setMinimumSize(980, 620);
    montar();
    preencher_lista();
    if (!livro_.pendencias.empty())
        selecionar(livro_.itens[livro_.pendencias.front()].chave);
    else if (!livro_.itens.empty())
        selecionar(livro_.itens.front().chave);
    atualizar_botoes();
}

JanelaRevisao::~JanelaRevisao() {
    ponte_->desligar();
    *parar_ = true;
    if (fio_.joinable()) fio_.join();
}

void JanelaRevisao::definir_pergunta_numero(PerguntaNumero pergunta) {
    pergunta_numero_ = std::move(pergunta);
}

void JanelaRevisao::definir_servicos_etapa2(extraction::ServicosEtapa2 servicos) {
    servicos2_ = std::move(servicos);
}

// ---- Layout ----

void JanelaRevisao::montar() {
    auto* coluna = gui::caixa<QVBoxLayout>(this, MARGEM, MARGEM, MARGEM, MARGEM, 8);

    auto* topo = gui::caixa<QHBoxLayout>(nullptr, 0, 0, 0, 0, 12);
    titulo_ = gui::rotulo(qs(fmt::format("Revisão — {}", pasta_)), gui::fonte_texto(12, true), nullptr, this);
    titulo_->setObjectName("titulo");
    titulo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contadores_ = gui::rotulo({}, gui::fonte_texto(11, true), nullptr, this);
    contadores_->setObjectName("contadores");
    topo->addWidget(titulo_, 1);
    topo->addWidget(contadores_);
    coluna->addLayout(topo);

    auto* divisor = new QSplitter(Qt::Horizontal, this);
    divisor->setObjectName("divisor");
    divisor->setChildrenCollapsible(false);
    divisor->addWidget(montar_lista());
    divisor->addWidget(montar_centro());
    divisor->addWidget(montar_direita());
    divisor->setStretchFactor(0, 0);
    divisor->setStretchFactor(1, 3);
    divisor->setStretchFactor(2, 2);
    divisor->setSizes({300, 560, 480});
    coluna->addWidget(divisor, 1);

    auto* rodape = gui::caixa<QHBoxLayout>(nullptr, 0, 0, 0, 0, 10);
    btn_reextrair_ = gui::botao(QStringLiteral("Reextrair alteradas"), this);
    btn_reextrair_->setObjectName("reextrair");
    btn_reextrair_->setToolTip(
        QStringLiteral("Envia ao modelo só as certidões alteradas desde o último CSV (e as que deram erro); as outras "
                       "mantêm a linha que já têm."));
    barra_ = new QProgressBar(this);
    barra_->setObjectName("barra");
    barra_->setRange(0, 100);
    barra_->setValue(0);
    barra_->setMaximumWidth(260);
    barra_->hide();
    tokens_ = gui::rotulo({}, gui::fonte_texto(9), nullptr, this);
    tokens_->setObjectName("tokens");
    rodape->addWidget(btn_reextrair_);
    rodape->addWidget(barra_);
    rodape->addWidget(tokens_, 1);
    coluna->addLayout(rodape);

    status_ = gui::rotulo({}, gui::fonte_texto(9), nullptr, this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    coluna->addWidget(status_);
    mensagem(livro_.aviso.empty()
                 ? QStringLiteral("Escolha uma pendência à esquerda, confira a página e corrija o texto. Ctrl+S "
                                  "salva; Ctrl+Enter marca como conferida e vai para a próxima; Alt+↑/↓ muda de "
                                  "certidão.")
                 : qs(livro_.aviso));

    connect(btn_reextrair_, &QPushButton::clicked, this, [this] { reextrair_alteradas(); });
    relogio_tokens_ = new QTimer(this);
    relogio_tokens_->setInterval(500);
    connect(relogio_tokens_, &QTimer::timeout, this, [this] {
        if (reextracao_ && reextracao_->cliente) tokens_->setText(qs(linha_de_tokens(*reextracao_->cliente)));
    });

    const auto atalho = [this](const QKeySequence& teclas, auto&& acao) {
        auto* a = new QShortcut(teclas, this);
        a->setContext(Qt::WindowShortcut);
        connect(a, &QShortcut::activated, this, std::forward<decltype(acao)>(acao));
    };
    atalho(QKeySequence::Save, [this] { salvar(); });
    atalho(QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { marcar_conferida_e_seguir(); });
    atalho(QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { marcar_conferida_e_seguir(); });
    atalho(QKeySequence(Qt::ALT | Qt::Key_Down), [this] { proximo(1); });
    atalho(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { proximo(-1); });
    atalho(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { visor_->aproximar(); });
    atalho(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { visor_->aproximar(); });
    atalho(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { visor_->afastar(); });
    atalho(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { visor_->ajustar(); });
}

QWidget* JanelaRevisao::montar_lista() {
    auto* painel = new QWidget(this);
    auto* col = gui::caixa<QVBoxLayout>(painel, 0, 0, 0, 0, 6);
    filtro_ = new QLineEdit(painel);
    filtro_->setObjectName("filtro");
    filtro_->setPlaceholderText(QStringLiteral("Filtrar (número, folha, arquivo, motivo)"));
    filtro_->setClearButtonEnabled(true);
    col->addWidget(filtro_);
    lista_ = new QTreeWidget(painel);
    lista_->setObjectName("lista");
    lista_->setColumnCount(3);
    lista_->setHeaderLabels({QStringLiteral("Certidão"), QStringLiteral("Folha"), QStringLiteral("Situação")});
    lista_->setRootIsDecorated(true);
    lista_->setUniformRowHeights(true);
    lista_->setAlternatingRowColors(true);
    lista_->header()->setStretchLastSection(false);
    lista_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lista_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lista_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    col->addWidget(lista_, 1);
    painel->setMinimumWidth(240);

    connect(filtro_, &QLineEdit::textChanged, this, [this](const QString& t) { filtrar(t); });
    connect(lista_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* atual, QTreeWidgetItem* anterior) {
        if (trocando_ || !atual) return;
        const std::string chave = atual->data(0, COLUNA_CHAVE).toString().toStdString();
        if (chave.empty() || chave == selecao_->chave) return;
        if (!selecionar(chave) && anterior) {
            trocando_ = true;
            lista_->setCurrentItem(anterior);
            trocando_ = false;
        }
    });
    return painel;
}

QWidget* JanelaRevisao::montar_centro() {
    auto* painel = new QWidget(this);
    auto* col = gui::caixa<QVBoxLayout>(painel, 0, 0, 0, 0, 6);
    auto* barra = gui::caixa<QHBoxLayout>(nullptr, 0, 0, 0, 0, 6);
    auto* menos = gui::botao(QStringLiteral("−"), painel);
    menos->setObjectName("afastar");
    menos->setToolTip(QStringLiteral("Diminuir (Ctrl+roda do mouse, tecla -)"));
    auto* mais = gui::botao(QStringLiteral("+"), painel);
    mais->setObjectName("aproximar");
    mais->setToolTip(QStringLiteral("Aumentar (Ctrl+roda do mouse, tecla +)"));
    auto* ajustar = gui::botao(QStringLiteral("Ajustar à largura"), painel);
    ajustar->setObjectName("ajustar");
    zoom_ = gui::rotulo(QStringLiteral("100%"), gui::fonte_texto(9), nullptr, painel);
    zoom_->setObjectName("zoom");
    for (QPushButton* b : {menos, mais})
        b->setFixedWidth(gui::largura_caracteres(b, 4));
    barra->addWidget(menos);
    barra->addWidget(mais);
    barra->addWidget(ajustar);
    barra->addWidget(zoom_);
    barra->addStretch(1);
    barra->addWidget(gui::rotulo(QStringLiteral("Arraste para mover a página"), gui::fonte_texto(8), nullptr, painel));
    col->addLayout(barra);
    visor_ = new VisorPaginas(painel);
    col->addWidget(visor_, 1);

    connect(menos, &QPushButton::clicked, visor_, &VisorPaginas::afastar);
    connect(mais, &QPushButton::clicked, visor_, &VisorPaginas::aproximar);
    connect(ajustar, &QPushButton::clicked, visor_, &VisorPaginas::ajustar);
    atraso_zoom_ = new QTimer(this);
    atraso_zoom_->setSingleShot(true);
    atraso_zoom_->setInterval(150);
    connect(atraso_zoom_, &QTimer::timeout, this, [this] { pedir_imagens(); });
    connect(visor_, &VisorPaginas::largura_mudou, this, [this] {
        zoom_->setText(QStringLiteral("%1%").arg(static_cast<int>(visor_->zoom() * 100 + 0.5)));
        atraso_zoom_->start();
    });
    return painel;
}

QWidget* JanelaRevisao::montar_direita() {
    auto* painel = new QWidget(this);
    auto* col = gui::caixa<QVBoxLayout>(painel, 0, 0, 0, 0, 6);
    cabecalho_item_ = gui::rotulo({}, gui::fonte_texto(10, true), nullptr, painel);
    cabecalho_item_->setObjectName("cabecalho_item");
    cabecalho_item_->setWordWrap(true);
    cabecalho_item_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(cabecalho_item_);
    constatacoes_ = gui::rotulo({}, gui::fonte_texto(9), nullptr, painel);
    constatacoes_->setObjectName("constatacoes");
    constatacoes_->setWordWrap(true);
    constatacoes_->setContentsMargins(6, 4, 6, 4);
    constatacoes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(constatacoes_);

    auto* linha_aviso = gui::caixa<QHBoxLayout>(nullptr, 0, 0, 0, 0, 6);
    aviso_texto_ = gui::rotulo({}, gui::fonte_texto(9, true), nullptr, painel);
    aviso_texto_->setObjectName("aviso_texto");
    aviso_texto_->setWordWrap(true);
    aviso_texto_->hide();
    recarregar_texto_ = gui::botao(QStringLiteral("Recarregar do disco"), painel);
    recarregar_texto_->setObjectName("recarregar_texto");
    recarregar_texto_->hide();
    linha_aviso->addWidget(aviso_texto_, 1);
    linha_aviso->addWidget(recarregar_texto_);
    col->addLayout(linha_aviso);

    editor_ = new EditorCertidao(painel);
    col->addWidget(editor_, 3);

    auto* botoes = gui::caixa<QHBoxLayout>(nullptr, 0, 0, 0, 0, 6);
    btn_salvar_ = gui::botao(QStringLiteral("Salvar"), painel);
    btn_salvar_->setObjectName("salvar");
    btn_salvar_->setToolTip(QStringLiteral("Grava o texto no arquivo da certidão (Ctrl+S)"));
    btn_salvar_como_ = gui::botao(QStringLiteral("Salvar como certidão nº…"), painel);
    btn_salvar_como_->setObjectName("salvar_como");
    btn_salvar_como_->setToolTip(
        QStringLiteral("Dá um número a esta certidão de arquivos_N e a grava em arquivos/ com esse número"));
    btn_conferida_ = gui::botao(QStringLiteral("Conferida"), painel);
    btn_conferida_->setObjectName("conferida");
    btn_conferida_->setToolTip(QStringLiteral("Marca como conferida e vai para a próxima pendência (Ctrl+Enter)"));
    botoes->addWidget(btn_salvar_);
    botoes->addWidget(btn_salvar_como_);
    botoes->addStretch(1);
    botoes->addWidget(btn_conferida_);
    col->addLayout(botoes);

    titulo_csv_ = gui::rotulo({}, gui::fonte_texto(9, true), nullptr, painel);
    titulo_csv_->setObjectName("titulo_csv");
    titulo_csv_->setWordWrap(true);
    col->addWidget(titulo_csv_);
    linha_csv_ = new QTableWidget(0, 2, painel);
    linha_csv_->setObjectName("linha_csv");
    linha_csv_->setHorizontalHeaderLabels({QStringLiteral("Campo"), QStringLiteral("Valor")});
    linha_csv_->verticalHeader()->hide();
    linha_csv_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    linha_csv_->horizontalHeader()->setStretchLastSection(true);
    linha_csv_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    linha_csv_->setSelectionMode(QAbstractItemView::NoSelection);
    linha_csv_->setFocusPolicy(Qt::NoFocus);
    linha_csv_->setWordWrap(false);
    col->addWidget(linha_csv_, 2);
    painel->setMinimumWidth(360);

    connect(btn_salvar_, &QPushButton::clicked, this, [this] { salvar(); });
    connect(btn_salvar_como_, &QPushButton::clicked, this, [this] { salvar_como_numero(); });
    connect(btn_conferida_, &QPushButton::clicked, this, [this] {
        if (estado(selecao_->chave) == Estado::conferida) {
            revisao_.marcar(selecao_->chave, Estado::pendente);
            salvar_revisao();
            atualizar_linha_da_lista(selecao_->chave);
            atualizar_contadores();
            atualizar_botoes();
        } else {
            marcar_conferida_e_seguir();
        }
    });
    connect(recarregar_texto_, &QPushButton::clicked, this, [this] { recarregar_texto(); });
    connect(editor_, &QPlainTextEdit::modificationChanged, this, [this] { atualizar_botoes(); });

    vigia_ = new QFileSystemWatcher(this);
    connect(vigia_, &QFileSystemWatcher::fileChanged, this, [this](const QString& p) { arquivo_mudou(p); });
    return painel;
}

// ---- The list ----

void JanelaRevisao::preencher_lista() {
    trocando_ = true;
    lista_->clear();
    linhas_lista_.clear();
    linhas_pendencias_.clear();
    const bool escuro = paleta_escura(palette());
    QFont negrito = lista_->font();
    negrito.setBold(true);
    grupo_pendencias_ = new QTreeWidgetItem(lista_);
    grupo_todas_ = new QTreeWidgetItem(lista_);
    for (QTreeWidgetItem* g : {grupo_pendencias_, grupo_todas_}) {
        g->setFlags(Qt::ItemIsEnabled);
        g->setFirstColumnSpanned(true);
        g->setFont(0, negrito);
    }
    const auto linha = [&](QTreeWidgetItem* grupo, const ItemRevisao& i) {
        auto* l = new QTreeWidgetItem(grupo);
        l->setData(0, COLUNA_CHAVE, qs(i.chave));
        l->setData(0, COLUNA_BUSCA, qs(texto_de_busca(i)));
        l->setText(0, rotulo_do_item(i));
        l->setText(1, qs(i.folha));
        std::string dica = i.arquivo.empty() ? "Nenhuma certidão com este número" : pasta_de(i) + i.arquivo;
        for (const Constatacao& c : i.constatacoes)
            dica += "\n• " + c.texto;
        l->setToolTip(0, qs(dica));
        pintar_estado(l, i, estado_do_item(i, livro_, revisao_), escuro);
        return l;
    };
    for (std::size_t k : livro_.pendencias)
        linhas_pendencias_.emplace(livro_.itens[k].chave, linha(grupo_pendencias_, livro_.itens[k]));
    for (const ItemRevisao& i : livro_.itens)
        if (!i.arquivo.empty()) linhas_lista_[i.chave] = linha(grupo_todas_, i);
    lista_->expandAll();
    trocando_ = false;
    atualizar_contadores();
    if (!filtro_->text().isEmpty()) filtrar(filtro_->text());
}

void JanelaRevisao::atualizar_linha_da_lista(const std::string& chave) {
    const ItemRevisao* i = livro_.item(chave);
    if (!i) return;
    const Estado e = estado_do_item(*i, livro_, revisao_);
    const bool escuro = paleta_escura(palette());
    std::vector<QTreeWidgetItem*> linhas;
    if (const auto it = linhas_lista_.find(chave); it != linhas_lista_.end()) linhas.push_back(it->second);
    for (auto [a, b] = linhas_pendencias_.equal_range(chave); a != b; ++a)
        linhas.push_back(a->second);
    for (QTreeWidgetItem* l : linhas) {
        l->setText(0, rotulo_do_item(*i));
        l->setText(1, qs(i->folha));
        pintar_estado(l, *i, e, escuro);
    }
}

std::size_t JanelaRevisao::pendencias_abertas() const {
    std::size_t n = 0;
    for (std::size_t k : livro_.pendencias)
        n += estado_do_item(livro_.itens[k], livro_, revisao_) != Estado::conferida;
    return n;
}

std::size_t JanelaRevisao::conferidas() const {
    std::size_t n = 0;
    for (const ItemRevisao& i : livro_.itens)
        n += !i.arquivo.empty() && revisao_.tem(i.chave) && estado_do_item(i, livro_, revisao_) == Estado::conferida;
    return n;
}

Estado JanelaRevisao::estado(const std::string& chave) const {
    const ItemRevisao* i = livro_.item(chave);
    return i ? estado_do_item(*i, livro_, revisao_) : Estado::pendente;
}

void JanelaRevisao::atualizar_contadores() {
    std::size_t certidoes = 0;
    for (const ItemRevisao& i : livro_.itens)
        certidoes += !i.arquivo.empty();
    const std::size_t abertas = pendencias_abertas();
    grupo_pendencias_->setText(0, qs(fmt::format("Pendências ({})", abertas)));
    grupo_todas_->setText(0, qs(fmt::format("Todas as certidões ({})", certidoes)));
    contadores_->setText(qs(fmt::format("{} de {} conferidas  ·  {} {}", conferidas(), certidoes, abertas,
                                        abertas == 1 ? "pendência" : "pendências")));
}

void JanelaRevisao::filtrar(const QString& filtro) {
    const QString f = qs(base::sem_acentos(base::minusculas(base::aparar(filtro.toStdString()))));
    for (QTreeWidgetItem* g : {grupo_pendencias_, grupo_todas_})
        for (int k = 0; k < g->childCount(); ++k) {
            QTreeWidgetItem* l = g->child(k);
            l->setHidden(!f.isEmpty() && !l->data(0, COLUNA_BUSCA).toString().contains(f));
        }
}

std::vector<std::string> JanelaRevisao::chaves_na_ordem() const {
    std::vector<std::string> r;
    for (QTreeWidgetItem* g : {grupo_pendencias_, grupo_todas_})
        for (int k = 0; k < g->childCount(); ++k)
            if (!g->child(k)->isHidden()) r.push_back(g->child(k)->data(0, COLUNA_CHAVE).toString().toStdString());
    return r;
}

void JanelaRevisao::proximo(int passo) {
    QTreeWidgetItem* atual = lista_->currentItem();
    std::vector<QTreeWidgetItem*> linhas;
    for (QTreeWidgetItem* g : {grupo_pendencias_, grupo_todas_})
        for (int k = 0; k < g->childCount(); ++k)
            if (!g->child(k)->isHidden()) linhas.push_back(g->child(k));
    if (linhas.empty()) return;
    const auto it = std::find(linhas.begin(), linhas.end(), atual);
    long pos = it == linhas.end() ? (passo > 0 ? -1 : static_cast<long>(linhas.size())) : it - linhas.begin();
    pos = std::clamp(pos + passo, 0L, static_cast<long>(linhas.size()) - 1);
    lista_->setCurrentItem(linhas[static_cast<std::size_t>(pos)]);
}

// ---- Selecting ----

bool JanelaRevisao::selecionar(const std::string& chave) {
    const ItemRevisao* item = livro_.item(chave);
    if (!item) return false;
    if (!resolver_edicao_pendente()) return false;
    const unsigned geracao = selecao_->geracao + 1;
    selecao_ = std::make_unique<Selecao>();
    selecao_->chave = chave;
    selecao_->geracao = geracao;
    // The list shows it: its pending row when it has one, else its row among all.
    QTreeWidgetItem* linha = nullptr;
    QTreeWidgetItem* atual = lista_->currentItem();
    if (atual && atual->data(0, COLUNA_CHAVE).toString().toStdString() == chave) linha = atual;
    if (!linha) {
        if (const auto p = linhas_pendencias_.find(chave); p != linhas_pendencias_.end())
            linha = p->second;
        else if (const auto t = linhas_lista_.find(chave); t != linhas_lista_.end())
            linha = t->second;
    }
    if (linha && linha != atual) {
        trocando_ = true;
        lista_->setCurrentItem(linha);
        lista_->scrollToItem(linha);
        trocando_ = false;
    }
    mostrar_item(*item);
    return true;
}

std::string JanelaRevisao::selecionado() const {
    return selecao_->chave;
}

void JanelaRevisao::mostrar_item(const ItemRevisao& item) {
    std::string cabecalho;
    if (item.arquivo.empty()) {
        cabecalho = fmt::format("Termo {} — nenhuma certidão tem este número", item.numero_ausente);
    } else {
        cabecalho = pasta_de(item) + item.arquivo;
        if (!item.termo.empty()) cabecalho += "  ·  termo " + item.termo;
        if (!item.folha.empty()) cabecalho += "  ·  folha " + item.folha;
    }
    cabecalho_item_->setText(qs(cabecalho));
    mostrar_constatacoes(item);
    abrir_texto(item);
    mostrar_linha_csv(item);
    mostrar_paginas(item);
    atualizar_botoes();
}

void JanelaRevisao::mostrar_constatacoes(const ItemRevisao& item) {
    std::string t;
    for (const Constatacao& c : item.constatacoes)
        t += (t.empty() ? "• " : "\n• ") + c.texto;
    if (const auto e = erros_ultima_extracao_.find(item.arquivo);
        !item.arquivo.empty() && e != erros_ultima_extracao_.end())
        t += (t.empty() ? "• " : "\n• ") + std::string("Última reextração: ") + e->second;
    const bool pendente = !t.empty();
    if (!pendente) t = "Nada pendente nesta certidão.";
    constatacoes_->setText(qs(t));
    // What is wrong stands out, in the palette's light or dark version.
    QPalette p = palette();
    if (pendente) {
        const bool escuro = paleta_escura(palette());
        p.setColor(QPalette::Window, QColor(escuro ? "#3b2f1c" : "#fff3e0"));
        p.setColor(QPalette::WindowText, QColor(escuro ? "#ffd9a0" : "#5d3a00"));
    }
    constatacoes_->setPalette(p);
    constatacoes_->setAutoFillBackground(pendente);
}

void JanelaRevisao::abrir_texto(const ItemRevisao& item) {
    aviso_texto_->hide();
    recarregar_texto_->hide();
    if (!vigia_->files().isEmpty()) vigia_->removePaths(vigia_->files());
    selecao_->tem_arquivo = !item.caminho.empty();
    if (!selecao_->tem_arquivo) {
        editor_->setPlainText({});
        editor_->setReadOnly(true);
        editor_->setPlaceholderText(
            QStringLiteral("Nenhuma certidão tem este número. Confira nas páginas ao lado onde terminam e começam as "
                           "certidões vizinhas: se o registro existe, ele pode ter ficado em arquivos_N sem número "
                           "(use Salvar como certidão nº…); se não existe no livro, marque como conferida."));
        editor_->document()->setModified(false);
        return;
    }
    editor_->setPlaceholderText({});
    try {
        selecao_->aberta = abrir_certidao(item.caminho);
        selecao_->abriu = true;
        editor_->setReadOnly(false);
        editor_->setPlainText(qs(selecao_->aberta.texto));
        vigia_->addPath(qs(item.caminho.string()));
        if (selecao_->aberta.utf8_invalido) {
            aviso_texto_->setText(QStringLiteral(
                "Este arquivo tem bytes que não são texto UTF-8 válido: eles aparecem como � e, ao salvar, "
                "ficarão assim."));
            aviso_texto_->show();
        }
    } catch (const std::exception& e) {
        selecao_->abriu = false;
        editor_->setPlainText({});
        editor_->setReadOnly(true);
        aviso_texto_->setText(qs(fmt::format("Não foi possível abrir {}: {}", item.arquivo, e.what())));
        aviso_texto_->show();
    }
    editor_->document()->setModified(false);
}

void JanelaRevisao::mostrar_linha_csv(const ItemRevisao& item) {
    linha_csv_->setRowCount(0);
    const base::LinhaCsv* linha = livro_.linha_de(item);
    if (item.arquivo.empty()) {
        titulo_csv_->setText(QStringLiteral("Sem linha no CSV: nenhuma certidão tem este número."));
        return;
    }
    const std::string origem = item.em_arquivos_n ? "arquivos_N/certidoes_faltando_dados.csv"
                                                  : (livro_.csv.empty() ? "" : livro_.csv.filename().string());
    if (!linha) {
        titulo_csv_->setText(qs(origem.empty() ? "Ainda não há CSV da Etapa 2 nesta pasta."
                                               : fmt::format("Esta certidão não tem linha em {}.", origem)));
        return;
    }
    titulo_csv_->setText(qs(fmt::format("Linha em {} (só leitura)", origem)));
    const bool escuro = paleta_escura(palette());
    const std::vector<std::string>& colunas = livro_.colunas_de(item);
    linha_csv_->setRowCount(static_cast<int>(colunas.size()));
    for (std::size_t k = 0; k < colunas.size(); ++k) {
        const auto v = linha->find(colunas[k]);
        const std::string valor = v == linha->end() ? "" : v->second;
        const bool vazio = base::em_branco(valor);
        auto* campo = new QTableWidgetItem(qs(colunas[k]));
        auto* celula =
            new QTableWidgetItem(vazio && campo_de_dados(perfil_, colunas[k]) ? QStringLiteral("(vazio)") : qs(valor));
        if (vazio && campo_de_dados(perfil_, colunas[k])) {
            QFont f = celula->font();
            f.setItalic(true);
            celula->setFont(f);
            celula->setForeground(QColor(escuro ? "#f28b82" : "#c62828"));
            campo->setForeground(QColor(escuro ? "#f28b82" : "#c62828"));
        }
        linha_csv_->setItem(static_cast<int>(k), 0, campo);
        linha_csv_->setItem(static_cast<int>(k), 1, celula);
    }
    linha_csv_->resizeRowsToContents();
}

void JanelaRevisao::mostrar_paginas(const ItemRevisao& item) {
    std::vector<std::pair<PaginaDaCertidao, std::string>> paginas;  // page, its role
    QString nota;
    const auto de = [&](const std::string& arquivo, const std::string& papel, bool ultima) {
        const ItemRevisao* vizinho = livro_.item(arquivo);
        if (!vizinho) return;
        std::string conteudo;
        try {
            conteudo = abrir_certidao(vizinho->caminho).texto;
        } catch (const std::exception&) {
            // its pages come from the index alone
        }
        const PaginasDaCertidao p = localizador_->paginas_de(arquivo, conteudo);
        if (p.paginas.empty()) return;
        paginas.emplace_back(ultima ? p.paginas.back() : p.paginas.front(), papel);
    };
    if (item.arquivo.empty()) {
        if (!item.anterior.empty())
            de(item.anterior, fmt::format("Fim de {}", fs::path(item.anterior).stem().string()), true);
        if (!item.seguinte.empty())
            de(item.seguinte, fmt::format("Início de {}", fs::path(item.seguinte).stem().string()), false);
        if (paginas.size() == 2 && paginas[0].first.id == paginas[1].first.id) paginas.pop_back();
        if (paginas.empty()) nota = QStringLiteral("Não há certidões vizinhas com páginas conhecidas para mostrar.");
    } else {
        const PaginasDaCertidao p = localizador_->paginas_de(item.arquivo, selecao_->aberta.texto);
        for (const PaginaDaCertidao& pg : p.paginas)
            paginas.emplace_back(pg, "");
        if (p.pelo_texto)
            nota = p.paginas.empty()
                       ? QStringLiteral(
                             "Esta pasta foi transcrita antes do índice de páginas, e o início desta "
                             "certidão não foi achado nas transcrições brutas: não há página para mostrar.")
                       : QStringLiteral(
                             "Esta pasta foi transcrita antes do índice de páginas: a página foi achada "
                             "pelo início do texto nas transcrições brutas.");
        else if (p.paginas.empty())
            nota = QStringLiteral("O índice não diz de que página veio esta certidão.");
    }
    std::vector<QuadroPagina> quadros;
    for (auto& [pg, papel] : paginas) {
        Selecao::Pagina s{pg, papel, 0, 0, std::nullopt, false};
        QuadroPagina q{titulo_da_pagina(pg, papel), {}, {}, 0, 0};
        if (pg.fotos.empty()) {
            q.aviso = qs(fmt::format("Não se sabe de que foto veio a página {}.", pg.id));
            s.resolvida = true;
        } else {
            const fs::path& foto = pg.fotos.front();
            try {
                const transcription::RetanguloPagina r =
                    transcription::retangulo_da_pagina(transcription::ler_dimensoes(foto.string()), pg.lado);
                s.largura = q.largura = r.largura_enviada;
                s.altura = q.altura = r.altura_enviada;
                s.pedido = PedidoImagem{foto, pg.lado, 0};
            } catch (const std::exception& e) {
                std::error_code ec;
                q.aviso =
                    fs::exists(foto, ec)
                        ? qs(fmt::format("Não foi possível ler a foto {}.\n{}", foto.filename().string(), e.what()))
                        : qs(fmt::format("A foto {} não está na pasta.\nO texto pode ser corrigido assim mesmo.",
                                         foto.filename().string()));
                s.resolvida = true;
            }
        }
        selecao_->paginas.push_back(std::move(s));
        quadros.push_back(std::move(q));
    }
    visor_->mostrar(std::move(quadros), nota);
    pedir_imagens();
}

void JanelaRevisao::pedir_imagens() {
    const int alvo = ((visor_->largura_da_pagina() + PASSO_LARGURA - 1) / PASSO_LARGURA) * PASSO_LARGURA;
    std::vector<PedidoImagem> pedidos;
    const unsigned geracao = selecao_->geracao;
    for (std::size_t k = 0; k < selecao_->paginas.size(); ++k) {
        Selecao::Pagina& p = selecao_->paginas[k];
        if (!p.pedido) continue;
        const int largura = std::min(alvo, p.largura);
        if (p.resolvida && p.pedido->largura >= largura) continue;
        p.pedido->largura = largura;
        if (const ImagemPagina pronta = carregador_->em_cache(*p.pedido)) {
            visor_->definir_imagem(k, para_qimage(*pronta));
            p.resolvida = true;
            continue;
        }
        pedidos.push_back(*p.pedido);
    }
    const auto ver_se_exibida = [this] {
        if (selecao_->exibida) return;
        if (std::all_of(selecao_->paginas.begin(), selecao_->paginas.end(),
                        [](const Selecao::Pagina& p) { return p.resolvida; })) {
            selecao_->exibida = true;
            adiantar_proximo();
            Q_EMIT paginas_exibidas(qs(selecao_->chave));
        }
    };
    if (pedidos.empty()) {
        ver_se_exibida();
        return;
    }
    std::weak_ptr<Ponte> ponte = ponte_;
    carregador_->pedir(
        std::move(pedidos),
        [ponte, geracao, ver_se_exibida](const PedidoImagem& pedido, ImagemPagina imagem, const std::string& erro) {
            if (const auto p = ponte.lock())
                p->postar([pedido, imagem, erro, geracao, ver_se_exibida](JanelaRevisao& j) {
                    if (j.selecao_->geracao != geracao) return;
                    for (std::size_t k = 0; k < j.selecao_->paginas.size(); ++k) {
                        Selecao::Pagina& pg = j.selecao_->paginas[k];
                        if (!pg.pedido || !(*pg.pedido == pedido)) continue;
                        if (imagem)
                            j.visor_->definir_imagem(k, para_qimage(*imagem));
                        else
                            j.visor_->definir_aviso(k, qs(erro + "\nO texto pode ser corrigido assim mesmo."));
                        pg.resolvida = true;
                    }
                    ver_se_exibida();
                });
        });
}

void JanelaRevisao::adiantar_proximo() {
    const std::vector<std::string> ordem = chaves_na_ordem();
    const auto it = std::find(ordem.begin(), ordem.end(), selecao_->chave);
    if (it == ordem.end() || std::next(it) == ordem.end()) return;
    const ItemRevisao* proximo = livro_.item(*std::next(it));
    if (!proximo || proximo->arquivo.empty()) return;
    const auto* entrada = localizador_->indice().entrada(proximo->arquivo);
    if (!entrada) return;
    const int alvo = ((visor_->largura_da_pagina() + PASSO_LARGURA - 1) / PASSO_LARGURA) * PASSO_LARGURA;
    std::vector<PedidoImagem> pedidos;
    for (const std::string& id : entrada->paginas) {
        const PaginaDaCertidao pg = localizador_->pagina(id);
        if (pg.fotos.empty()) continue;
        try {
            const auto r =
                transcription::retangulo_da_pagina(transcription::ler_dimensoes(pg.fotos.front().string()), pg.lado);
            pedidos.push_back({pg.fotos.front(), pg.lado, std::min(alvo, r.largura_enviada)});
        } catch (const std::exception&) {
            // shown as a placeholder when its turn comes
        }
    }
    carregador_->adiantar(std::move(pedidos));
}

// ---- Editing ----

bool JanelaRevisao::resolver_edicao_pendente() {
    if (!selecao_->tem_arquivo || !editor_->document()->isModified()) return true;
    const ItemRevisao* item = livro_.item(selecao_->chave);
    const std::string nome = item ? item->arquivo : selecao_->chave;
    if (gui::apresentador().perguntar("Alterações não salvas",
                                      fmt::format("Salvar as alterações de {} antes de continuar?\n\n"
                                                  "Sim grava o arquivo; Não descarta as alterações.",
                                                  nome),
                                      this))
        return salvar();
    editor_->document()->setModified(false);
    return true;
}

bool JanelaRevisao::salvar() {
    const ItemRevisao* item = livro_.item(selecao_->chave);
    if (!item || !selecao_->tem_arquivo || !selecao_->abriu || reextraindo_) return false;
    if (selecao_->aberta.utf8_invalido && !selecao_->confirmou_utf8) {
        if (!gui::apresentador().perguntar(
                "Bytes inválidos no arquivo",
                fmt::format("{} tinha bytes que não são texto UTF-8 válido. Eles aparecem como � e serão gravados "
                            "assim.\n\nSalvar mesmo assim?",
                            item->arquivo),
                this))
            return false;
        selecao_->confirmou_utf8 = true;
    }
    const std::string texto = editor_->toPlainText().toStdString();
    try {
        selecao_->aberta.sha256 = salvar_certidao(item->caminho, texto, selecao_->aberta.sha256);
    } catch (const ArquivoMudou&) {
        aviso_texto_->setText(
            QStringLiteral("O arquivo mudou no disco depois de aberto: esta janela não o "
                           "sobrescreve. Recarregue-o ou copie o seu texto antes."));
        aviso_texto_->show();
        recarregar_texto_->show();
        if (gui::apresentador().perguntar(
                "Arquivo alterado fora desta janela",
                fmt::format("{} foi alterado por outro programa ou outra janela depois que você o abriu, e por "
                            "isso não foi salvo (nenhuma das duas versões se perde).\n\nRecarregar o arquivo do "
                            "disco? O texto desta janela será descartado.",
                            item->arquivo),
                this))
            recarregar_texto();
        return false;
    } catch (const std::exception& e) {
        gui::apresentador().mostrar(
            TipoDialogo::erro, "Não foi possível salvar",
            fmt::format("Não foi possível gravar {}: a pasta pode estar protegida contra gravação ou o disco "
                        "cheio. O texto continua aqui na janela; copie-o ou tente de novo.\n\nDetalhe: {}",
                        item->arquivo, e.what()),
            this);
        return false;
    }
    selecao_->aberta.utf8_invalido = false;
    editor_->document()->setModified(false);
    aviso_texto_->hide();
    recarregar_texto_->hide();
    // A save replaces the file: the watcher follows the new one.
    if (!vigia_->files().isEmpty()) vigia_->removePaths(vigia_->files());
    vigia_->addPath(qs(item->caminho.string()));
    revisao_.marcar(item->chave, Estado::alterada);
    salvar_revisao();
    for (ItemRevisao& i : livro_.itens)
        if (i.chave == item->chave) reler_cabecalho(i);
    atualizar_linha_da_lista(item->chave);
    atualizar_contadores();
    atualizar_botoes();
    mensagem(
        qs(fmt::format("Salvo: {}{}. Use Reextrair alteradas para atualizar o CSV.", pasta_de(*item), item->arquivo)));
    return true;
}

bool JanelaRevisao::salvar_como_numero() {
    const ItemRevisao* item = livro_.item(selecao_->chave);
    if (!item || !item->em_arquivos_n || !selecao_->abriu || reextraindo_) return false;
    std::optional<std::string> numero;
    if (pergunta_numero_) {
        numero = pergunta_numero_(item->termo);
    } else {
        bool ok = false;
        const QString t = QInputDialog::getText(
            this, QStringLiteral("Salvar como certidão nº…"),
            qs(fmt::format("Número desta certidão (de {}):\nEla será gravada em arquivos/certidao_<número>.txt.",
                           item->arquivo)),
            QLineEdit::Normal, qs(item->termo), &ok);
        if (ok) numero = t.toStdString();
    }
    if (!numero) return false;
    const std::string chave_antiga = item->chave;
    fs::path novo;
    try {
        novo = revisao::salvar_como_numero(pasta_, item->caminho, editor_->toPlainText().toStdString(), *numero,
                                           selecao_->aberta.sha256);
    } catch (const NumeroEmUso& e) {
        gui::apresentador().mostrar(
            TipoDialogo::aviso, "Número já usado",
            fmt::format("O número {} já é da certidão {}. Escolha outro número, ou corrija aquela certidão "
                        "primeiro.",
                        base::aparar(*numero), e.outro().filename().string()),
            this);
        return false;
    } catch (const std::invalid_argument&) {
        gui::apresentador().mostrar(TipoDialogo::aviso, "Número inválido",
                                    "Digite só os algarismos do número da certidão (por exemplo, 3230).", this);
        return false;
    } catch (const ArquivoMudou&) {
        gui::apresentador().mostrar(
            TipoDialogo::aviso, "Arquivo alterado fora desta janela",
            fmt::format("{} foi alterado depois que você o abriu e por isso não foi gravado com o novo número. "
                        "Recarregue-o e tente de novo.",
                        item->arquivo),
            this);
        return false;
    } catch (const std::exception& e) {
        gui::apresentador().mostrar(
            TipoDialogo::erro, "Não foi possível salvar",
            fmt::format("Não foi possível gravar a certidão com o novo número: a pasta pode estar protegida "
                        "contra gravação. Nada foi alterado e o texto continua aqui.\n\nDetalhe: {}",
                        e.what()),
            this);
        return false;
    }
    editor_->document()->setModified(false);
    revisao_ = ArquivoRevisao(pasta_);
    livro_ = carregar_livro(perfil_, pasta_);
    localizador_ = std::make_unique<LocalizadorDePaginas>(pasta_);
    preencher_lista();
    selecao_->chave.clear();
    selecionar(novo.filename().string());
    mensagem(qs(fmt::format("{} foi gravada como arquivos/{}. Use Reextrair alteradas para levá-la ao CSV.",
                            chave_antiga, novo.filename().string())));
    return true;
}

void JanelaRevisao::marcar_conferida_e_seguir() {
    const ItemRevisao* item = livro_.item(selecao_->chave);
    if (!item) return;
    if (selecao_->tem_arquivo && editor_->document()->isModified() && !salvar()) return;
    const std::string chave = item->chave;
    marcar_conferida(revisao_, *item);
    salvar_revisao();
    atualizar_linha_da_lista(chave);
    atualizar_contadores();
    // The next pending item that is not conferida, after this one.
    std::vector<std::string> pendentes;
    for (int k = 0; k < grupo_pendencias_->childCount(); ++k)
        if (!grupo_pendencias_->child(k)->isHidden())
            pendentes.push_back(grupo_pendencias_->child(k)->data(0, COLUNA_CHAVE).toString().toStdString());
    auto it = std::find(pendentes.begin(), pendentes.end(), chave);
    const auto abertas = [&](auto inicio, auto fim) {
        return std::find_if(inicio, fim, [&](const std::string& c) { return estado(c) != Estado::conferida; });
    };
    auto proxima = abertas(it == pendentes.end() ? pendentes.begin() : std::next(it), pendentes.end());
    if (proxima == pendentes.end()) proxima = abertas(pendentes.begin(), pendentes.end());
    if (proxima != pendentes.end() && *proxima != chave) selecionar(*proxima);
    atualizar_botoes();
    if (pendencias_abertas() == 0) mensagem(QStringLiteral("Nenhuma pendência aberta neste livro."));
}

void JanelaRevisao::recarregar_texto() {
    const ItemRevisao* item = livro_.item(selecao_->chave);
    if (!item) return;
    editor_->document()->setModified(false);
    abrir_texto(*item);
    atualizar_botoes();
}

void JanelaRevisao::arquivo_mudou(const QString& caminho) {
    const ItemRevisao* item = livro_.item(selecao_->chave);
    if (!item || qs(item->caminho.string()) != caminho) return;
    // An atomic replace drops the watched file: watch the new one.
    if (std::error_code ec; fs::exists(item->caminho, ec) && !vigia_->files().contains(caminho))
        vigia_->addPath(caminho);
    if (sha256_do_arquivo(item->caminho) == selecao_->aberta.sha256) return;
    if (!editor_->document()->isModified()) {
        recarregar_texto();
        mensagem(qs(fmt::format("{} foi alterado fora desta janela e foi recarregado.", item->arquivo)));
        return;
    }
    aviso_texto_->setText(
        QStringLiteral("O arquivo mudou no disco depois de aberto: esta janela não o "
                       "sobrescreve. Recarregue-o ou copie o seu texto antes."));
    aviso_texto_->show();
    recarregar_texto_->show();
}

void JanelaRevisao::salvar_revisao() {
    try {
        revisao_.salvar();
    } catch (const std::exception& e) {
        mensagem(qs(fmt::format("As marcas de revisão não puderam ser gravadas em {}: {}", ARQUIVO_REVISAO, e.what())));
    }
}

void JanelaRevisao::atualizar_botoes() {
    const ItemRevisao* item = livro_.item(selecao_->chave);
    const bool editavel = item && selecao_->tem_arquivo && selecao_->abriu && !reextraindo_;
    btn_salvar_->setEnabled(editavel && editor_->document()->isModified());
    btn_salvar_como_->setEnabled(editavel && item->em_arquivos_n);
    btn_salvar_como_->setVisible(item && item->em_arquivos_n);
    btn_conferida_->setEnabled(item != nullptr);
    btn_conferida_->setText(item && estado(item->chave) == Estado::conferida ? QStringLiteral("Desmarcar conferida")
                                                                             : QStringLiteral("Conferida"));
    btn_reextrair_->setEnabled(!reextraindo_);
}

void JanelaRevisao::mensagem(const QString& texto) {
    status_->setText(texto);
}

void JanelaRevisao::recarregar() {
    const std::string atual = selecao_->chave;
    if (!resolver_edicao_pendente()) return;
    editor_->document()->setModified(false);
    revisao_ = ArquivoRevisao(pasta_);
    livro_ = carregar_livro(perfil_, pasta_);
    localizador_ = std::make_unique<LocalizadorDePaginas>(pasta_);
    preencher_lista();
    selecao_->chave.clear();
    if (livro_.item(atual))
        selecionar(atual);
    else if (!livro_.pendencias.empty())
        selecionar(livro_.itens[livro_.pendencias.front()].chave);
    else if (!livro_.itens.empty())
        selecionar(livro_.itens.front().chave);
    atualizar_botoes();
}

// ---- Reextrair alteradas ----

void JanelaRevisao::reextrair_alteradas() {
    if (reextraindo_ || !resolver_edicao_pendente()) return;
    if (fio_.joinable()) fio_.join();
    reextracao_ = std::make_shared<Reextracao>(preparar_reextracao(perfil_, pasta_));
    parar_ = reextracao_->parar ? reextracao_->parar : std::make_shared<std::atomic<bool>>(false);
    if (reextracao_->recusa) {
        gui::apresentador().mostrar(reextracao_->recusa->tipo, reextracao_->recusa->titulo, reextracao_->recusa->texto,
                                    this);
        return;
    }
    reextraindo_ = true;
    barra_->setValue(0);
    barra_->show();
    tokens_->setText(qs(linha_de_tokens(*reextracao_->cliente)));
    mensagem(QStringLiteral("Reextraindo as certidões alteradas..."));
    relogio_tokens_->start();
    atualizar_botoes();
    fio_ = std::thread([ponte = ponte_, perfil = &perfil_, pasta = fs::path(pasta_), r = reextracao_, parar = parar_,
                        servicos = servicos2_] {
        execucao::Retornos retornos;
        retornos.progresso_extracao = [ponte](int pct, int, int, const std::string& arquivo, base::Contagem) {
            ponte->postar([pct, arquivo](JanelaRevisao& j) { j.progresso(pct, arquivo); });
        };
        const execucao::Final fim = executar_reextracao(*perfil, pasta, *r, retornos, *parar, servicos);
        ponte->postar([fim](JanelaRevisao& j) { j.fim_reextracao(fim); });
    });
}

void JanelaRevisao::progresso(int pct, const std::string& arquivo) {
    barra_->setValue(std::clamp(pct, 0, 100));
    mensagem(qs(fmt::format("Reextraindo... {}", base::prefixo(arquivo, 120))));
}

void JanelaRevisao::fim_reextracao(const execucao::Final& fim) {
    if (fio_.joinable()) fio_.join();
    reextraindo_ = false;
    relogio_tokens_->stop();
    const bool quota = reextracao_ && reextracao_->cliente && reextracao_->cliente->quota_esgotada();
    if (reextracao_ && reextracao_->cliente) tokens_->setText(qs(linha_de_tokens(*reextracao_->cliente)));
    erros_ultima_extracao_ = erros_por_arquivo(fim.erros);
    std::string texto;
    if (fim.tipo == execucao::Final::Tipo::falha) {
        texto = "A reextração não foi feita: " + fim.mensagem;
        gui::apresentador().mostrar(TipoDialogo::erro, "Reextração não concluída",
                                    fmt::format("A reextração não foi feita. Nada foi perdido: as certidões "
                                                "alteradas continuam pendentes.\n\n{}",
                                                fim.mensagem),
                                    this);
    } else if (quota) {
        texto = "A cota da API acabou: as certidões que faltaram continuam pendentes.";
        gui::apresentador().mostrar(TipoDialogo::aviso, "Cota da API esgotada",
                                    "A cota da API acabou antes do fim. O que já foi extraído está no novo CSV; "
                                    "as certidões que faltaram continuam pendentes e serão enviadas na próxima "
                                    "vez. Verifique o plano da chave Gemini ou tente mais tarde.",
                                    this);
    } else if (fim.tipo == execucao::Final::Tipo::parado || *parar_) {
        texto = "Reextração interrompida: as certidões que faltaram continuam pendentes.";
    } else {
        revisao_.limpar_alteradas();
        salvar_revisao();
        texto = fmt::format("Reextração concluída: {} certidão(ões) em ordem, {} com erro.", fim.ok, fim.erro);
    }
    barra_->setValue(fim.tipo == execucao::Final::Tipo::falha ? 0 : 100);
    if (fechar_ao_terminar_) {
        close();
        return;
    }
    recarregar();
    mensagem(qs(texto));
    Q_EMIT reextracao_concluida();
}

void JanelaRevisao::closeEvent(QCloseEvent* evento) {
    if (reextraindo_) {
        if (!gui::apresentador().perguntar("Reextração em andamento",
                                           "A reextração ainda está em andamento. Parar e fechar a janela?\n\n"
                                           "O que já foi extraído fica no CSV novo.",
                                           this)) {
            evento->ignore();
            return;
        }
        *parar_ = true;
        fechar_ao_terminar_ = true;
        hide();
        evento->ignore();
        return;
    }
    if (!resolver_edicao_pendente()) {
        evento->ignore();
        return;
    }
    evento->accept();
    Q_EMIT fechada();
}

JanelaRevisao* abrir_janela_revisao(const shell::PerfilCertidao& perfil, const std::string& pasta, QWidget* dono) {
    auto* janela = new JanelaRevisao(perfil, pasta, dono);
    janela->setAttribute(Qt::WA_DeleteOnClose);
    janela->show();
    janela->raise();
    janela->activateWindow();
    return janela;
}

int executar_janela_revisao(const shell::PerfilCertidao& perfil, const std::string& pasta) {
    const std::unique_ptr<QApplication> propria = gui::aplicacao_da_janela();
    auto* janela = abrir_janela_revisao(perfil, pasta, nullptr);
    gui::esperar_sinal(janela, &QObject::destroyed);
    return 0;
}

}  // namespace certidoes::revisao
