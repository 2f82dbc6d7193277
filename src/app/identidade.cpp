#include "app/identidade.h"

#include "base/texto.h"
#include "shell/pastas.h"
#include "shell/perfis.h"

#include <QGuiApplication>
#include <QIcon>

#include <filesystem>
#include <system_error>

namespace certidoes::app {

std::string id_desktop(const std::optional<std::string>& app) {
    if (!app) return ID_DESKTOP;
    const std::string chave = base::minusculas(base::aparar(*app));
    if (!shell::e_codigo_conhecido(chave)) return ID_DESKTOP;
    return std::string(ID_DESKTOP) + "." + chave;
}

void apresentar_ao_desktop(const std::optional<std::string>& app) {
    const QString id = QString::fromStdString(id_desktop(app));
    QGuiApplication::setDesktopFileName(id);
    // The class of WM_CLASS on X11, which the menu entry's StartupWMClass names.
    QCoreApplication::setApplicationName(id);
    QIcon icone = QIcon::fromTheme(QString::fromLatin1(ICONE_TEMA));
    if (icone.isNull()) {
        const std::filesystem::path arquivo = shell::resource_path(ICONE_ARQUIVO);
        if (std::error_code ec; std::filesystem::is_regular_file(arquivo, ec))
            icone = QIcon(QString::fromStdString(arquivo.string()));
    }
    if (!icone.isNull()) QGuiApplication::setWindowIcon(icone);
}

}  // namespace certidoes::app
