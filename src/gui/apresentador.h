#pragma once

// Dialog presenter seam: windows show their message dialogs through it, so
// tests can record them instead of blocking on a modal dialog.

#include "base/retornos.h"

#include <functional>
#include <optional>
#include <string>

class QDialog;
class QMessageBox;
class QWidget;

namespace certidoes::gui {

using base::TipoDialogo;

// The dialog of a run's ending, with its optional buttons. Each button opens
// its folder or file and leaves the dialog open; OK, Esc and the window's
// close button close it.
struct DialogoFim {
    TipoDialogo tipo = TipoDialogo::informacao;
    std::string titulo;
    std::string texto;
    std::string detalhes;        // the details box; empty for none
    std::string pasta;           // what "Abrir pasta" opens; empty: no such button
    std::string arquivo;         // what the file button opens; empty: no such button
    std::string rotulo_arquivo;  // the file button's text ("Abrir planilha", "Abrir CSV")
};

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
    // Shows a run's ending dialog (modal) until it is closed; its buttons open
    // their folder and file through `abrir`. By default hands the title and
    // main text to `mostrar`.
    virtual void mostrar_fim(const DialogoFim& dialogo, QWidget* pai);
    // Opens a file or folder with the desktop's own program. By default does
    // nothing, so a recording presenter never opens anything.
    virtual void abrir(const std::string& caminho);
};

inline constexpr char NOME_BOTAO_PASTA[] = "abrir_pasta";
inline constexpr char NOME_BOTAO_ARQUIVO[] = "abrir_arquivo";

// Fills a message box as the Qt presenter shows an ending (plain text, the
// details box, the buttons named NOME_BOTAO_PASTA and NOME_BOTAO_ARQUIVO, then
// OK, which is also what Esc and the window's close press), for the presenter
// and the screenshots. The two buttons call `abrir` with their folder or file
// and leave the box open.
void montar_dialogo_fim(QMessageBox& caixa, const DialogoFim& dialogo,
                        const std::function<void(const std::string&)>& abrir = {});

// The presenter in use (Qt message boxes unless replaced).
Apresentador& apresentador();
// Replaces the presenter; nullptr restores the Qt one. The caller keeps ownership.
void definir_apresentador(Apresentador* novo);

}  // namespace certidoes::gui
