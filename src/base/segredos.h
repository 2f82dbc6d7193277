#pragma once

// Blanking of secrets (the API key) in text that came from outside: an answer,
// a failure body, a file. A peer that echoes the key rarely echoes it whole:
// the first characters, a slice from the middle, halves split by a line break.
// So every run of JANELA_SEGREDO or more bytes that occurs in a secret is
// blanked, not only the whole secret.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::base {

// Shortest run of a secret's bytes that is blanked wherever it appears. Long
// enough that no ordinary text of a book holds 8 bytes in a row of a random
// 39-character key, short enough that a quoted piece of it tells nothing.
inline constexpr std::size_t JANELA_SEGREDO = 8;
inline constexpr std::string_view SEGREDO_OCULTO = "***";

// An immutable set of secrets and what finds them fast. Cheap to search: one
// table look-up per byte of text, a binary search only where the first two
// bytes of a window match some window of a secret.
class Segredos {
  public:
    // No secret: ocultar() gives the text unchanged.
    Segredos() = default;
    // Empty secrets are ignored.
    explicit Segredos(const std::vector<std::string>& segredos);

    bool vazio() const { return !estado_; }

    // The text with every run of JANELA_SEGREDO or more bytes found in a
    // secret replaced by "***" (one per blanked stretch; overlapping or
    // touching pieces make one stretch). A secret shorter than that is blanked
    // where it stands whole, not next to another letter, digit, '_' or '-'.
    // A blanked stretch never ends inside a UTF-8 sequence.
    std::string ocultar(std::string_view texto) const;
    // Whether ocultar() would change the text.
    bool contem(std::string_view texto) const;

  private:
    struct Estado {
        std::vector<std::string> curtos;     // secrets shorter than a window: found whole
        std::vector<std::uint64_t> janelas;  // every window of the long secrets, sorted
        std::bitset<65536> inicios;          // first two bytes of some window
    };
    // [inicio, fim) byte ranges to blank, sorted and merged.
    std::vector<std::pair<std::size_t, std::size_t>> trechos(std::string_view texto) const;

    std::shared_ptr<const Estado> estado_;  // shared: copies are cheap and immutable
};

}  // namespace certidoes::base
