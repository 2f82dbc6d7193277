#pragma once

// Resuming a book: each raw page in paginas_brutas/ is recorded in a manifest
// with what produced it (its photos' names, sizes and SHA-256, its side, the
// model and a fingerprint of the prompt). A resumed run reuses the raw text of
// every page whose identity matches exactly, instead of paying for it again.

#include "shell/perfis.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

inline constexpr std::string_view ARQUIVO_MANIFESTO = "manifesto.json";

struct FotoIdentificada {
    std::string nome;
    std::uintmax_t tamanho = 0;
    std::string sha256;
    bool operator==(const FotoIdentificada&) const = default;
};

struct IdentidadePagina {
    std::vector<FotoIdentificada> fotos;
    std::string lado;    // esquerda, direita or inteira
    std::string modelo;  // stage-1 model identifier
    std::string prompt;  // fingerprint of the prompt texts
    bool operator==(const IdentidadePagina&) const = default;
};

// Name, size and SHA-256 of a photo. Fails with std::runtime_error when it
// cannot be read.
FotoIdentificada identificar_foto(const std::filesystem::path& caminho);
// Fingerprint of every prompt text a page of this type gets (the preamble of
// complementary photos when it has several).
std::string impressao_do_prompt(shell::VariantePrompt tipo, std::size_t fotos, bool revisao);

// The manifest of one paginas_brutas folder. Thread-safe.
class Manifesto {
  public:
    // Reads the manifest when there is one; an unreadable or malformed one
    // counts as empty (every page is transcribed again).
    explicit Manifesto(std::filesystem::path pasta_brutas);

    // The raw text of page `id` when the manifest holds it for exactly this
    // identity and the raw file is still what was written.
    std::optional<std::string> reaproveitavel(const std::string& id, const IdentidadePagina& identidade) const;
    // Records a page written to its raw file `arquivo` (in the folder), and
    // replaces the manifest atomically. Never fails: a write failure only
    // becomes a diagnostic warning.
    void registrar(const std::string& id, const IdentidadePagina& identidade, const std::string& arquivo,
                   const std::string& texto);
    // What the manifest records of page `id` (its photos and side), when it
    // holds the page.
    std::optional<IdentidadePagina> identidade(const std::string& id) const;
    // Pages whose photos are still in `pasta_fotos` under the same names and
    // sizes: a cheap count, before any photo is read (the window's question).
    std::size_t candidatas(const std::filesystem::path& pasta_fotos) const;

  private:
    std::filesystem::path pasta_;
    mutable std::mutex trava_;
    nlohmann::ordered_json paginas_ = nlohmann::ordered_json::object();
};

}  // namespace certidoes::transcription
