#pragma once

// How far a record's text as stage 1 wrote it is from the text the clerk
// checked: the edit distance over Unicode code points and the character error
// rate, the markers left out.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::qualidade {

// The Levenshtein distance of two texts of code points (insertions, deletions
// and substitutions of one code point, each costing 1). Bit-parallel (Myers,
// in Hyyrö's form for many words) within a diagonal band that doubles until the
// distance fits it: about n · (2d / 64) word steps for texts of length n at
// distance d, never the full table of m · n cells.
std::size_t distancia_edicao(std::u32string_view a, std::u32string_view b);

// A record's text as the error rate compares it: the lines of its files
// (LF or CR LF) without the <<<...>>> markers (the header's record number,
// sheet and book, margin marks), each trimmed, the empty ones left out, joined
// by LF; the files' texts joined by LF. Invalid UTF-8 counts as U+FFFD.
std::u32string texto_comparavel(const std::vector<std::string>& arquivos);

// The character error rate of `maquina` against `conferido`: the edit
// distance divided by the checked text's length (1 when that is empty), so
// it can exceed 1 when the machine wrote far more than there is.
double taxa_erro_caracteres(std::u32string_view maquina, std::u32string_view conferido);

}  // namespace certidoes::qualidade
