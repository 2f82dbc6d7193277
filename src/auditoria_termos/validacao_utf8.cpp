#include "auditoria_termos/validacao_utf8.h"

#include <cstdint>
#include <cstring>

namespace certidoes::auditoria_termos {

ValidacaoUtf8 validar_utf8(std::string_view bytes, bool fim) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    constexpr std::uint64_t ALTOS = 0x8080808080808080ULL;
    std::size_t i = 0;
    while (i < n) {
        while (i + 16 <= n) {  // ASCII, two words at a time
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            if ((a | b) & ALTOS) break;
            i += 16;
        }
        if (i == n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length and the range of the second byte (Unicode's table of
        // well-formed sequences); the others are continuation bytes.
        std::size_t tamanho = 0;
        unsigned char min2 = 0x80, max2 = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            tamanho = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            tamanho = 3;
            if (c == 0xE0) min2 = 0xA0;
            if (c == 0xED) max2 = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            tamanho = 4;
            if (c == 0xF0) min2 = 0x90;
            if (c == 0xF4) max2 = 0x8F;  // nothing above U+10FFFF
        } else {
            return {i, true};
        }
        for (std::size_t k = 1; k < tamanho; ++k) {
            if (i + k >= n) return {i, fim};
            const unsigned char d = p[i + k];
            if (k == 1 ? (d < min2 || d > max2) : (d < 0x80 || d > 0xBF)) return {i, true};
        }
        i += tamanho;
    }
    return {n, false};
}

}  // namespace certidoes::auditoria_termos
