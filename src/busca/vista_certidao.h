#pragma once

// A result of the search as the review window's panels show it: its book
// folder as a revisao::LivroRevisao that holds that one record and its CSV
// row, read without listing or auditing the whole book.

#include "busca/registro.h"
#include "revisao/livro_revisao.h"

#include <string>

namespace certidoes::busca {

struct VistaCertidao {
    bool disponivel = false;      // the book folder is there now
    revisao::LivroRevisao livro;  // the folder, its newest CSV, the record as its one item with its row
    std::string chave;            // the record's key in `livro` (its file name)
};

// Reads the record's header and its row of the newest CSV of its type (of
// arquivos_N/certidoes_faltando_dados.csv for a record set apart). Never
// fails: a book folder that is not there gives `disponivel` false and no
// item; a CSV that cannot be read leaves the record without row, and
// `livro.aviso` says why.
VistaCertidao vista_da_certidao(const CertidaoDoAcervo& certidao);

}  // namespace certidoes::busca
