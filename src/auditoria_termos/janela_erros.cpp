#include "auditoria_termos/janela_erros.h"

#include "auditoria_termos/relatorio.h"
#include "gui/fontes.h"
#include "gui/widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace certidoes::auditoria_termos {

namespace {

constexpr int LARGURA = 720;
constexpr int ALTURA = 460;
constexpr int MARGEM = 12;
constexpr int LINHAS_CAIXA = 18;
constexpr int CARACTERES_BOTAO = 12;
constexpr int MS_NO_TOPO = 300;

QLabel* rotulo(const QString& texto, const QFont& f, const char* cor, const QMargins& margens, QWidget* pai) {
    QLabel* r = gui::rotulo(texto, f, cor, pai);
    r->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    r->setContentsMargins(margens);
    return r;
}

QPushButton* botao(const QString& texto, QWidget* pai) {
    QPushButton* b = gui::botao(texto, pai);
    b->setMinimumWidth(gui::largura_caracteres(b, CARACTERES_BOTAO) + 2 * MARGEM);
    return b;
}

// The report box asks for 18 lines of its font; the window's size decides.
class CaixaRelatorio final : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        const int margens = 2 * frameWidth() + contentsMargins().top() + contentsMargins().bottom() +
                            static_cast<int>(2 * document()->documentMargin());
        return {QPlainTextEdit::sizeHint().width(), fontMetrics().lineSpacing() * LINHAS_CAIXA + margens};
    }
};

class JanelaErros final : public QWidget {
  public:
    JanelaErros(const ResultadoAuditoria& resultado, const QString& relatorio, QWidget* dono,
                const AcaoRevisar& revisar)
        : QWidget(dono, Qt::Window), dono_(dono) {
        setObjectName(NOME_OBJETO_JANELA);
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QString::fromUtf8(TITULO_JANELA));
        resize(LARGURA, ALTURA);

        auto* coluna = gui::caixa<QVBoxLayout>(this);

        auto* manchete = rotulo(gui::qs(resumo_da_auditoria(resultado)), gui::fonte_texto(11, true), "#a00000",
                                QMargins(MARGEM, MARGEM, MARGEM, 2), this);
        manchete->setObjectName("manchete");
        manchete->setWordWrap(true);  // a long headline wraps instead of widening the window
        coluna->addWidget(manchete);

        auto* subtitulo = rotulo(gui::qs(subtitulo_da_auditoria(resultado)), gui::fonte_texto(9), "#555",
                                 QMargins(MARGEM, 0, MARGEM, 8), this);
        subtitulo->setObjectName("subtitulo");
        coluna->addWidget(subtitulo);

        auto* caixa = new CaixaRelatorio(this);
        caixa->setObjectName("relatorio");
        caixa->setFont(gui::fonte_mono(9));
        caixa->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Words wrap; a word longer than the line (a file name) is broken too.
        caixa->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        caixa->setPlainText(relatorio);
        caixa->setReadOnly(true);
        auto* meio = gui::caixa<QVBoxLayout>(nullptr, MARGEM, 0, MARGEM, 8, gui::ESPACO_DO_ESTILO);
        meio->addWidget(caixa);
        coluna->addLayout(meio, 1);

        auto* rodape = gui::caixa<QHBoxLayout>(nullptr, MARGEM, 0, MARGEM, MARGEM, gui::ESPACO_DO_ESTILO);
        auto* copiar = botao(QStringLiteral("Copiar"), this);
        copiar->setObjectName("copiar");
        auto* fechar = botao(QStringLiteral("Fechar"), this);
        fechar->setObjectName("fechar");
        rodape->addWidget(copiar);
        if (revisar) {
            auto* abrir = botao(QStringLiteral("Revisar..."), this);
            abrir->setObjectName("revisar");
            abrir->setToolTip(QStringLiteral("Abre a revisão: cada pendência com a página da foto ao lado do texto"));
            rodape->addWidget(abrir);
            connect(abrir, &QPushButton::clicked, this, [this, revisar] { revisar(this); });
        }
        rodape->addStretch(1);
        rodape->addWidget(fechar);
        coluna->addLayout(rodape);

        connect(copiar, &QPushButton::clicked, this, [relatorio] {
            if (QClipboard* c = QGuiApplication::clipboard()) c->setText(relatorio);
        });
        connect(fechar, &QPushButton::clicked, this, &QWidget::close);
        if (dono_) dono_->installEventFilter(this);
    }

    // Raised and held on top for a moment, so it is seen above the tool that
    // just showed its completion message.
    void mostrar_no_topo() {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        show();
        raise();
        activateWindow();
        auto* liberar = new QTimer(this);
        liberar->setObjectName("liberar_topo");
        liberar->setSingleShot(true);
        liberar->setInterval(MS_NO_TOPO);
        connect(liberar, &QTimer::timeout, this, [this] {
            setWindowFlag(Qt::WindowStaysOnTopHint, false);
            show();  // changing the flags hides a window
        });
        liberar->start();
    }

  protected:
    // Closing the owner closes this window too (a child window would
    // otherwise stay open after its owner is hidden).
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        if (objeto == dono_ && evento->type() == QEvent::Close)
            QTimer::singleShot(0, this, [this] {
                if (!dono_->isVisible()) close();
            });
        return QWidget::eventFilter(objeto, evento);
    }

  private:
    QWidget* dono_;
};

