#pragma once

// The tool window's fields group: one check box per field of the type (six
// per column, then the next column), "Selecionar Todos", "Limpar Selecao" and
// the counter. It holds the field selection: loaded from the saved one when
// built, saved whole at every refresh. GUI library.

#include "shell/perfis.h"

#include <QGroupBox>

#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;

namespace certidoes::toolwindow {

class GradeCampos final : public QGroupBox {
    Q_OBJECT

  public:
    // The boxes of the profile's fields, checked as the saved selection says.
    // Nothing is saved until the first refresh (atualizar).
    explicit GradeCampos(const shell::PerfilCertidao& perfil, QWidget* pai = nullptr);

    // The checked AI fields, in CAMPOS_EXTRACAO order.
    std::vector<std::string> selecionados() const;
    // Checks (or clears) every box, then refreshes.
    void marcar_todos(bool marcado);
    // Refreshes the counter and saves the whole selection; a click on a box
    // and both buttons do it too.
    void atualizar();

  Q_SIGNALS:
    // The selection could not be saved. Said once per failure, until a save
    // succeeds or the failure changes.
    void falha_ao_salvar(const std::string& mensagem, const std::string& detalhe);

  private:
    const shell::PerfilCertidao& perfil_;
    std::vector<std::pair<std::string, QCheckBox*>> _check_vars;  // AI field, its box
    QLabel* contador_ = nullptr;
    std::string aviso_selecao_;  // the save failure last said
};

}  // namespace certidoes::toolwindow
