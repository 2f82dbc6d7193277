#pragma once

// The review file of a book folder, revisao_certidoes.json: what the clerk
// marked in the review window, so that "37 de 212 conferidas" survives closing
// it. One member per record file name (or "TERMO n" for a record number that
// has no file), whose value holds "estado" ("pendente", "alterada" or
// "conferida") and, for a record marked conferida, "sha256" of the content it
// had then: a record changed after it was checked is no longer conferida.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace certidoes::revisao {

namespace fs = std::filesystem;

inline constexpr std::string_view ARQUIVO_REVISAO = "revisao_certidoes.json";

enum class Estado { pendente, alterada, conferida };

std::string_view nome_do_estado(Estado e);

// The key of a record number without file.
std::string chave_de_termo(std::string_view numero);

class ArquivoRevisao {
  public:
    // Reads the review file of the book folder `pasta`; a missing, unreadable
    // or malformed file (or member) counts as empty.
    explicit ArquivoRevisao(const fs::path& pasta);

    const fs::path& caminho() const { return caminho_; }

    // The state kept for `chave`: conferida only while `conteudo` (the
    // record's content now, when it has a file) is what it was when marked;
    // conferida then changed counts as alterada.
    Estado estado(std::string_view chave, std::optional<std::string_view> conteudo = std::nullopt) const;
    // Whether anything is kept for `chave`.
    bool tem(std::string_view chave) const { return marcas_.find(chave) != marcas_.end(); }
    // Marks `chave`; `conteudo` is the record's content for conferida.
    void marcar(const std::string& chave, Estado estado, std::optional<std::string_view> conteudo = std::nullopt);
    // The record now lives under `novo`.
    void renomear(const std::string& antigo, const std::string& novo);
    // Every record marked alterada goes back to pendente (it was extracted again).
    void limpar_alteradas();
    std::size_t conferidas() const;

    // Replaces the file atomically. Fails with the write error.
    void salvar() const;

  private:
    struct Marca {
        Estado estado = Estado::pendente;
        std::string sha256;
    };
    fs::path caminho_;
    std::map<std::string, Marca, std::less<>> marcas_;
};

}  // namespace certidoes::revisao
