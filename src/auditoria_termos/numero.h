#pragma once

// Record numbers as the audit reads them: whole numbers of any length, read
// from a cell or from a stage-2 record file name, and kept compactly.

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Record numbers of one audit in 8 bytes each: a number of at most
// MAX_DIGITOS_CURTO digits is its own code; a longer one (a misread cell) is
// kept here and coded by its place above 2^63. Codes compare as their numbers
// do through menor() and igual().
class Codificacao {
  public:
    using Codigo = std::uint64_t;
    static constexpr std::size_t MAX_DIGITOS_CURTO = 18;
    static constexpr Codigo NENHUM = UINT64_MAX;  // no number: after every number in menor()

    Codigo codificar(const Numero& n);
    // The code of _extrair_ordem(texto), NENHUM when it has none; a short
    // number is read without building a Numero.
    Codigo codificar_texto(std::string_view texto);
    static bool curto(Codigo c) { return c < LONGO; }

    Numero numero(Codigo c) const;
    bool menor(Codigo a, Codigo b) const;
    bool igual(Codigo a, Codigo b) const;
    // Ascending by number, each number once.
    void ordenar(std::vector<Codigo>& codigos) const;

  private:
    static constexpr Codigo LONGO = Codigo{1} << 63;
    std::vector<Numero> longos_;
};

// Codes of many numbers (one per row, or a whole archive's distinct ones): a
// deque, whose memory grows block by block and never doubles as a vector's does.
using Codigos = std::deque<Codificacao::Codigo>;

// A list of texts, 8 bytes for each that is the plain decimal text (no
// leading zero) of a number of at most MAX_DIGITOS_CURTO digits; any other
// text is kept aside. The audit's result lists the CSV's numbers so: a whole
// archive's hundreds of thousands cost 8 bytes each. Reads like a vector of
// the texts.
class ListaTermos {
  public:
    ListaTermos() = default;
    ListaTermos(std::initializer_list<std::string_view> textos);  // NOLINT: implicit, a list of texts
    // The numbers of `codigos`, in that order.
    ListaTermos(Codigos codigos, const Codificacao& codificacao);

    std::size_t size() const { return valores_.size(); }
    bool empty() const { return valores_.empty(); }
    std::string operator[](std::size_t i) const;
    std::string front() const { return (*this)[0]; }
    std::string back() const { return (*this)[size() - 1]; }
    void push_back(std::string_view texto);
    void definir(std::size_t i, std::string_view texto);
    std::vector<std::string> textos() const;

    friend bool operator==(const ListaTermos& a, const ListaTermos& b) { return a.textos() == b.textos(); }

  private:
    static constexpr std::uint64_t FORA = std::uint64_t{1} << 63;  // the text is in outros_
    std::deque<std::uint64_t> valores_;
    std::map<std::size_t, std::string> outros_;  // by position
};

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
