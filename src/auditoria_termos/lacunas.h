#pragma once

// The record numbers of the CSV's rows and the gaps between numbers.

#include "auditoria_termos/fonte_csv.h"
#include "auditoria_termos/numero.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::auditoria_termos {

// A run of missing numbers longer than this is reported as one range (usually
// one misread cell far beyond the book's numbers) instead of number by number.
inline constexpr std::uint64_t MAX_LACUNA_NUMERO_A_NUMERO = 50;

// Consecutive missing record numbers, both ends included.
struct Lacuna {
    Termo primeiro = 0;
    Termo ultimo = 0;
    bool operator==(const Lacuna&) const = default;
};

// How many numbers the range holds, exactly, however far apart its ends are.
Numero tamanho(const Lacuna& lacuna);
// The numbers of a range of at most MAX_LACUNA_NUMERO_A_NUMERO numbers, as
// text; empty for a longer one, which callers name as a range.
std::vector<std::string> numeros_da_lacuna(const Lacuna& lacuna);

// The record number of every row of the CSV, in file order, as the rows are
// visited (ver): 8 bytes a row.
class NumerosDoCsv {
  public:
    using Codigo = Codificacao::Codigo;

    explicit NumerosDoCsv(Coluna coluna_termo) : coluna_(coluna_termo) {}

    void ver(const Linha& linha) {
        const std::string_view* c = linha.celula(coluna_);
        por_linha_.push_back(c ? codificacao_.codificar_texto(*c) : Codificacao::NENHUM);
    }

    Codificacao& codificacao() { return codificacao_; }
    const Codificacao& codificacao() const { return codificacao_; }
    // The code of each row's number (Codificacao::NENHUM without one), in file order.
    const std::deque<Codigo>& por_linha() const { return por_linha_; }
    // The distinct numbers, ascending.
    std::vector<Codigo> distintos() const;

  private:
    Coluna coluna_;
    Codificacao codificacao_;
    std::deque<Codigo> por_linha_;  // no reallocation: memory grows by the row, never doubles
};

// The gaps between ascending distinct numbers, given one by one.
class DetectorDeLacunas {
  public:
    explicit DetectorDeLacunas(const Codificacao& codificacao) : codificacao_(codificacao) {}
    void proximo(Codificacao::Codigo numero);
    std::vector<Lacuna> resultado() && { return std::move(lacunas_); }

  private:
    const Codificacao& codificacao_;
    std::optional<Codificacao::Codigo> anterior_;
    std::vector<Lacuna> lacunas_;
};

// Distinct record numbers of the `coluna_termo` column, ascending; none when
// the column is not in the header. Rows without a usable number are skipped.
// Reads the whole CSV; fails like FonteCsv::percorrer.
std::vector<Termo> _ler_ordens_do_csv(FonteCsv& fonte, std::string_view coluna_termo);

// Gaps between the members of an ascending list of distinct numbers.
std::vector<Lacuna> _detectar_lacunas(const std::vector<Termo>& numeros);

}  // namespace certidoes::auditoria_termos
