#include "gui/apresentador.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QUrl>

namespace certidoes::gui {

namespace {

QMessageBox::Icon icone_de(TipoDialogo tipo) {
    return tipo == TipoDialogo::erro    ? QMessageBox::Critical
           : tipo == TipoDialogo::aviso ? QMessageBox::Warning
                                        : QMessageBox::Information;
}

class ApresentadorQt final : public Apresentador {
  public:
    void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget* pai) override {
        QMessageBox caixa(icone_de(tipo), QString::fromStdString(titulo), QString::fromStdString(texto),
                          QMessageBox::Ok, pai);
        caixa.setTextFormat(Qt::PlainText);
        caixa.exec();
    }
    void mostrar_fim(const DialogoFim& d, QWidget* pai) override {
        QMessageBox caixa(pai);
        montar_dialogo_fim(caixa, d, [this](const std::string& caminho) { abrir(caminho); });
        caixa.exec();
    }
    void abrir(const std::string& caminho) override {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(caminho)));
    }
    void exibir(QDialog& dialogo, TipoDialogo, const std::string&, const std::string&) override { dialogo.exec(); }
    bool perguntar(const std::string& titulo, const std::string& texto, QWidget* pai) override {
        QMessageBox caixa(QMessageBox::Question, QString::fromStdString(titulo), QString::fromStdString(texto),
                          QMessageBox::Yes | QMessageBox::No, pai);
        caixa.setTextFormat(Qt::PlainText);
        caixa.setDefaultButton(QMessageBox::Yes);
        caixa.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
        caixa.button(QMessageBox::No)->setText(QStringLiteral("Nao"));
        return caixa.exec() == QMessageBox::Yes;
    }
    std::optional<std::string> escolher_pasta(const std::string& titulo, const std::string& inicial,
                                              QWidget* pai) override {
        const QString escolhida =
            QFileDialog::getExistingDirectory(pai, QString::fromStdString(titulo), QString::fromStdString(inicial));
        if (escolhida.isEmpty()) return std::nullopt;
        return QDir::toNativeSeparators(escolhida).toStdString();
    }
};

ApresentadorQt padrao;
Apresentador* atual = &padrao;

}  // namespace

bool Apresentador::perguntar(const std::string&, const std::string&, QWidget*) {
    return false;
}

void Apresentador::exibir(QDialog& dialogo, TipoDialogo tipo, const std::string& titulo, const std::string& texto) {
    mostrar(tipo, titulo, texto, dialogo.parentWidget());
}

std::optional<std::string> Apresentador::escolher_pasta(const std::string&, const std::string&, QWidget*) {
    return std::nullopt;
}

void Apresentador::mostrar_fim(const DialogoFim& d, QWidget* pai) {
    mostrar(d.tipo, d.titulo, d.texto, pai);
}

void Apresentador::abrir(const std::string&) {}

void montar_dialogo_fim(QMessageBox& caixa, const DialogoFim& d, const std::function<void(const std::string&)>& abrir) {
    caixa.setIcon(icone_de(d.tipo));
    caixa.setWindowTitle(QString::fromStdString(d.titulo));
    caixa.setTextFormat(Qt::PlainText);
    caixa.setText(QString::fromStdString(d.texto));
    if (!d.detalhes.empty()) caixa.setDetailedText(QString::fromStdString(d.detalhes));
    const auto botao = [&](const std::string& rotulo, const char* nome, const std::string& caminho) {
        QPushButton* b = caixa.addButton(QString::fromStdString(rotulo), QMessageBox::ActionRole);
        b->setObjectName(nome);
        // A message box closes on any of its buttons: these open and leave it open.
        if (auto* caixa_botoes = caixa.findChild<QDialogButtonBox*>())
            QObject::disconnect(b, &QAbstractButton::clicked, caixa_botoes, nullptr);
        QObject::connect(b, &QAbstractButton::clicked, &caixa, [abrir, caminho] {
            if (abrir) abrir(caminho);
        });
    };
    if (!d.pasta.empty()) botao("Abrir pasta", NOME_BOTAO_PASTA, d.pasta);
    if (!d.arquivo.empty())
        botao(d.rotulo_arquivo.empty() ? "Abrir CSV" : d.rotulo_arquivo, NOME_BOTAO_ARQUIVO, d.arquivo);
    QPushButton* ok = caixa.addButton(QMessageBox::Ok);
    caixa.setDefaultButton(ok);
    caixa.setEscapeButton(ok);
}

Apresentador& apresentador() {
    return *atual;
}

void definir_apresentador(Apresentador* novo) {
    atual = novo ? novo : &padrao;
}

}  // namespace certidoes::gui
