#include "gui/apresentador.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace certidoes::gui {

namespace {

class ApresentadorQt final : public Apresentador {
  public:
    void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget* pai) override {
        const QMessageBox::Icon icone = tipo == TipoDialogo::erro    ? QMessageBox::Critical
                                        : tipo == TipoDialogo::aviso ? QMessageBox::Warning
                                                                     : QMessageBox::Information;
        QMessageBox caixa(icone, QString::fromStdString(titulo), QString::fromStdString(texto), QMessageBox::Ok, pai);
        caixa.setTextFormat(Qt::PlainText);
        caixa.exec();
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

Apresentador& apresentador() {
    return *atual;
}

void definir_apresentador(Apresentador* novo) {
    atual = novo ? novo : &padrao;
}

}  // namespace certidoes::gui
