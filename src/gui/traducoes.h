#pragma once

// Qt's own texts (standard buttons, the folder chooser) in Brazilian
// Portuguese, from Qt's translations installed with the system, and the
// application object of a process that opens one window.

#include <QApplication>

#include <memory>

namespace certidoes::gui {

// Installs Qt's pt_BR translation into the application object (once per
// application object; call it after creating it). Answers whether the
// translation was found; without it Qt keeps its English texts.
bool carregar_traducoes_qt();

// For a command line that opens one window: a QApplication when the process
// has none yet (null when it has one), with Qt's own texts loaded as above.
// Fails when the process's application object is not a QApplication.
std::unique_ptr<QApplication> aplicacao_da_janela();

}  // namespace certidoes::gui
