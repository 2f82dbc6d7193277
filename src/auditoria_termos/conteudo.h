#pragma once

// What the rows of the CSV hold: the book type from the header, the error rows
// of failed extractions, expected fields left empty, and dates far from their
// neighbours' years.

#include "auditoria_termos/fonte_csv.h"
#include "auditoria_termos/lacunas.h"
#include "base/csv.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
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

// The columns a row of this header is expected to fill: the recognised type's
// expected columns present in the header, minus those that may stay empty;
// without a type, every non-empty header column but Arquivo.
std::vector<std::string> colunas_esperadas(const std::vector<std::string>& cabecalho);

struct ConteudoCsv {
    std::string tipo;
    std::vector<CampoAusente> campos_ausentes;
    std::vector<DataDiscrepante> datas_discrepantes;
};

// The content of the rows, read as they are visited (ver) in the audit's one
// pass: the error rows, the missing-field records, and the year of every row
// in every date column (2 bytes each); never the rows themselves.
class LeituraDoConteudo {
  public:
    LeituraDoConteudo(const FonteCsv& fonte, Coluna coluna_termo);

    void ver(const Linha& linha);

    // The error rows seen, in file order.
    std::vector<ErroExtracao> tirar_erros() { return std::move(erros_); }
    // Empty expected fields and date discrepancies in audit order: rows with a
    // number ascending (`numeros`, read in the same pass), then the others in
    // file order. The cells of the rows with a discrepancy are read again
    // (FonteCsv::revisitar). Fails when the rows were too many to number, or
    // like FonteCsv::revisitar.
    ConteudoCsv concluir(FonteCsv& fonte, const NumerosDoCsv& numeros);

  private:
    std::string tipo_;
    Coluna termo_, arquivo_;
    std::vector<Coluna> outras_;                                  // every column but Arquivo (error rows)
    std::vector<std::pair<std::string, Coluna>> esperadas_;       // expected columns
    std::vector<std::pair<std::string, Coluna>> datas_;           // date columns
    std::vector<std::deque<std::int16_t>> anos_;                  // per date column, per row
    std::vector<std::pair<std::size_t, CampoAusente>> ausentes_;  // file row, record
    std::vector<ErroExtracao> erros_;
    std::size_t linhas_ = 0;
};

// The error rows of a CSV: a non-empty Arquivo and every other column blank.
// Reads the whole CSV; fails like FonteCsv::percorrer.
std::vector<ErroExtracao> _erros_de_extracao(FonteCsv& fonte);

// The content audit of a CSV on its own (LeituraDoConteudo over one pass).
ConteudoCsv _auditar_conteudo_csv(FonteCsv& fonte, std::string_view coluna_termo);

}  // namespace certidoes::auditoria_termos
