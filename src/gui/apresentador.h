#pragma once

// Dialog presenter seam: windows show their message dialogs through it, so
// tests can record them instead of blocking on a modal dialog.

#include "base/retornos.h"

#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace certidoes::gui {

using base::TipoDialogo;

class Apresentador {
  public:
    virtual ~Apresentador() = default;
    // Shows a modal dialog and returns when it is closed. Texts are plain text.
    virtual void mostrar(TipoDialogo tipo, const std::string& titulo, const std::string& texto, QWidget* pai) = 0;
    // Shows a dialog the window built itself (its own look, size and place) and
    // returns when it is closed; `titulo` and `texto` say what it shows. By
    // default hands them to `mostrar`, so a recording presenter never opens it.
    virtual void exibir(QDialog& dialogo, TipoDialogo tipo, const std::string& titulo, const std::string& texto);
    // Shows a folder chooser titled `titulo`, opened at `inicial` when that is
    // a folder, and returns the chosen folder, or nothing when cancelled. By
    // default returns nothing, so a recording presenter never opens it.
    virtual std::optional<std::string> escolher_pasta(const std::string& titulo, const std::string& inicial,
                                                      QWidget* pai);
    // Asks a yes-or-no question and answers yes or no. By default answers no,
    // so a recording presenter takes the cautious answer.
    virtual bool perguntar(const std::string& titulo, const std::string& texto, QWidget* pai);
};

// The presenter in use (Qt message boxes unless replaced).
Apresentador& apresentador();
// Replaces the presenter; nullptr restores the Qt one. The caller keeps ownership.
void definir_apresentador(Apresentador* novo);

}  // namespace certidoes::gui
