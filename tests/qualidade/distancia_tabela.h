#pragma once

// The edit distance by the plain table (m · n cells, one row kept): the
// reference the bit-parallel one is checked and measured against.

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string_view>
#include <vector>

namespace certidoes::qualidade::teste {

inline std::size_t distancia_pela_tabela(std::u32string_view a, std::u32string_view b) {
    std::vector<std::size_t> linha(b.size() + 1);
    std::iota(linha.begin(), linha.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = linha[0];
        linha[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t acima = linha[j];
            linha[j] = std::min({acima + 1, linha[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = acima;
        }
    }
    return linha[b.size()];
}

}  // namespace certidoes::qualidade::teste
