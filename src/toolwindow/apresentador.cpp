#include "toolwindow/apresentador.h"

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
        caixa.setTextFormat(Qt::PlainText);
        caixa.exec();
    }
};

ApresentadorQt padrao;
Apresentador* atual = &padrao;

}  // namespace

Apresentador& apresentador() {
    return *atual;
}

void definir_apresentador(Apresentador* novo) {
    atual = novo ? novo : &padrao;
}

}  // namespace certidoes::toolwindow
