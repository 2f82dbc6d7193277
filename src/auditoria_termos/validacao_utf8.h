#pragma once

// UTF-8 checked in bulk, for a file read in blocks: ASCII a whole word at a
// time, a code point decoded only where a byte is not ASCII. Well-formed means
// what base::utf8_valido accepts (no overlong forms, no surrogates, nothing
// above U+10FFFF).

#include <cstddef>
#include <string_view>

namespace certidoes::auditoria_termos {

struct ValidacaoUtf8 {
    // Bytes from the start that are well-formed and end on a whole sequence.
    std::size_t validos = 0;
    // Whether an ill-formed sequence starts at `validos`; otherwise either all
    // bytes are valid or (when more may follow) the last ones begin a sequence
    // that the next block may complete.
    bool erro = false;
};

// Checks `bytes`. With `fim`, nothing follows them: a sequence cut at the end
// is an error.
ValidacaoUtf8 validar_utf8(std::string_view bytes, bool fim);

}  // namespace certidoes::auditoria_termos
