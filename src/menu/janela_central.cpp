#include "menu/janela_central.h"

#include "base/texto.h"
#include "configuracoes/janela_configuracoes.h"
#include "gui/apresentador.h"
#include "gui/fontes.h"
#include "gui/widgets.h"
#include "menu/estilo_widget.h"
#include "menu/janela_erro.h"
#include "shell/configuracao.h"
#include "shell/logs.h"
#include "shell/pastas.h"
#include "shell/perfis.h"
#include "versao.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace certidoes::menu {

namespace {

// `w` inside a transparent box with the given margins.
QWidget* com_margens(QWidget* w, int esquerda, int acima, int direita, int abaixo, Qt::Alignment alinhamento) {
    auto* moldura = new QWidget;
    gui::caixa<QVBoxLayout>(moldura, esquerda, acima, direita, abaixo)->addWidget(w, 0, alinhamento);
    return moldura;
}

// A category header: the name in capitals and a thin rule filling the row.
QWidget* cabecalho_categoria(const std::string& nome) {
    auto* linha = new QWidget;
    auto* l = gui::caixa<QHBoxLayout>(linha);
    l->addWidget(rotulo(base::maiusculas(nome), 13, COLOR_GOLD, true, linha));
    auto* trilho = new QWidget(linha);
    auto* t = gui::caixa<QVBoxLayout>(trilho, 12, 2, 0, 0);
    auto* regra = new QFrame(trilho);
    regra->setFixedHeight(1);
    regra->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(COLOR_RULE));
    t->addStretch(1);
    t->addWidget(regra);
    t->addStretch(1);
    l->addWidget(trilho, 1);
    return linha;
}

}  // namespace

CentralCertidoes::CentralCertidoes(OpcoesCentral opcoes, QWidget* pai)
    : QWidget(pai), opcoes_(std::move(opcoes)), ponte_(std::make_shared<gui::Ponte<CentralCertidoes>>(this)) {
    setWindowTitle(QStringLiteral("%1 — %2").arg(APP_TITLE, APP_SUBTITLE));
    resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    setPalette(paleta_escura());
    setAutoFillBackground(true);
#ifdef _WIN32
    const auto icone = shell::resource_path(std::filesystem::path(ASSETS_DIR) / "icone.ico");
    if (std::error_code ec; std::filesystem::is_regular_file(icone, ec))
        setWindowIcon(QIcon(QString::fromStdWString(icone.wstring())));
#endif

    auto* coluna = gui::caixa<QVBoxLayout>(this);
    montar_cabecalho(coluna);

    area_ = new QScrollArea(this);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->viewport()->setAutoFillBackground(false);
    conteudo_ = new QWidget;
    conteudo_->setAutoFillBackground(false);
    lista_ = gui::caixa<QVBoxLayout>(conteudo_);
    lista_->addStretch(1);  // keeps the cards at the top; items go in before it
    area_->setWidget(conteudo_);
    auto* margens = gui::caixa<QVBoxLayout>(nullptr, 18, 6, 18, 6);
    margens->addWidget(area_);
    coluna->addLayout(margens, 1);

    montar_status(coluna);
    instalar_atalhos();

    fechamento_.setSingleShot(true);
    fechamento_.setInterval(FECHAR_DELAY_MS);
    connect(&fechamento_, &QTimer::timeout, this, [this] { close(); });
    status_temporario_.setSingleShot(true);
    status_temporario_.setInterval(2500);
    connect(&status_temporario_, &QTimer::timeout, this, [this] { atualizar_status(); });

    load_and_render();
}

CentralCertidoes::~CentralCertidoes() {
    ponte_->desligar();
}

