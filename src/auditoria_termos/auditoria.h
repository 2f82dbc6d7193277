#pragma once

// Read-only audit of a finished CSV: gaps in the record numbers (TERMO), the
// gaps explained by records set apart in arquivos_N, rows with expected fields
// empty, and dates far from their neighbours' years. It never writes anything.

#include "base/csv.h"
#include "base/segredos.h"

#include <fmt/format.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::auditoria_termos {

namespace fs = std::filesystem;

// A whole number of any size, held as its decimal digits without leading
// zeros: a record number is compared, subtracted and listed exactly however
// long the cell it came from, where a 64-bit integer would drop it.
class Numero {
  public:
    Numero() = default;       // 0
    Numero(std::uint64_t n);  // NOLINT: implicit, so numbers read as numbers in code
    // The number of a run of decimal digits (leading zeros allowed); none when
    // `digitos` is empty or holds anything else.
    static std::optional<Numero> de_digitos(std::string_view digitos);

    const std::string& texto() const& { return digitos_; }
    std::string texto() && { return std::move(digitos_); }
    bool zero() const { return digitos_ == "0"; }
    Numero sucessor() const;
    Numero antecessor() const;  // of 0: 0

    friend Numero operator+(const Numero& a, const Numero& b);
    // a - b for a >= b; 0 otherwise.
    friend Numero operator-(const Numero& a, const Numero& b);
    // A longer number is larger; equal lengths compare digit by digit.
    friend std::strong_ordering operator<=>(const Numero& a, const Numero& b);
    friend bool operator==(const Numero& a, const Numero& b) = default;

  private:
    std::string digitos_ = "0";
};

std::ostream& operator<<(std::ostream& os, const Numero& n);

// A record number: a whole number from 1 up.
using Termo = Numero;

inline constexpr int LIMIAR_ANOS_DISCREPANCIA = 10;
inline constexpr std::size_t JANELA_VIZINHOS = 3;
inline constexpr std::size_t MIN_VIZINHOS_COM_ANO = 2;
inline constexpr std::string_view ARQ_MOTIVOS = "_motivos_separacao.csv";
// A run of missing numbers longer than this is reported as one range (usually
// one misread cell far beyond the book's numbers) instead of number by number.
inline constexpr std::uint64_t MAX_LACUNA_NUMERO_A_NUMERO = 50;

// A cell quoted in the audit's result and report is cut to this many code
// points: the report is for reading, and one misread cell must not make it
// (or the audit's memory) as large as the file.
inline constexpr std::size_t MAX_CHARS_CELULA_CITADA = 200;

// A text as the audit quotes it: when longer than MAX_CHARS_CELULA_CITADA
// code points, its first ones followed by "…" so that the whole stays within
// the limit; otherwise unchanged.
std::string cortar_citacao(std::string_view texto);
// A cell as the audit's result holds it: trimmed, then cortar_citacao.
std::string celula_citada(std::string_view celula);

// Consecutive missing record numbers, both ends included.
struct Lacuna {
    Termo primeiro = 0;
    Termo ultimo = 0;
    bool operator==(const Lacuna&) const = default;
};

struct Separado {
    std::string arquivo;   // file name in arquivos_N
    std::string termo;     // record number as written, may be empty
    std::string folha;     // may be empty
    std::string livro;     // may be empty
    std::string motivo;    // why it was set apart
    std::string faltando;  // fields reported missing, may be empty
    std::string inicio;    // first text line, at most 90 characters, may be empty
    std::string procurar;  // where to look for it in the book
    bool operator==(const Separado&) const = default;
};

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

// A record file the run did not get to (it was interrupted): no row, not missing.
struct NaoProcessada {
    std::string termo;    // the record number of its file name, or empty
    std::string arquivo;  // the file name
    bool operator==(const NaoProcessada&) const = default;
};

struct ResultadoAuditoria {
    std::vector<std::string> termos_no_csv;         // distinct numbers of the CSV, ascending
    std::vector<std::string> faltando_justificado;  // set-apart numbers not in the CSV, ascending
    // Numbers missing with no set-apart record, as ascending ranges: a range
    // costs the same whatever it spans, so one far outlier cannot blow up the
    // result. total_faltando() counts the numbers.
    std::vector<Lacuna> faltando_real;
    std::size_t arquivos_n_consultados = 0;
    std::vector<Separado> separados;
    std::string erro;  // why the audit did not run; the other fields then keep their defaults
    std::vector<CampoAusente> campos_ausentes;
    std::vector<DataDiscrepante> datas_discrepantes;
    std::string tipo;  // casamento, nascimento, obito or empty
    // Warnings for what the audit did not read: entries of arquivos_N (or the
    // folder itself) that are symbolic links.
    std::vector<std::string> ignorados;
    // Error rows of the CSV, in file order. Their numbers are never gaps, and,
    // like justified numbers, extend the range; they are not missing-field records.
    std::vector<ErroExtracao> erros_extracao;
    // What the caller said the run did not process (an interrupted run), in the
    // order given; their numbers are never gaps either. Kept even when `erro` is set.
    std::vector<NaoProcessada> nao_processadas;

