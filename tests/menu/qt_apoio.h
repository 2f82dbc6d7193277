#pragma once

// Qt support for the launcher's tests: the application object, a dialog
// recorder, timers driven by hand and the daily log of the program folder.

#include "apoio/apoio.h"
#include "gui/apresentador.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QTimer;
class QWidget;

namespace certidoes::teste {

// Records every dialog instead of showing it, while it lives.
class GravadorDialogos final : public gui::Apresentador {
  public:
    GravadorDialogos() { gui::definir_apresentador(this); }
    ~GravadorDialogos() override { gui::definir_apresentador(nullptr); }
    GravadorDialogos(const GravadorDialogos&) = delete;
    GravadorDialogos& operator=(const GravadorDialogos&) = delete;

    struct Dialogo {
        gui::TipoDialogo tipo;
        std::string titulo, texto;
        QWidget* pai;
    };
    void mostrar(gui::TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget* pai) override {
        dialogos.push_back({tipo, titulo, texto, pai});
    }
    void abrir(const std::string& caminho) override { abertos.push_back(caminho); }
    std::vector<Dialogo> dialogos;
    std::vector<std::string> abertos;  // what was handed to the desktop to open
};

// Emits the timer's timeout now, as if its interval had passed.
void disparar(QTimer& temporizador);
// Processes events until `condicao` holds (at most 20 s); whether it holds.
bool processar_ate(const std::function<bool()>& condicao);
// Waits for every announcements worker to end (they read the environment).
bool aguardar_buscas();

// Texts of the labels under `w`, in creation order.
std::vector<std::string> textos(const QWidget* w);
// The label under `w` whose text is `texto`, or nullptr.
QLabel* rotulo_com(const QWidget* w, const QString& texto);

// The whole daily log of the program folder (every file, in name order).
std::string log_diario(const fs::path& programa);

}  // namespace certidoes::teste
