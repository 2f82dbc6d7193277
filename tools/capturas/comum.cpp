#include "comum.h"

#include <QApplication>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

#include <iostream>

namespace certidoes::capturas {

std::optional<QDir> pasta_de_saida(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: " << QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toStdString() << " PASTA\n";
        return std::nullopt;
    }
    return QDir(QString::fromLocal8Bit(argv[1]));
}

bool gravar(QWidget& janela, const QDir& pasta, const QString& nome) {
    janela.show();
    QApplication::processEvents();
    const QString caminho = pasta.filePath(nome);
    const bool ok = janela.grab().save(caminho);
    if (!ok)
        std::cerr << QCoreApplication::applicationName().toStdString() << ": não foi possível gravar "
                  << caminho.toStdString() << "\n";
    return ok;
}

}  // namespace certidoes::capturas
