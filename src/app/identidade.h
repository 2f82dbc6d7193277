#pragma once

// How the program presents itself to the desktop: the id of its menu entry
// (the desktop matches its windows to that entry) and its window icon.

#include <optional>
#include <string>

namespace certidoes::app {

inline constexpr char ID_DESKTOP[] = "br.com.quorvel.certidoes";
// The icon theme's name of the product icon (the package installs it into hicolor).
inline constexpr char ICONE_TEMA[] = "br.com.quorvel.certidoes";
// The icon beside the program, for a portable copy (through shell::resource_path).
inline constexpr char ICONE_ARQUIVO[] = "img/icone.ico";

// The menu entry's id: the launcher's, or the tool's own entry for "--app <tool>"
// of a known tool.
std::string id_desktop(const std::optional<std::string>& app);

// Gives the application (a QGuiApplication must exist) the menu entry's id,
// as the desktop file name (Wayland's app id) and the application name (the
// class of X11's WM_CLASS, the entry's StartupWMClass), and the product icon:
// from the installed icon theme, else the file beside the program, else none
// (Qt's default). Called again before a tool's window, so a dock tells it
// from the launcher.
void apresentar_ao_desktop(const std::optional<std::string>& app);

// Qt's X11 platform names the class of every window's WM_CLASS once per
// process, after the first application name; so a tool opened from the
// launcher would keep the launcher's class. From this call on (a
// QGuiApplication must exist), each new window on X11 takes the application
// name of the moment it is created, the instance part unchanged. Elsewhere
// (Wayland: the desktop file name is read per window) it does nothing.
void dar_classe_a_cada_janela();

}  // namespace certidoes::app
