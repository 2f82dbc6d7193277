#pragma once

// What the screenshot programs share: the output folder from the command line
// and the grab of a window into a PNG file.

#include <QDir>
#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace certidoes::capturas {

// The folder given as the first argument; nothing, after a usage line on
// standard error, when there is none.
std::optional<QDir> pasta_de_saida(int argc, char** argv);

// The free area of the screens the windows are shot on: a large one, where
// each window opens at its own size, and a 1024 × 768 one.
inline const QRect TELA_GRANDE(0, 0, 1920, 1080);
inline const QRect TELA_1024X768(0, 0, 1024, 768);

// Shows `janela` (when it is not yet), lets it draw and writes what it shows
// to `nome` in `pasta` (PNG); false, with a line on standard error, when the
// file cannot be written.
bool gravar(QWidget& janela, const QDir& pasta, const QString& nome);

}  // namespace certidoes::capturas
