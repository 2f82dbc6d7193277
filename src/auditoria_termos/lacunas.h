#pragma once

// The record numbers of the CSV and the gaps between them.

#include "auditoria_termos/fonte_csv.h"
#include "auditoria_termos/numero.h"

#include <cstdint>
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

// Distinct record numbers of the `coluna_termo` column, ascending; none when
// the column is not in the header. Rows without a usable number are skipped.
std::vector<Termo> _ler_ordens_do_csv(const FonteCsv& fonte, std::string_view coluna_termo);

// Gaps between the members of an ascending list of distinct numbers.
std::vector<Lacuna> _detectar_lacunas(const std::vector<Termo>& numeros);

}  // namespace certidoes::auditoria_termos
