#include "gui/fontes.h"

namespace certidoes::gui {

namespace {

QFont fonte(const QStringList& familias, QFont::StyleHint dica, int pontos, bool negrito) {
    QFont f;
    f.setFamilies(familias);
    f.setStyleHint(dica);
    f.setPointSize(pontos);
    f.setBold(negrito);
    return f;
}

}  // namespace

QFont fonte_texto(int pontos, bool negrito) {
    static const QStringList familias = {"Arial", "Liberation Sans"};
    return fonte(familias, QFont::SansSerif, pontos, negrito);
}

QFont fonte_mono(int pontos, bool negrito) {
    static const QStringList familias = {"Consolas", "Liberation Mono", "DejaVu Sans Mono"};
    return fonte(familias, QFont::Monospace, pontos, negrito);
}

}  // namespace certidoes::gui
