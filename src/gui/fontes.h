#pragma once

// The fonts the windows are drawn in: the Windows faces first, then faces of
// the same metrics on Linux (fonts-liberation2, fonts-dejavu-core), so a
// layout sized in characters looks the same on both.

#include <QFont>

namespace certidoes::gui {

// The application's face at `pontos` points.
QFont fonte(int pontos, bool negrito = false);
// Arial, else Liberation Sans, else any sans-serif face.
QFont fonte_texto(int pontos, bool negrito = false);
// Consolas, else Liberation Mono, else DejaVu Sans Mono, else any monospace face.
QFont fonte_mono(int pontos, bool negrito = false);

}  // namespace certidoes::gui
