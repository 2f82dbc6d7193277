#pragma once

// PCRE2 wrapper: UTF + UCP, compiled once (with JIT where available), safe to
// share between threads. Offsets are byte offsets into the UTF-8 subject.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::base {

class Casamento {
  public:
    // Whole match is group 0. An unset group yields an empty view.
    std::string_view grupo(std::size_t i) const;
    bool participou(std::size_t i) const;
    std::size_t inicio(std::size_t i = 0) const { return pares_.at(2 * i); }
    std::size_t fim(std::size_t i = 0) const { return pares_.at(2 * i + 1); }

  private:
    friend class Padrao;
    std::string_view sujeito_;
    std::vector<std::size_t> pares_;
};

class Padrao {
  public:
    enum Opcao : unsigned { nenhuma = 0, ignorar_caixa = 1 };

    // Fails with std::invalid_argument on a bad pattern (a programming error).
    explicit Padrao(std::string_view padrao, unsigned opcoes = nenhuma);
    ~Padrao();
    Padrao(Padrao&&) noexcept;
    Padrao& operator=(Padrao&&) noexcept;
    Padrao(const Padrao&) = delete;
    Padrao& operator=(const Padrao&) = delete;

    // First match at or after byte offset `inicio`.
    std::optional<Casamento> procurar(std::string_view texto, std::size_t inicio = 0) const;
    // Match that covers the whole text.
    std::optional<Casamento> inteiro(std::string_view texto) const;
    // Match anchored at the start of the text.
    std::optional<Casamento> no_inicio(std::string_view texto) const;
    bool contem(std::string_view texto) const { return procurar(texto).has_value(); }
    bool casa_inteiro(std::string_view texto) const { return inteiro(texto).has_value(); }

    // Every non-overlapping match, left to right (an empty match advances by
    // one code point).
    std::vector<Casamento> todos(std::string_view texto) const;
    // Replaces every match with the literal text `substituto`.
    std::string substituir(std::string_view texto, std::string_view substituto) const;

    struct Codigo;  // compiled pattern (opaque)

  private:
    std::optional<Casamento> casar(const Codigo& c, std::string_view texto, std::size_t inicio) const;
    std::unique_ptr<Codigo> livre_;
    std::unique_ptr<Codigo> ancorado_;
    std::unique_ptr<Codigo> inicial_;
};

}  // namespace certidoes::base