void CentralCertidoes::montar_cabecalho(QVBoxLayout* coluna) {
    auto* cabecalho = gui::caixa<QHBoxLayout>(nullptr, 24, 22, 24, 6);
    auto* pilha = gui::caixa<QVBoxLayout>(nullptr);
    QLabel* titulo = nullptr;
    if (const QPixmap logo = load_logo_image(); !logo.isNull()) {
        titulo = new QLabel(this);
        titulo->setPixmap(logo);
    } else {
        titulo = rotulo(QString::fromUtf8(APP_TITLE), 30, COLOR_GOLD, true, this);
    }
    pilha->addWidget(titulo, 0, Qt::AlignLeft);
    QLabel* subtitulo = rotulo(QString::fromUtf8(APP_SUBTITLE), 15, COLOR_TEXT_DIM, false, this);
    subtitulo->setContentsMargins(0, 0, 0, 2);
    pilha->addWidget(subtitulo, 0, Qt::AlignLeft);
    // The "Sobre" line: the version under the program's name.
    QLabel* sobre = rotulo(gui::qs(fmt::format("versão {}", VERSAO)), 10, COLOR_TEXT_OFF, false, this);
    sobre->setObjectName("Sobre");
    pilha->addWidget(sobre, 0, Qt::AlignLeft);
    cabecalho->addLayout(pilha);
    cabecalho->addStretch(1);

    auto* atualizar = new QPushButton(QStringLiteral("⟳  Atualizar"), this);
    atualizar->setObjectName("Atualizar");
    atualizar->setFixedSize(112, 32);
    atualizar->setFont(gui::fonte(12));
    atualizar->setFocusPolicy(Qt::NoFocus);
    atualizar->setCursor(Qt::PointingHandCursor);
    pintar_botao(atualizar, COLOR_CARD, COLOR_CARD_HOVER);
    connect(atualizar, &QPushButton::clicked, this, [this] { load_and_render(); });

    auto* configurar = new QPushButton(QStringLiteral("⚙  Configurações…"), this);
    configurar->setObjectName("Configuracoes");
    configurar->setFont(gui::fonte(12));
    configurar->setFixedSize(std::max(atualizar->width(), configurar->sizeHint().width() + 16), 32);
    configurar->setFocusPolicy(Qt::NoFocus);
    configurar->setCursor(Qt::PointingHandCursor);
    pintar_botao(configurar, COLOR_CARD, COLOR_CARD_HOVER);
    connect(configurar, &QPushButton::clicked, this, [this] { abrir_configuracoes(); });
    // The office guide, offline: the package's HTML with its screenshots.
    auto* ajuda = new QPushButton(QStringLiteral("?  Ajuda"), this);
    ajuda->setObjectName("Ajuda");
    ajuda->setFont(gui::fonte(12));
    ajuda->setFixedSize(configurar->width(), 32);
    ajuda->setFocusPolicy(Qt::NoFocus);
    ajuda->setCursor(Qt::PointingHandCursor);
    pintar_botao(ajuda, COLOR_CARD, COLOR_CARD_HOVER);
    connect(ajuda, &QPushButton::clicked, this, [this] { abrir_ajuda(); });
    // One above the other, so the narrowest window still has room for the logo.
    auto* botoes = gui::caixa<QVBoxLayout>(nullptr, 0, 0, 0, 0, 6);
    botoes->addWidget(atualizar, 0, Qt::AlignRight);
    botoes->addWidget(configurar, 0, Qt::AlignRight);
    botoes->addWidget(ajuda, 0, Qt::AlignRight);
    cabecalho->addLayout(botoes);
    coluna->addLayout(cabecalho);
}

void CentralCertidoes::montar_status(QVBoxLayout* coluna) {
    auto* barra = new QFrame(this);
    barra->setObjectName("BarraStatus");
    barra->setFixedHeight(36);
    barra->setStyleSheet(QStringLiteral("QFrame#BarraStatus { background-color: %1; }").arg(COLOR_CARD));
    auto* l = gui::caixa<QVBoxLayout>(barra, 0, 8, 0, 8);
    status_ = rotulo(QString(), 12, COLOR_TEXT_DIM, false, barra);
    status_->setAlignment(Qt::AlignCenter);
    l->addWidget(status_);
    coluna->addWidget(barra);
}

void CentralCertidoes::abrir_configuracoes() {
    if (!configuracoes::abrir_configuracoes(this)) return;
    mostrar_status(gui::qs(fmt::format("Configurações salvas em {}.", shell::abreviar_pessoal(shell::_caminho_env()))),
                   COLOR_ACCENT);
    status_temporario_.start();
    _carregar_informativos_async();  // the announcements service's fields may have changed
}

void CentralCertidoes::abrir_ajuda() {
    const std::filesystem::path guia = shell::guia_do_cartorio();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(guia, ec)) {
        shell::write_log("Ajuda", "SISTEMA", "Guia não encontrado: " + guia.string());
        show_error_dialog(this, "Guia não encontrado",
                          fmt::format("O guia do cartório não está neste computador:\n\n{}\n\nPeça ao suporte para "
                                      "reinstalar o pacote certidoes.",
                                      guia.string()));
        return;
    }
    gui::apresentador().abrir(guia.string());
}

void CentralCertidoes::instalar_atalhos() {
    const auto atalho = [this](int tecla, auto acao) {
        connect(new QShortcut(QKeySequence(tecla), this), &QShortcut::activated, this, acao);
    };
    atalho(Qt::Key_Return, [this] { activate_selected(); });
    atalho(Qt::Key_Escape, [this] { close(); });
    atalho(Qt::Key_Down, [this] { move_selection(+1); });
    atalho(Qt::Key_Up, [this] { move_selection(-1); });
    atalho(Qt::Key_F5, [this] { load_and_render(); });
}

