#pragma once

// Deterministic clean-up of extracted values: dates, sheet, sex, skin colour,
// indigent flag, annulled records, and the birth and death book rules. All
// functions are total: a value that is not recognised is left alone or
// emptied, never guessed.

#include "extraction/linha_csv.h"
#include "shell/perfis.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace certidoes::extraction {

// The text in NFKD with combining marks removed ("º" gives "o").
std::string _sem_acento(std::string_view texto);

// A day or year written in digits ("1º", "1975") or in Portuguese words
// ("mil novecentos e vinte e nove"); nothing when it is neither.
std::optional<std::int64_t> _extenso_para_numero(std::string_view texto);

// The value as DD/MM/AAAA when it is a year-first, day-first or written-out
// date; otherwise the value exactly as given.
std::string normalizar_data(std::string_view valor);

// normalizar_data on every column of the row except "Arquivo".
void normalizar_datas_da_linha(LinhaCsv& linha);

// The sheet's number without leading zeros, "V" appended for a verso; empty
// without a digit.
std::string normalizar_folha(std::string_view valor);

// "MASCULINO", "FEMININO", "SEM EFEITO" or empty.
std::string normalizar_sexo(std::string_view valor);

// One of the valid skin colours, "SEM EFEITO" or empty.
std::string normalizar_cor_pele(std::string_view valor);

// "SIM" when the answer or, failing an explicit no, the record text says the
// deceased was indigent; "SEM EFEITO" or empty otherwise.
std::string normalizar_indigente(std::string_view valor, std::string_view texto);

// Whether a birth or death record is annulled, from the row's answers and the
// record text; always false for a type without book rules.
bool detectar_sem_efeito(const shell::PerfilCertidao& perfil, std::string_view texto, const LinhaCsv& linha);

// The birth-book rules, applied to the row in place.
void aplicar_regras_nascimento(LinhaCsv& linha, std::string_view texto);
// The death-book rules, applied to the row in place.
void aplicar_regras_obito(LinhaCsv& linha, std::string_view texto);
// The rules of the profile's REGRAS_LIVRO (none for marriage books).
void aplicar_regras_livro(const shell::PerfilCertidao& perfil, LinhaCsv& linha, std::string_view texto);

}  // namespace certidoes::extraction
