#pragma once

// The figures of a book as the clerk reads them: text for the batch runner and
// the audit report's "Qualidade" section, a table for the spreadsheet's
// "Qualidade" sheet, and the review window's header line. Numbers as written
// in Brazil (96,4 %, US$ 0,0123, 1.234.567).

#include "qualidade/qualidade.h"

#include <string>
#include <vector>

namespace certidoes::qualidade {

// The figures as text, one line each. Says so when the book has no CSV, no
// sample or no checked record of it.
std::string texto_qualidade(const Qualidade& q);
// The figures as a table, header row first.
std::vector<std::vector<std::string>> tabela_qualidade(const Qualidade& q);
// "Amostra: 28 de 30 conferidas — 96,4 % dos campos corretos (IC 95 %:
// 94,1–97,9 %)"; without figures yet, only the count; empty without a sample.
std::string linha_do_cabecalho(const Qualidade& q);

// A share as a percentage with one decimal: 0.964 gives "96,4 %".
std::string percentual(double fracao);

}  // namespace certidoes::qualidade
