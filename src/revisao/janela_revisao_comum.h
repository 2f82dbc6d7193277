#pragma once

// What the review window's panels share: where an item's record lies in the
// book folder, and whether they are drawn on a dark palette. GUI library.

#include "revisao/livro_revisao.h"

#include <QPalette>

#include <string>

namespace certidoes::revisao {

// "arquivos/certidao_3227.txt" (or arquivos_N/...); empty for a record number without file.
std::string onde_esta(const ItemRevisao& item);

// Whether the palette is a dark one (its base darker than its text).
bool paleta_escura(const QPalette& p);

}  // namespace certidoes::revisao
