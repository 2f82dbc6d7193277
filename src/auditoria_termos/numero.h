#pragma once

// Record numbers as the audit reads them: whole numbers of any length, read
// from a cell or from a stage-2 record file name.

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace certidoes::auditoria_termos {

// A whole number of any size, held as its decimal digits without leading
// zeros: a record number is compared, subtracted and listed exactly however
// long the cell it came from, where a 64-bit integer would drop it.
class Numero {
  public:
    Numero() = default;       // 0
    Numero(std::uint64_t n);  // NOLINT: implicit, so numbers read as numbers in code
    // The number of a run of decimal digits (leading zeros allowed); none when
    // `digitos` is empty or holds anything else.
    static std::optional<Numero> de_digitos(std::string_view digitos);

    const std::string& texto() const& { return digitos_; }
    std::string texto() && { return std::move(digitos_); }
    bool zero() const { return digitos_ == "0"; }
    Numero sucessor() const;
    Numero antecessor() const;  // of 0: 0

    friend Numero operator+(const Numero& a, const Numero& b);
    // a - b for a >= b; 0 otherwise.
    friend Numero operator-(const Numero& a, const Numero& b);
    // A longer number is larger; equal lengths compare digit by digit.
    friend std::strong_ordering operator<=>(const Numero& a, const Numero& b);
    friend bool operator==(const Numero& a, const Numero& b) = default;

  private:
    std::string digitos_ = "0";
};

std::ostream& operator<<(std::ostream& os, const Numero& n);

// A record number: a whole number from 1 up.
using Termo = Numero;

// Record number of a text: its first run of decimal digits, of any length;
// none when there is no digit or the run reads as 0. 26V, "TERMO 26" and 026
// read 26.
std::optional<Termo> _extrair_ordem(std::string_view texto);

// The record number in a stage-2 record name: "certidao_3230.txt" and
// "certidao_3227.txt (+1 parte(s))" (any case) give 3230 and 3227; other names none.
std::optional<Termo> termo_do_arquivo(std::string_view nome);

}  // namespace certidoes::auditoria_termos

template <>
struct fmt::formatter<certidoes::auditoria_termos::Numero> : fmt::formatter<std::string_view> {
    auto format(const certidoes::auditoria_termos::Numero& n, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(n.texto(), ctx);
    }
};