void CentralCertidoes::esvaziar_conteudo() {
    cards_.clear();
    // Everything but the closing stretch; the panel (and its rotation) goes with it.
    while (lista_->count() > 1) {
        QLayoutItem* item = lista_->takeAt(0);
        delete item->widget();
        delete item;
    }
}

void CentralCertidoes::acrescentar(QWidget* w, int esquerda, int acima, int direita, int abaixo,
                                   Qt::Alignment alinhamento) {
    lista_->insertWidget(lista_->count() - 1, com_margens(w, esquerda, acima, direita, abaixo, alinhamento));
}

void CentralCertidoes::load_and_render() {
    // The training card only while the training package is installed (F5 sees an install or a removal).
    Configuracao config = load_config(com_treinamento(opcoes_.catalogo, treinamento_instalado().has_value()));
    categorias_ = std::move(config.categorias);
    if (config.erro.empty()) return render();

    esvaziar_conteudo();
    selected_index_ = -1;
    QLabel* erro = rotulo_quebrado("⚠  " + config.erro, 14, COLOR_GOLD, false, WINDOW_WIDTH - 80);
    erro->setAlignment(Qt::AlignCenter);
    acrescentar(erro, 20, 40, 20, 40, Qt::AlignHCenter);
    atualizar_status();
}

void CentralCertidoes::render() {
    esvaziar_conteudo();
    for (const Categoria& c : categorias_) {
        acrescentar(cabecalho_categoria(c.nome), 4, 14, 4, 2);
        for (const Programa& p : c.programas) {
            const std::size_t indice = cards_.size();
            auto* card = new ProgramCard(nullptr, p, c.nome, [this, indice] { clicar(indice); });
            cards_.push_back(card);
            acrescentar(card, 4, 4, 4, 4);
        }
    }
    selected_index_ = -1;
    atualizar_status();
    if (!informativos_.empty()) _exibir_informativos(informativos_);
}

void CentralCertidoes::atualizar_status() {
    mostrar_status(gui::qs(texto_status(categorias_)), COLOR_TEXT_DIM);
}

void CentralCertidoes::mostrar_status(const QString& texto, const char* cor) {
    status_->setText(texto);
    colorir(status_, cor);
}

void CentralCertidoes::selecionar(int indice) {
    selected_index_ = indice;
    for (std::size_t i = 0; i < cards_.size(); ++i)
        cards_[i]->set_selected(static_cast<int>(i) == indice);
    if (indice >= 0) area_->ensureWidgetVisible(cards_[static_cast<std::size_t>(indice)]);
}

void CentralCertidoes::move_selection(int delta) {
    if (cards_.empty()) return;
    const int n = static_cast<int>(cards_.size());
    if (selected_index_ < 0)
        selecionar(delta > 0 ? 0 : n - 1);
    else
        selecionar(((selected_index_ + delta) % n + n) % n);
}

void CentralCertidoes::activate_selected() {
    if (selected_index_ < 0 || selected_index_ >= static_cast<int>(cards_.size())) return;
    clicar(static_cast<std::size_t>(selected_index_));
}

void CentralCertidoes::clicar(std::size_t indice) {
    if (indice >= cards_.size()) return;
    selecionar(static_cast<int>(indice));
    // Copies: the card may be rebuilt while a dialog is open.
    const Programa programa = cards_[indice]->programa();
    const std::string categoria = cards_[indice]->categoria();
    launch_program(programa, categoria);
}

