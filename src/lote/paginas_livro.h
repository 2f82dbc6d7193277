#pragma once

// The book's pages as the Batch API path sends them: for each opening of the
// photo folder, its left and right pages and the whole opening (for when its
// photos do not split), each with the identity the resume manifest keeps, and
// the fingerprint of that identity the job record keeps.

#include "ai/corpo.h"
#include "shell/perfis.h"
#include "transcription/retomada.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::lote {

namespace fs = std::filesystem;

// A page of the book as stage 1 queues it, with what makes its identity.
struct PaginaDoLivro {
    std::string id;
    std::vector<std::string> fotos;  // the photo names of its opening
    std::string lado;                // esquerda, direita or inteira
    std::string mime = "image/jpeg";
    std::vector<std::string> tipos;  // inteira: each photo's type as sent (one the service takes)
    transcription::IdentidadePagina identidade;
};

// The three ways one opening can go: its two pages, or whole.
struct AberturaDoLivro {
    PaginaDoLivro esquerda, direita, inteira;
};

// The images of an opening as they are sent: both pages from one split of
// each photo, or the whole opening when a photo does not split.
struct ImagensDaAbertura {
    std::vector<PaginaDoLivro> paginas;  // esquerda and direita, or inteira
    std::vector<ai::Imagens> imagens;    // one list per page, one image per photo
    std::string recusa;                  // whole photos that cannot be sent (named), or empty
};

// The fingerprint of a page's identity (SHA-256 of its photos' names, sizes
// and SHA-256, its side, model and prompt). Pure.
std::string impressao(const transcription::IdentidadePagina& identidade);

class PaginasDoLivro {
  public:
    // The photos of `pasta`, their pages numbered from `folha` (the
    // designation of the first one), sent to `modelo` with the prompts of
    // `variante`.
    PaginasDoLivro(fs::path pasta, std::string_view folha, shell::VariantePrompt variante, std::string modelo);

    // The openings in queue order. An opening with a photo that cannot be
    // read is left out, named with the reason in `ilegiveis` (when given).
    // Fails with std::runtime_error when the folder cannot be listed.
    std::vector<AberturaDoLivro> aberturas(std::vector<std::string>* ilegiveis = nullptr) const;
    // The images of one page as stage 1 sends it: the page cut from each
    // photo, or the whole photos in types the service takes (converted when
    // they are not). Fails with the read or split error, or with
    // transcription::FotoRecusada for a whole photo that cannot be converted.
    ai::Imagens imagens(const PaginaDoLivro& pagina) const;
    // Splits the opening's photos once for both its pages; sent whole when a
    // photo does not split (with `recusa` and no images when one of them
    // cannot be converted). Fails only when a photo cannot be read at all.
    ImagensDaAbertura dividir(const AberturaDoLivro& abertura) const;

    const fs::path& pasta() const { return pasta_; }

  private:
    fs::path pasta_;
    long primeira_meia_;
    shell::VariantePrompt variante_;
    std::string modelo_;
};

}  // namespace certidoes::lote
