#pragma once

// The search's results as a clerk reads them and takes them away: the type
// and the quality of a match in words, a record's names on one line, and the
// results written to a CSV or a spreadsheet.

#include "base/csv.h"
#include "busca/busca.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::busca {

namespace fs = std::filesystem;

// "igual", "sem acento", "som parecido", "começo do nome"; "pelos filtros"
// for a result found by the filters alone.
std::string_view semelhanca(const std::optional<Qualidade>& qualidade);

// "Casamento", "Nascimento", "Óbito"; the code itself for any other.
std::string nome_do_tipo(std::string_view codigo);

// The record's names on one line: each different name once, in the type's
// column order, " / " between them.
std::string nomes_juntos(const CertidaoDoAcervo& certidao);

// The columns of an export, in order, and one row per result.
extern const std::vector<std::string> COLUNAS_EXPORTACAO;
std::vector<base::LinhaCsv> linhas_de_exportacao(const std::vector<Resultado>& resultados);

// Writes the results to `destino` by atomic replace: a spreadsheet when it
// ends in .xlsx (any case), its bold line above the table `titulo` (what was
// searched), else a CSV. Answers the spreadsheet's warnings (values cut to
// what a cell holds). Fails with std::runtime_error when the file cannot be
// written.
std::vector<std::string> exportar_resultados(const std::vector<Resultado>& resultados, const fs::path& destino,
                                             const std::string& titulo = {});

}  // namespace certidoes::busca