    // Whether the CSV is a partial run's.
    bool parcial() const { return !nao_processadas.empty(); }
};

// How many numbers the range holds, exactly, however far apart its ends are.
Numero tamanho(const Lacuna& lacuna);
// How many numbers faltando_real holds (numbers, not ranges).
Numero total_faltando(const ResultadoAuditoria& resultado);
// The numbers of a range of at most MAX_LACUNA_NUMERO_A_NUMERO numbers, as
// text; empty for a longer one, which callers name as a range.
std::vector<std::string> numeros_da_lacuna(const Lacuna& lacuna);

// Audits the CSV and the folder of set-apart records. A CSV that is missing,
// empty, or has no usable number in `coluna_termo` gives a result with `erro`
// set. Fails (std::runtime_error, base::ErroDecodificacao,
// base::ErroCsvMalformado) only when the CSV exists but cannot be read, is not
// valid UTF-8 or has broken quoting (the message names the line): such a CSV
// is not audited at all. Every later failure is absorbed (see the steps below).
// `nao_processadas`: the record files (first file of each record) that an
// interrupted run did not process; they are listed as such, never as missing.
ResultadoAuditoria auditar_sequencia_termos(const fs::path& csv_path, const fs::path& pasta_arquivos_n,
                                            std::string_view coluna_termo = "TERMO",
                                            const std::vector<std::string>& nao_processadas = {});

// Blanks every piece of the secrets (base::Segredos::ocultar) in every text
// of the result: its cells, names and excerpts come from files.
void ocultar_segredos(ResultadoAuditoria& resultado, const base::Segredos& segredos);

// --- Steps of the audit, public for the tests. ---

// Record number of a text: its first run of decimal digits, of any length;
// none when there is no digit or the run reads as 0. 26V, "TERMO 26" and 026
// read 26.
std::optional<Termo> _extrair_ordem(std::string_view texto);

// The rows of a CSV, visited in file order as often as a step needs: from a
// table in memory, or streamed from the file anew at each visit, so that the
// audit never holds more than one row of the file at a time.
class FonteCsv {
  public:
    FonteCsv(const base::TabelaCsv& tabela);  // NOLINT: implicit, the tests pass tables
    // Reads the header. Fails like base::LeitorCsv.
    explicit FonteCsv(fs::path arquivo);

    const std::vector<std::string>& cabecalho() const { return cabecalho_; }
    // Calls `visitar` with each data row, in file order. Fails like
    // base::LeitorCsv when the source is a file.
    void percorrer(const std::function<void(const base::LinhaCsv&)>& visitar) const;

  private:
    const base::TabelaCsv* tabela_ = nullptr;
    fs::path arquivo_;
    std::vector<std::string> cabecalho_;
};

// Distinct record numbers of the `coluna_termo` column, ascending; none when
// the column is not in the header. Rows without a usable number are skipped.
std::vector<Termo> _ler_ordens_do_csv(const FonteCsv& fonte, std::string_view coluna_termo);

// The record number in a stage-2 record name: "certidao_3230.txt" and
// "certidao_3227.txt (+1 parte(s))" (any case) give 3230 and 3227; other names none.
std::optional<Termo> termo_do_arquivo(std::string_view nome);

// The error rows of a CSV: a non-empty Arquivo and every other column blank.
std::vector<ErroExtracao> _erros_de_extracao(const FonteCsv& fonte);

// Words naming the record's principal person, from the header cells.
std::string _nome_principal(const std::vector<std::string>& cabecalho);

// One entry per .txt file of `pasta` (any case), in ascending order of the
// lower-cased names, described from its header markers and the optional
// reasons file. A missing or unreadable folder gives none; an unreadable file
// is listed with empty markers and excerpt. A symbolic link is never read,
// nor a folder that is one: each gets a warning in `ignorados` (when given).
std::vector<Separado> _descrever_arquivos_n(const fs::path& pasta, std::string_view nome_principal,
                                            std::vector<std::string>* ignorados = nullptr);

// The face after a sheet designation: 5 -> 5V, 5V -> 6, 07 -> 7V; empty when
// the designation is not digits with an optional V.
std::string _proxima_face(std::string_view folha);

// Gaps between the members of an ascending list of distinct numbers.
std::vector<Lacuna> _detectar_lacunas(const std::vector<Termo>& numeros);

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
// Empty expected fields and date discrepancies of the rows, in audit order
// (rows with a number ascending, then the others in file order). Holds a few
// dozen bytes per row, not the rows: the cells of the rows it reports are
// fetched in a second visit.
ConteudoCsv _auditar_conteudo_csv(const FonteCsv& fonte, std::string_view coluna_termo);

}  // namespace certidoes::auditoria_termos

template <>
struct fmt::formatter<certidoes::auditoria_termos::Numero> : fmt::formatter<std::string_view> {
    auto format(const certidoes::auditoria_termos::Numero& n, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(n.texto(), ctx);
    }
};
