#pragma once

// Small helpers the audit's modules share: digits, column look-ups, the
// record file's column.

#include "base/csv.h"
#include "base/texto.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::auditoria_termos {

// The record file's name in every CSV row (found by its exact name, like every column).
inline constexpr std::string_view COLUNA_ARQUIVO = "Arquivo";

inline bool digito(char c) {
    return c >= '0' && c <= '9';
}

inline bool contem(const std::vector<std::string>& lista, std::string_view valor) {
    return std::find(lista.begin(), lista.end(), valor) != lista.end();
}

// A control column's name as it is compared: trimmed and lower-cased.
inline std::string chave_controle(std::string_view coluna) {
    return base::minusculas(base::aparar(coluna));
}

// The cell of a row, or nullptr when the row lacks the column.
inline const std::string* celula(const base::LinhaCsv& linha, std::string_view coluna) {
    const auto it = linha.find(coluna);
    return it == linha.end() ? nullptr : &it->second;
}

// base::em_branco (only Unicode whitespace), answering at the first byte for
// the usual cell, which starts with an ASCII character that is not blank.
inline bool celula_em_branco(std::string_view celula) {
    for (std::size_t i = 0; i < celula.size(); ++i) {
        const auto c = static_cast<unsigned char>(celula[i]);
        if (c >= 0x80) return base::em_branco(celula.substr(i));
        if (c != ' ' && (c < '\t' || c > '\r')) return false;
    }
    return true;
}

}  // namespace certidoes::auditoria_termos
