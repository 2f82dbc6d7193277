#include "gui/fontes.h"

#include <QStringList>

namespace certidoes::gui {

namespace {

QFont com_familias(const QStringList& familias, QFont::StyleHint dica, int pontos, bool negrito) {
    QFont f = fonte(pontos, negrito);
    f.setFamilies(familias);
    f.setStyleHint(dica);
    return f;
}

}  // namespace

QFont fonte(int pontos, bool negrito) {
    QFont f;
    f.setPointSize(pontos);
    f.setBold(negrito);
    return f;
}

QFont fonte_texto(int pontos, bool negrito) {
    static const QStringList familias = {"Arial", "Liberation Sans"};
    return com_familias(familias, QFont::SansSerif, pontos, negrito);
}

QFont fonte_mono(int pontos, bool negrito) {
    static const QStringList familias = {"Consolas", "Liberation Mono", "DejaVu Sans Mono"};
    return com_familias(familias, QFont::Monospace, pontos, negrito);
}

}  // namespace certidoes::gui
