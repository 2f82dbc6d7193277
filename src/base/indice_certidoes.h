#pragma once

// The index of a book's record files, paginas_brutas/indice_certidoes.json:
// one member per record file name (as it stands in arquivos/ or arquivos_N/),
// whose value holds "paginas", the identifiers of the raw pages its text came
// from in reading order, and "sha256", the hash of the content stage 1 wrote.
// Stage 1 writes it as it writes the record files; every rename of a record
// file (sequence correction, a record set apart, a number given in the review
// window) keeps it true. A record file whose content is not what its entry
// says stage 1 wrote was edited by a person, and no later run replaces it.
//
// What stage 1 wrote stays retrievable after a person edits the file: beside
// the index, paginas_brutas/textos_etapa1/<sha256>.txt holds each content an
// entry's hash names, byte for byte (so its name checks it). The texts are
// written with the index; one that is there already is not written again, and
// none is ever removed (an older hash may still name a journal's row). An
// index written before the texts were kept has none: its records have no text
// of stage 1 apart from the file itself while it is unedited.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace certidoes::base {

namespace fs = std::filesystem;

inline constexpr std::string_view PASTA_INDICE = "paginas_brutas";  // the raw pages' folder
inline constexpr std::string_view ARQUIVO_INDICE = "indice_certidoes.json";
inline constexpr std::string_view PASTA_TEXTOS_ETAPA1 = "textos_etapa1";  // in PASTA_INDICE
// The run-log words of a record stage 1 did not write again.
inline constexpr std::string_view MANTIDA_VERSAO_EDITADA = "mantida a versão editada";

// The book folder of a record folder: the parent of arquivos or arquivos_N,
// otherwise the folder itself.
fs::path pasta_do_livro(const fs::path& pasta_txt);

// Whether `nome` is a plain record-file name, one that stands in arquivos/ or
// arquivos_N/ and can lead nowhere else: one path component, not hidden, no
// separator or control character, at most 255 bytes, ending in ".txt" (any case).
bool e_nome_de_certidao(std::string_view nome);

// The members of an index file that were not plain record-file names.
struct IgnoradosDoIndice {
    std::size_t total = 0;
    std::vector<std::string> primeiros;  // the first few, for a warning
};

// An index with more entries than this, for a batch of `paginas` pages, is
// far larger than any book of that size (a page holds a few records; reruns
// and renames add a few names more): stage 1 rebuilds it.
constexpr std::size_t limite_do_indice(std::size_t paginas) {
    return 1000 + 50 * paginas;
}

struct EntradaIndice {
    std::vector<std::string> paginas;
    std::string sha256;
    bool operator==(const EntradaIndice&) const = default;
};

class IndiceCertidoes {
  public:
    // Reads the index of the book folder `pasta`. A missing, unreadable or
    // malformed file gives an empty index (a malformed member is left out). A
    // member whose name is not a plain record-file name is left out too and
    // counted in ignorados(); the next save drops it.
    explicit IndiceCertidoes(const fs::path& pasta);

    const fs::path& caminho() const { return caminho_; }
    // Whether an index file was read.
    bool lido() const { return lido_; }
    // Whether anything changed since it was read or saved.
    bool alterado() const { return alterado_; }
    std::size_t tamanho() const { return posicao_.size(); }
    // Names in the order their entries were first made.
    std::vector<std::string> nomes() const;
    const IgnoradosDoIndice& ignorados() const { return ignorados_; }

    const EntradaIndice* entrada(std::string_view nome) const;
    // Stage 1 wrote `conteudo` under `nome`, from `paginas`; its text is kept
    // with the next save (an index that had the entry but not the text changes).
    void registrar(const std::string& nome, std::vector<std::string> paginas, std::string_view conteudo);
    // The pages of an entry, its hash kept (a record kept as edited).
    void atualizar_paginas(const std::string& nome, std::vector<std::string> paginas);
    // The record of entry `antigo` now lives under `novo` (an entry of that
    // name is replaced); nothing when `antigo` has no entry.
    void renomear(const std::string& antigo, const std::string& novo);
    void remover(const std::string& nome);
    // Drops every entry whose record file is not in the book's folders now
    // (pasta_txt and its arquivos_N, links left out); answers how many went.
    std::size_t manter_so_as_do_livro(const fs::path& pasta_txt);

