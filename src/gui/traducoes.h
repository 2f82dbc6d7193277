#pragma once

// Qt's own texts (standard buttons, the folder chooser) in Brazilian
// Portuguese, from Qt's translations installed with the system.

namespace certidoes::gui {

// Installs Qt's pt_BR translation into the application object (once per
// application object; call it after creating it). Answers whether the
// translation was found; without it Qt keeps its English texts.
bool carregar_traducoes_qt();

}  // namespace certidoes::gui