void CentralCertidoes::launch_program(const Programa& programa, const std::string& categoria) {
    // A launch already closing the launcher is not repeated by a second click or Return.
    if (encerrando_) return;
    const auto registrar = [&](const std::string& status) { shell::write_log(programa.nome, categoria, status); };

    if (programa.app == APP_TREINAMENTO) {
        if (!treinamento_instalado()) {
            registrar("Treinamento não instalado");
            show_error_dialog(this, "Treinamento indisponível",
                              "O modo de treinamento precisa do pacote certidoes-treinamento, que não está mais neste "
                              "computador: peça ao suporte para instalá-lo e clique em Atualizar.");
            return;
        }
        registrar("Aberto (modo de treinamento)");
        app_escolhido_ = programa.app;
        return fechar_apos_lancar(programa.nome);
    }
    if (programa.interno()) {
        if (!shell::e_codigo_conhecido(programa.app)) {
            registrar("Programa interno inválido: " + programa.app);
            show_error_dialog(this, "Programa indisponível",
                              fmt::format("O programa interno \"{}\" não existe nesta versão.", programa.app));
            return;
        }
        registrar("Aberto (módulo interno)");
        app_escolhido_ = programa.app;
        return fechar_apos_lancar(programa.nome);
    }

    if (!arquivo_presente(programa.arquivo)) {
        registrar("Arquivo não encontrado");
        show_error_dialog(this, "Arquivo não encontrado",
                          fmt::format("Não foi possível localizar:\n\n{}\n\nCopie o programa para a pasta da Central "
                                      "e clique em Atualizar.",
                                      programa.arquivo));
        return;
    }
    // Started directly, not through a command interpreter, and left running on its own.
    QProcess processo;
    processo.setProgram(QString::fromStdString(caminho_externo(programa.arquivo).string()));
    QStringList argumentos;
    for (const auto& a : programa.argumentos)
        argumentos << gui::qs(a);
    processo.setArguments(argumentos);
    processo.setWorkingDirectory(QString::fromStdString(shell::get_base_dir().string()));
    if (!processo.startDetached()) {
        const std::string falha = processo.errorString().toStdString();
        registrar("Erro ao executar: " + falha);
        show_error_dialog(this, "Erro ao abrir",
                          fmt::format("Ocorreu um erro ao abrir {}:\n\n{}", programa.nome, falha));
        return;
    }
    registrar("Executado com sucesso");
    if (opcoes_.fechar_apos_abrir) return fechar_apos_lancar(programa.nome);
    mostrar_status(gui::qs("Abrindo: " + programa.nome), COLOR_ACCENT);
    status_temporario_.start();
}

void CentralCertidoes::fechar_apos_lancar(const std::string& nome) {
    encerrando_ = true;
    status_temporario_.stop();
    mostrar_status(gui::qs(fmt::format("Abrindo {}…  a Central será encerrada.", nome)), COLOR_ACCENT);
    status_->repaint();
    fechamento_.start();
}

void CentralCertidoes::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    fechamento_.stop();
    if (ao_fechar_) ao_fechar_();
}

void CentralCertidoes::_carregar_informativos_async() {
    const std::string serial = shell::_ler_env("QUORVEL_SERIAL");
    if (base::em_branco(serial)) return;
    // The worker may finish after the window is gone: then the bridge drops what it brings.
    buscar_em_segundo_plano(serial, [ponte = ponte_](std::vector<Informativo> itens) {
        ponte->postar(
            [itens = std::move(itens)](CentralCertidoes& j) mutable { j._exibir_informativos(std::move(itens)); });
    });
}

void CentralCertidoes::_exibir_informativos(std::vector<Informativo> itens) {
    informativos_ = std::move(itens);
    informativo_atual_ = 0;
    delete caixa_painel_;  // its rotation timer goes with it
    if (informativos_.empty()) return;

    painel_ = new PainelInformativos(nullptr);
    acrescentar(painel_, 4, 14, 4, 6);
    caixa_painel_ = painel_->parentWidget();
    connect(&painel_->rotacao(), &QTimer::timeout, painel_, [this] { proximo_informativo(); });
    _render_informativo_atual();
    if (informativos_.size() > 1) _agendar_proximo_informativo();
}

void CentralCertidoes::_render_informativo_atual() {
    if (informativos_.empty() || !painel_) return;
    const Informativo& i = informativos_[informativo_atual_];
    painel_->mostrar(i.titulo, i.mensagem, pontos_informativos(informativos_.size(), informativo_atual_));
}

void CentralCertidoes::_agendar_proximo_informativo() {
    if (painel_) painel_->rotacao().start();
}

void CentralCertidoes::proximo_informativo() {
    if (informativos_.empty() || !painel_) return;
    informativo_atual_ = (informativo_atual_ + 1) % informativos_.size();
    _render_informativo_atual();
    _agendar_proximo_informativo();
}

std::string executar_central(OpcoesCentral opcoes) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) throw std::runtime_error("a interface gráfica não foi iniciada");
    // The launcher's look and its own event loop; both restored for the tool that may follow.
    const QString estilo_anterior = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const bool sair_ao_fechar = app->quitOnLastWindowClosed();
    app->setQuitOnLastWindowClosed(false);

    std::string escolhido;
    {
        CentralCertidoes janela(std::move(opcoes));
        QEventLoop laco;
        janela.ao_fechar([&laco] { laco.quit(); });
        janela.show();
        janela._carregar_informativos_async();
        laco.exec();
        escolhido = janela.app_escolhido();
    }

    app->setQuitOnLastWindowClosed(sair_ao_fechar);
    if (QStyle* s = QStyleFactory::create(estilo_anterior)) QApplication::setStyle(s);
    return escolhido;
}

}  // namespace certidoes::menu
