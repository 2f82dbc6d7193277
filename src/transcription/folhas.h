#pragma once

// Archival sheet designations: 10 is the front of sheet 10, 10V its verso.

#include "base/padroes.h"

#include <optional>
#include <string>
#include <string_view>

namespace certidoes::transcription {

// Half-leaf index of the first page for the operator's first-page entry, or
// nothing when the entry is not recognised.
std::optional<long> _folha_para_meia(std::string_view valor);

// Designation of a half-leaf index: 20 gives "10", 21 gives "10V".
std::string _designacao(long meia);

// Page identifier: designation + ".jpg [" + side + "]".
std::string id_pagina(std::string_view designacao, std::string_view lado);

// The designation at the start of a page identifier (group 1); match it with no_inicio.
extern const base::Padrao RX_DESIGNACAO_ARQUIV;

struct PrimeiraFolha {
    long meia = 2;
    std::string aviso;  // run-log line when the entry was not recognised
};
// Reads the entry with the run's fallback (front of sheet 1).
PrimeiraFolha resolver_primeira_folha(std::string_view folha_dir_inicial);

}  // namespace certidoes::transcription
