#pragma once

// What the review window does to a record file: open it, save the clerk's
// text over it (only when nobody changed it meanwhile), give a record set
// apart in arquivos_N its number, and where the markers of a line are.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::revisao {

namespace fs = std::filesystem;

// A record file as the editor opened it.
struct VersaoAberta {
    std::string texto;   // the content, invalid UTF-8 shown as U+FFFD
    std::string sha256;  // of the bytes on disk
    bool utf8_invalido = false;
};

// Reads a record file. Fails with std::runtime_error when it cannot be read.
VersaoAberta abrir_certidao(const fs::path& caminho);
// The SHA-256 of the file's bytes now, or empty when it cannot be read.
std::string sha256_do_arquivo(const fs::path& caminho);

// The file is no longer the version the editor opened: another window, a
// text editor or a run changed (or removed) it.
class ArquivoMudou : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes `texto` over the record file in the record-file format, by atomic
// replace, unless the file is no longer the version of hash `aberta`
// (ArquivoMudou). Answers the new content's hash. Fails with the write error
// otherwise (a read-only folder): the old file then stands.
std::string salvar_certidao(const fs::path& caminho, std::string_view texto, std::string_view aberta);

// The record number is taken by another record file.
class NumeroEmUso : public std::runtime_error {
  public:
    NumeroEmUso(const std::string& mensagem, fs::path outro) : std::runtime_error(mensagem), outro_(std::move(outro)) {}
    const fs::path& outro() const { return outro_; }

  private:
    fs::path outro_;
};

// The record file (other than `exceto`) that already carries record number
// `numero`, compared by value (base::matricula_por_valor), in the book folder
// `pasta`: arquivos/certidao_{n}.txt or one of its parts, or a file of
// arquivos_N whose header has that number; empty when none.
fs::path arquivo_com_numero(const fs::path& pasta, std::string_view numero, const fs::path& exceto = {});

// "Salvar como certidão nº…": writes `texto`, with the value of `numero`
// (leading zeros dropped) as its record-number header, as
// arquivos/certidao_{numero}.txt of the book folder `pasta`, and only once
// that file is whole removes the record file `caminho_n` (in arquivos_N) it
// came from. The index and the review file follow the record to its new name.
// Fails with std::invalid_argument for a number that is not 1 to 10 digits or
// is zero, NumeroEmUso naming the record that has it, ArquivoMudou when
// `caminho_n` is no longer the version `aberta`, or the write error (then
// nothing changed). Answers the new file's path.
fs::path salvar_como_numero(const fs::path& pasta, const fs::path& caminho_n, std::string_view texto,
                            std::string_view numero, std::string_view aberta);

// The markers of a line of a record's text, as [begin, end) byte offsets into
// `linha`, and whether each is a header marker (MATRICULA, FOLHA, LIVRO).
struct TrechoMarcador {
    std::size_t inicio = 0;
    std::size_t fim = 0;
    bool cabecalho = false;
    bool operator==(const TrechoMarcador&) const = default;
};
std::vector<TrechoMarcador> marcadores_da_linha(std::string_view linha);

}  // namespace certidoes::revisao
