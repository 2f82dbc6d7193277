#pragma once

// How the audit quotes a text that came from a file (a cell, a name): cut, so
// that one misread cell cannot make the result or the report as large as the file.

#include <cstddef>
#include <string>
#include <string_view>

namespace certidoes::auditoria_termos {

// A cell quoted in the audit's result and report is cut to this many code
// points: the report is for reading, and one misread cell must not make it
// (or the audit's memory) as large as the file.
inline constexpr std::size_t MAX_CHARS_CELULA_CITADA = 200;

// A text as the audit quotes it: when longer than MAX_CHARS_CELULA_CITADA
// code points, its first ones followed by "…" so that the whole stays within
// the limit; otherwise unchanged.
std::string cortar_citacao(std::string_view texto);
// A cell as the audit's result holds it: trimmed, then cortar_citacao.
std::string celula_citada(std::string_view celula);

}  // namespace certidoes::auditoria_termos
