#pragma once

// The header markers of a record file as stage 2 reads them: a stricter,
// whole-line grammar than stage 1's, so that a doubtful value ("322?") never
// reaches the CSV.

#include "extraction/linha_csv.h"
#include "shell/perfis.h"

#include <optional>
#include <string>
#include <string_view>

namespace certidoes::extraction {

// Marker values keyed by the type's role columns (COLUNA_FOLHA, COLUNA_LIVRO,
// COLUNA_TERMO); a marker not found has no entry.
using MarcadoresTxt = LinhaCsv;

// For each of the sheet, book and record-number markers, the value of the
// first line of `texto` (LF or CR LF) that is wholly that marker. Sheet and
// book markers follow the type's MARCADOR_FOLHA_VERSO and
// MARCADOR_LIVRO_ALFANUMERICO; the record number is sanitised. Never fails.
MarcadoresTxt ler_marcadores_do_txt(const shell::PerfilCertidao& perfil, std::string_view texto);

// For a type whose sheet markers are digits only (MARCADOR_FOLHA_VERSO false),
// the sheet of the first line of `texto` that is wholly a verso sheet marker,
// as stage 1 writes it for a verso page ("<<<FOLHA 1V>>>" gives 1V): the sheet
// when the model gives none either. Nothing for the other types, whose
// markers ler_marcadores_do_txt already reads with their verso. Never fails.
std::optional<std::string> folha_verso_do_txt(const shell::PerfilCertidao& perfil, std::string_view texto);

}  // namespace certidoes::extraction
