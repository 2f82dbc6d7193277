#pragma once

// What a book's sample is drawn from, and the draw: the records of the
// folder's newest stage-2 CSV of the book type that have an extracted row, in
// page order, and a sample of them spread over the book's pages, kept in the
// review file.

#include "base/csv.h"
#include "base/indice_certidoes.h"
#include "revisao/arquivo_revisao.h"
#include "shell/perfis.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace certidoes::qualidade {

namespace fs = std::filesystem;

// The book as its quality is measured.
struct Populacao {
    fs::path pasta;
    std::string tipo;                  // the profile's PROGRAMA_CODIGO
    fs::path csv;                      // the newest stage-2 CSV of the type; empty when there is none
    std::vector<std::string> campos;   // the AI fields that CSV's run asked for, in CAMPOS_EXTRACAO order
    std::vector<std::string> colunas;  // their CSV columns, the fields the figures count
    std::vector<std::string> cabecalho;
    // Records with an extracted row (an error row has every field empty), by
    // key (the row's first file), in page order: by the first page the record
    // index gives its base file (sheet by sheet, front before verso), then by
    // record number and name for records the index does not know.
    std::vector<std::string> chaves;
    std::map<std::string, base::LinhaCsv, std::less<>> linhas;  // by key
    // Each record's files in arquivos/ (base first, then its parts), by key.
    std::map<std::string, std::vector<std::string>, std::less<>> arquivos;
    // Every record file of the book now, arquivos/ and arquivos_N/.
    std::set<std::string, std::less<>> existentes;
    bool contem(std::string_view chave) const { return linhas.find(chave) != linhas.end(); }
};

// Reads the folder's newest stage-2 CSV of the type, the record files'
// names and the index. Never fails: a CSV that cannot be read gives no records.
Populacao ler_populacao(const shell::PerfilCertidao& perfil, const fs::path& pasta,
                        const base::IndiceCertidoes& indice);

// The default sample size of the book: tamanho_da_amostra of its records.
std::size_t tamanho_padrao(const Populacao& p);

// Draws `tamanho` records (the default size when none, all of them at most)
// from `seed` (a fresh one when none): sortear_posicoes over the records in
// page order. `agora` is the draw's local time as the review file keeps it.
revisao::Amostra sortear(const Populacao& p, std::optional<std::size_t> tamanho, std::optional<std::uint64_t> semente,
                         std::string agora);

// Draws the book's sample and keeps it in the review file (any earlier sample
// is replaced; marks and corrections stay). Fails with std::runtime_error,
// for the clerk, when the folder has no stage-2 CSV of the type or it has no
// extracted record, and with the write error.
revisao::Amostra sortear_amostra(const shell::PerfilCertidao& perfil, const fs::path& pasta,
                                 std::optional<std::size_t> tamanho = std::nullopt,
                                 std::optional<std::uint64_t> semente = std::nullopt);

}  // namespace certidoes::qualidade
