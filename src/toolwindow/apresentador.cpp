/*
 * Shows messages and dialogs through a presenter that can be swapped at run time. The Qt one is
 * the default and blocks until the operator answers.
 */
#include "toolwindow/apresentador.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

namespace certidoes::toolwindow {

namespace {

class ApresentadorQt final : public Apresentador {
  public:
    void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget* pai) override {
        const QMessageBox::Icon icone = tipo == TipoDialogo::erro    ? QMessageBox::Critical
                                        : tipo == TipoDialogo::aviso ? QMessageBox::Warning
                                                                     : QMessageBox::Information;
        QMessageBox caixa(icone, QString::fromStdString(titulo), QString::fromStdString(texto), QMessageBox::Ok, pai);
        // Without this Qt guesses the format, and a message containing tags would be shown as rich
        // text.
        caixa.setTextFormat(Qt::PlainText);
        caixa.exec();
    }
    void exibir(QDialog& dialogo, TipoDialogo, const std::string&, const std::string&) override { dialogo.exec(); }
};

ApresentadorQt padrao;
// Not owned: a replacement has to outlive its use, and passing null brings the Qt presenter back.
Apresentador* atual = &padrao;

}  // namespace

void Apresentador::exibir(QDialog& dialogo, TipoDialogo tipo, const std::string& titulo, const std::string& texto) {
    // A presenter that overrides just mostrar thus receives a dialog as its title and text, and
    // the dialog itself is not run.
    mostrar(tipo, titulo, texto, dialogo.parentWidget());
}

Apresentador& apresentador() {
    return *atual;
}

void definir_apresentador(Apresentador* novo) {
    atual = novo ? novo : &padrao;
}

}  // namespace certidoes::toolwindow
