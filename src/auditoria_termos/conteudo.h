#pragma once

// What the rows of the CSV hold: the book type from the header, the error rows
// of failed extractions, expected fields left empty, and dates far from their
// neighbours' years.

#include "auditoria_termos/fonte_csv.h"
#include "auditoria_termos/numero.h"
#include "base/csv.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::auditoria_termos {

inline constexpr int LIMIAR_ANOS_DISCREPANCIA = 10;
inline constexpr std::size_t JANELA_VIZINHOS = 3;
inline constexpr std::size_t MIN_VIZINHOS_COM_ANO = 2;

struct CampoAusente {
    std::string termo;                // the row's record-number cell, as celula_citada
    std::string arquivo;              // the row's Arquivo cell, as celula_citada
    std::vector<std::string> campos;  // empty expected columns, in expected order
    bool operator==(const CampoAusente&) const = default;
};

struct DataDiscrepante {
    std::string termo;
    std::string arquivo;
    std::string coluna;  // the date column
    std::string data;    // the cell, as celula_citada (termo and arquivo too)
    int ano = 0;
    int ano_vizinhos = 0;  // reference year of the neighbouring rows
    int diferenca = 0;     // absolute difference
    bool operator==(const DataDiscrepante&) const = default;
};

// A row of the CSV whose extraction failed: every column but Arquivo is
// empty. Its record file exists; it needs extracting again, not registering
// as missing.
struct ErroExtracao {
    std::string termo;    // the record number of its file name, or empty
    std::string arquivo;  // the row's Arquivo cell, as celula_citada
    bool operator==(const ErroExtracao&) const = default;
};

// casamento, obito, nascimento or empty, from the header.
std::string _tipo_certidao(const std::vector<std::string>& cabecalho);

// Whether a row is stage 2's row of a record whose extraction failed: its
// Arquivo cell filled and every other column of `cabecalho` blank.
bool linha_de_erro(const base::LinhaCsv& linha, const std::vector<std::string>& cabecalho);

// The error rows of a CSV: a non-empty Arquivo and every other column blank.
std::vector<ErroExtracao> _erros_de_extracao(const FonteCsv& fonte);

// The columns a row of this header is expected to fill: the recognised type's
// expected columns present in the header, minus those that may stay empty;
// without a type, every non-empty header column but Arquivo.
std::vector<std::string> colunas_esperadas(const std::vector<std::string>& cabecalho);

struct ConteudoCsv {
    std::string tipo;
    std::vector<CampoAusente> campos_ausentes;
    std::vector<DataDiscrepante> datas_discrepantes;
};
// Empty expected fields and date discrepancies of the rows, in audit order
// (rows with a number ascending, then the others in file order). Holds a few
// dozen bytes per row, not the rows: the cells of the rows it reports are
// fetched in a second visit.
ConteudoCsv _auditar_conteudo_csv(const FonteCsv& fonte, std::string_view coluna_termo);
// The same, given the distinct numbers of the rows ascending (_ler_ordens_do_csv).
ConteudoCsv auditar_conteudo(const FonteCsv& fonte, std::string_view coluna_termo, const std::vector<Termo>& distintos);

}  // namespace certidoes::auditoria_termos