    // Whether `conteudo`, found under `nome`, is not what stage 1 wrote there:
    // false for a name without entry (nothing is known of it).
    bool editada(std::string_view nome, std::string_view conteudo) const;
    // Another name (not `exceto`) whose entry says stage 1 wrote exactly `conteudo`.
    std::optional<std::string> nome_com_conteudo(std::string_view conteudo, std::string_view exceto) const;
    // What stage 1 wrote under `nome`: the kept text its entry's hash names
    // (registered since the last save, or read back and checked against the
    // hash); nothing for a name without entry or whose text was not kept.
    std::optional<std::string> texto_etapa1(std::string_view nome) const;

    // Writes the texts registered since it was read, then replaces the index
    // atomically, creating the folders. Fails with the write error, and with
    // base::ErroLinkSimbolico when a folder is a symbolic link; a text that
    // cannot be written is left out (its record has no text of stage 1 to
    // compare with) and does not stop the index.
    void salvar();

  private:
    // Every operation costs the same however large the index is: a book has
    // tens of thousands of records, and stage 1 looks up each one it writes.
    struct Membro {
        std::string nome;
        EntradaIndice entrada;
        bool vivo = true;  // false: a gap left by a removal, skipped everywhere
    };
    IndiceCertidoes() = default;
    void acrescentar(std::string nome, EntradaIndice e);
    void trocar_entrada(std::size_t i, EntradaIndice e);
    void desindexar_hash(std::size_t i);
    void apagar(std::size_t i);
    void gravar_textos();
    std::string texto_do_indice() const;

    fs::path caminho_;
    bool lido_ = false;
    bool alterado_ = false;
    IgnoradosDoIndice ignorados_;
    std::deque<Membro> membros_;                                       // in the order first made; stable addresses
    std::unordered_map<std::string, std::size_t> posicao_;             // name -> its member
    std::unordered_map<std::string, std::set<std::size_t>> por_hash_;  // sha256 -> its members, in order
    std::unordered_map<std::string, std::string> textos_novos_;        // by hash, not yet written
};

// The text of stage 1 kept under `sha256` in the book folder `pasta`, when it
// is there and still hashes so; nothing otherwise. Never fails.
std::optional<std::string> texto_etapa1(const fs::path& pasta, std::string_view sha256);

// Reads the index of `pasta`, lets `mudar` change it and saves it when it
// changed, under one lock for every such update in this process (stage-2
// workers set records apart at the same time). Fails with the write error.
void atualizar_indice(const fs::path& pasta, const std::function<void(IndiceCertidoes&)>& mudar);

// What stage 1 does with a record it is about to write as `nome` with
// `conteudo` into `pasta_txt`: when an edited version of the record is on
// disk, under that name (in arquivos/ or arquivos_N/) or under a later name
// the index followed it to, that file stays and nothing is written.
struct VersaoEditada {
    std::string nome;   // the file kept
    fs::path caminho;   // where it is
    bool em_n = false;  // it is in arquivos_N
};
std::optional<VersaoEditada> versao_editada(const IndiceCertidoes& indice, const fs::path& pasta_txt,
                                            const std::string& nome, std::string_view conteudo);

// The file of record `nome` in the book's folders: arquivos/ first for an
// ordinary name, arquivos_N/ first for a problem name; nothing when neither
// holds it as a regular file (a link is nobody's record), when that folder is
// a link, or when `nome` is not a plain record-file name.
std::optional<fs::path> localizar_certidao(const fs::path& pasta_txt, std::string_view nome);

}  // namespace certidoes::base
