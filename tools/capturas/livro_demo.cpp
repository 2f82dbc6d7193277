#include "livro_demo.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <iostream>

namespace certidoes::capturas {

namespace {

bool rodar(const QString& programa, const QStringList& argumentos, const QProcessEnvironment& ambiente = {}) {
    QProcess p;
    if (!ambiente.isEmpty()) p.setProcessEnvironment(ambiente);
    p.start(programa, argumentos);
    if (!p.waitForFinished(180000) || p.exitCode() != 0) {
        std::cerr << QCoreApplication::applicationName().toStdString() << ": " << programa.toStdString() << " falhou\n"
                  << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

}  // namespace

bool preparar_livro(const ProgramasDemo& programas, const QString& pasta) {
    if (!rodar(programas.gerador, {pasta})) return false;
    const QString porta = pasta + QStringLiteral("-porta");
    QProcess simulador;
    simulador.start(programas.simulador,
                    {QStringLiteral("--cenario"), programas.cenario, QStringLiteral("--arquivo-porta"), porta});
    QString numero;
    for (int i = 0; i < 500 && numero.isEmpty(); ++i) {
        QThread::msleep(10);
        QFile arquivo(porta);
        if (arquivo.open(QIODevice::ReadOnly)) numero = QString::fromUtf8(arquivo.readAll()).trimmed();
    }
    if (numero.isEmpty()) return false;
    const QString base = QStringLiteral("http://127.0.0.1:%1/v1beta").arg(numero);
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("GEMINI_API_BASE"), base);
    ambiente.insert(QStringLiteral("GEMINI_API_KEY"), QStringLiteral("chave-demo"));
    ambiente.insert(QStringLiteral("T_GEMINI_MODEL"), QStringLiteral("gemini-demo-transcricao"));
    ambiente.insert(QStringLiteral("E_GEMINI_MODEL"), QStringLiteral("gemini-demo-extracao"));
    ambiente.insert(QStringLiteral("GEMINI_ESPERA_ESCALA"), QStringLiteral("0"));
    ambiente.insert(QStringLiteral("CERTIDOES_PLANILHA"), QStringLiteral("0"));
    const bool ok =
        rodar(programas.lote,
              {QStringLiteral("--tipo"), QStringLiteral("casamento"), QStringLiteral("--pasta"), pasta,
               QStringLiteral("--folha"), QStringLiteral("0V"), QStringLiteral("--etapa"), QStringLiteral("todas")},
              ambiente);
    simulador.kill();
    simulador.waitForFinished();
    return ok;
}

}  // namespace certidoes::capturas
