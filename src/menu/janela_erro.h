#pragma once

// The launcher's modal error dialog.

#include <QDialog>

#include <string>

namespace certidoes::menu {

inline constexpr int DIALOGO_LARGURA = 420;
inline constexpr int DIALOGO_ALTURA = 220;

// A child window of `master`: ⚠, the title, the message and an OK button that
// closes it; 420 wide, 220 high (taller only when the message needs it), not
// resizable, placed over the centre of `master`. Texts are plain text.
class DialogoErro : public QDialog {
    Q_OBJECT

  public:
    DialogoErro(QWidget* master, const std::string& titulo, const std::string& mensagem);
};

// Builds a DialogoErro and shows it through the presenter seam; returns when
// it is closed.
void show_error_dialog(QWidget* master, const std::string& titulo, const std::string& mensagem);

}  // namespace certidoes::menu
