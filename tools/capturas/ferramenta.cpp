// Screenshots of the tool windows (offscreen) for ./run capturas: the three
// windows idle, the marriage window at its minimum size, and the marriage
// window during stage 1 and after the normal ending (with its dialog), with
// scripted stand-ins for the image and text calls.

// libvips brings glib, which names a member "signals": it comes before Qt.
#include <vips/vips8>

#include "comum.h"
#include "gui/apresentador.h"
#include "modelo_roteirizado.h"
#include "shell/pastas.h"
#include "shell/perfis.h"
#include "toolwindow/janela_ferramenta.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>

namespace {

using namespace certidoes;

// Dialogs are counted; the normal ending's dialog is shown as the program
// shows it (not modal here) and shot over the window that owns it.
class DialogosFotografados final : public gui::Apresentador {
  public:
    void mostrar(gui::TipoDialogo, const std::string& titulo, const std::string& texto, QWidget* pai) override {
        ++vistos;
        if (titulo != "Processamento Concluido" || !pai || destino.isEmpty()) return;
        QMessageBox caixa(QMessageBox::Information, QString::fromStdString(titulo), QString::fromStdString(texto),
                          QMessageBox::Ok, pai);
        caixa.setTextFormat(Qt::PlainText);
        caixa.show();
        QApplication::processEvents();
        QPixmap tela = pai->grab();
        const QPixmap dialogo = caixa.grab();
        QPainter pintor(&tela);
        pintor.drawPixmap((tela.width() - dialogo.width()) / 2, (tela.height() - dialogo.height()) / 3, dialogo);
        pintor.setPen(QColor("#888"));
        pintor.drawRect((tela.width() - dialogo.width()) / 2, (tela.height() - dialogo.height()) / 3,
                        dialogo.width() - 1, dialogo.height() - 1);
        pintor.end();
        salvo = tela.save(destino);
    }
    int vistos = 0;
    QString destino;  // where the normal ending is shot
    bool salvo = false;
};

bool processar_ate(const std::function<bool()>& condicao) {
    QElapsedTimer relogio;
    relogio.start();
    while (!condicao()) {
        if (relogio.elapsed() > 60000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void foto(const std::string& caminho, int largura_pagina) {
    const vips::VImage img =
        (vips::VImage::black(2 * largura_pagina, 1800, vips::VImage::option()->set("bands", 3)) + 230)
            .cast(VIPS_FORMAT_UCHAR);
    img.write_to_file(caminho.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const auto saida = capturas::pasta_de_saida(argc, argv);
    if (!saida) return 2;
    const QDir& pasta = *saida;
    if (VIPS_INIT(argv[0]) != 0) return 1;
    QApplication app(argc, argv);
    const QTemporaryDir programa;
    const QTemporaryDir livro;
    shell::definir_base_dir(programa.path().toStdString());  // the selection files go there
    ::setenv("GEMINI_API_KEY", "chave-captura", 1);
    ::setenv("T_GEMINI_MODEL", "modelo-t", 1);
    ::setenv("E_GEMINI_MODEL", "modelo-e", 1);
    DialogosFotografados dialogos;
    gui::definir_apresentador(&dialogos);

    bool ok = true;
    for (const std::string tipo : {"casamento", "nascimento", "obito"}) {
        toolwindow::JanelaFerramenta janela(shell::perfil_por_codigo(tipo));
        ok = capturas::gravar(janela, pasta, QString::fromStdString("ferramenta_" + tipo + ".png")) && ok;
        if (tipo == "casamento") {
            janela.resize(janela.minimumSize());
            ok = capturas::gravar(janela, pasta, "ferramenta_casamento_minima.png") && ok;
        }
    }

    for (int i = 1; i <= 4; ++i)
        foto(livro.filePath(QString("%1.jpg").arg(i)).toStdString(), 1300 + 10 * i);
    // Three pages come back at once, the others wait until released.
    teste::ModeloRoteirizado modelo(3, [](int n) {
        return "<<<MATRICULA " + std::to_string(3224 + n) +
               ">>>\nAos vinte e dois dias do mes de marco de mil novecentos e trinta e quatro, nesta cidade, "
               "compareceram os contrahentes.";
    });
    {
        toolwindow::JanelaFerramenta janela(shell::perfil_por_codigo("casamento"));
        janela.definir_servicos_etapa1(modelo.servicos());
        janela.definir_servicos_etapa2({.chamar = [](std::string_view prompt) {
            // One record in eight answers out of the format: an error row.
            if (prompt.find("<<<MATRICULA 3230>>>") != std::string_view::npos) return std::string("Ilegivel.");
            return std::string(
                "DATA_REGISTRO|||vinte e dois de marco de mil novecentos e trinta e quatro\nLIVRO|||31\nFOLHA|||1\n"
                "NOME_NOIVO_SOLTEIRO|||Jose Ferreira da Silva\nSEXO_NOIVO|||M\nNOME_NOIVA_SOLTEIRA|||Ana Maria de "
                "Oliveira\nSEXO_NOIVA|||F\nDATA_CASAMENTO|||22/03/1934");
        }});
        janela.show();
        janela.findChild<QLineEdit*>("pasta")->setText(QDir::toNativeSeparators(livro.path()));
        janela.findChild<QLineEdit*>("folha")->setText("0V");
        janela.findChild<QLineEdit*>("livro")->setText("31");
        janela.findChild<QPushButton*>("iniciar")->click();
        auto* barra = janela.findChild<QProgressBar*>("barra");
        ok = processar_ate([&] { return barra->value() >= 30; }) && ok;
        ok = capturas::gravar(janela, pasta, "ferramenta_casamento_etapa1.png") && ok;
        dialogos.destino = pasta.filePath("ferramenta_casamento_concluida.png");
        modelo.liberar();
        ok = processar_ate([&] { return dialogos.vistos > 0 && !janela.execucao_em_andamento(); }) && ok;
        if (!dialogos.salvo) {
            std::cerr << "capturas_ferramenta: falha ao gravar ferramenta_casamento_concluida.png\n";
            ok = false;
        }
    }
    gui::definir_apresentador(nullptr);
    vips_shutdown();
    return ok ? 0 : 1;
}
