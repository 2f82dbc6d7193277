#pragma once

// Small book folders for the archive index's tests: record files with their
// header, the stage-2 CSV of the type, the record-file index with each
// record's pages.

#include "base/csv.h"

#include <filesystem>
#include <string>
#include <vector>

namespace certidoes::busca::teste {

namespace fs = std::filesystem;

struct CertidaoExemplo {
    std::string termo;      // record number: certidao_<termo>.txt (empty: certidao_N.txt in arquivos_N)
    base::LinhaCsv campos;  // the CSV row's columns besides Arquivo
    bool em_n = false;      // set apart in arquivos_N (with the _N suffix)
    int partes = 1;         // record files (certidao_<termo>_2.txt ...)
};

// Writes the book folder `pasta` of type `tipo`: the record files, the CSV
// "certidoes_<tipo>_<ts>.csv" (columns: Arquivo and every column the records
// use; arquivos_N's rows go to arquivos_N/certidoes_faltando_dados.csv) and
// paginas_brutas/indice_certidoes.json (record n on page "<n>.jpg [direita]").
void gravar_livro(const fs::path& pasta, const std::string& tipo, const std::vector<CertidaoExemplo>& certidoes,
                  const std::string& ts = "20250102_090000");

// The record file name of an example record.
std::string nome_do_arquivo(const CertidaoExemplo& c);

}  // namespace certidoes::busca::teste