// The main window the process already shows: a visible window of its own, not
// a dialog (a message box would take the report with it when it closes), not
// a window owned by another, not a report window.
QWidget* janela_principal_aberta() {
    const auto principal = [](const QWidget* w) {
        return w && w->isVisible() && w->windowType() == Qt::Window && !w->parentWidget() &&
               w->objectName() != NOME_OBJETO_JANELA;
    };
    if (QWidget* ativa = QApplication::activeWindow(); principal(ativa)) return ativa;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (principal(w)) return w;
    return nullptr;
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
std::string ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// Platforms to try, in order, for an application object of our own.
std::string plataformas_pedidas() {
    if (std::string pedida = ambiente("QT_QPA_PLATFORM"); !pedida.empty()) return pedida;
    std::string r;
    if (!ambiente("WAYLAND_DISPLAY").empty()) r += "wayland;";
    if (!ambiente("DISPLAY").empty()) r += "xcb;";
    if (!r.empty()) r.pop_back();
    return r;
}

#endif

// An application object for a process that has none (the command line).
// Where the display comes from the environment, "offscreen" is added as the
// last platform so that an unreachable display ends in SemTelaGrafica instead
// of Qt aborting the process.
class AplicacaoPropria {
  public:
    AplicacaoPropria() : argumentos_{"auditoria_termos"} {
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        const std::string pedidas = plataformas_pedidas();
        if (pedidas.empty()) throw SemTelaGrafica("sem DISPLAY, WAYLAND_DISPLAY nem QT_QPA_PLATFORM");
        const bool offscreen = pedidas.find("offscreen") != std::string::npos;
        argumentos_.push_back("-platform");
        argumentos_.push_back(offscreen ? pedidas : pedidas + ";offscreen");
#endif
        for (std::string& a : argumentos_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
        argc_ = static_cast<int>(argumentos_.size());
        app_ = std::make_unique<QApplication>(argc_, argv_.data());
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        if (!offscreen && QGuiApplication::platformName() == QLatin1String("offscreen")) {
            app_.reset();
            throw SemTelaGrafica("nenhuma tela alcancavel para " + pedidas);
        }
#endif
    }

  private:
    std::vector<std::string> argumentos_;
    std::vector<char*> argv_;
    int argc_ = 0;
    std::unique_ptr<QApplication> app_;
};

}  // namespace

void exibir_janela_erros(const ResultadoAuditoria& resultado, QWidget* parent, const AcaoRevisar& revisar) {
    const std::string relatorio = formatar_relatorio(resultado);
    // A process whose application object has no widgets cannot show any.
    if (QCoreApplication::instance() && !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::cout << relatorio << std::endl;
        return;
    }
    try {
        std::unique_ptr<AplicacaoPropria> propria;
        if (!QCoreApplication::instance()) propria = std::make_unique<AplicacaoPropria>();
        QWidget* dono = parent ? parent : janela_principal_aberta();
        auto* janela = new JanelaErros(resultado, gui::qs(relatorio), dono, revisar);
        if (dono) {
            janela->mostrar_no_topo();
            return;
        }
        janela->mostrar_no_topo();
        gui::esperar_sinal(janela, &QObject::destroyed);
    } catch (const std::exception& e) {
        std::cout << relatorio << "\n(nao foi possivel abrir a janela: " << tipo_do_erro(e) << ")" << std::endl;
    } catch (...) {
        std::cout << relatorio << "\n(nao foi possivel abrir a janela: desconhecido)" << std::endl;
    }
}

ResultadoAuditoria auditar_e_exibir(const std::filesystem::path& csv_path,
                                    const std::optional<std::filesystem::path>& pasta_arquivos_n,
                                    std::string_view coluna_termo, QWidget* parent,
                                    const std::vector<std::string>& nao_processadas, const base::Segredos& segredos,
                                    const AcaoRevisar& revisar) {
    ResultadoAuditoria r = auditar_sem_falhar(csv_path, pasta_arquivos_n, coluna_termo, nao_processadas, segredos);
    if (ha_o_que_mostrar(r)) exibir_janela_erros(r, parent, revisar);  // never fails
    return r;
}

}  // namespace certidoes::auditoria_termos
