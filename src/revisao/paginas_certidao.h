#pragma once

// Which raw pages, and so which photos and sides, a record file's text came
// from: the index stage 1 keeps (paginas_brutas/indice_certidoes.json) with
// the resume manifest's photos of each page; for a folder transcribed before
// the index, the record's first and last lines looked up in the raw page
// transcriptions.

#include "base/indice_certidoes.h"
#include "transcription/retomada.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::revisao {

namespace fs = std::filesystem;

struct PaginaDaCertidao {
    std::string id;               // page identifier, "1V.jpg [esquerda]"
    std::string lado;             // esquerda, direita or inteira
    std::vector<fs::path> fotos;  // the page's photos, principal first; empty when not known
    bool operator==(const PaginaDaCertidao&) const = default;
};

struct PaginasDaCertidao {
    std::vector<PaginaDaCertidao> paginas;  // reading order
    bool pelo_texto = false;                // found in the raw pages, not in the index
};

class LocalizadorDePaginas {
  public:
    // Reads the index and the manifest of the book folder `pasta` and lists
    // its photos; the raw pages are read on the first lookup by text.
    explicit LocalizadorDePaginas(const fs::path& pasta);

    bool tem_indice() const { return indice_.lido(); }
    const base::IndiceCertidoes& indice() const { return indice_; }

    // The pages of record file `nome` (its content `conteudo`): its index
    // entry, or else the pages where its first and last text lines are found.
    // Never fails; no page when neither says.
    PaginasDaCertidao paginas_de(const std::string& nome, std::string_view conteudo) const;
    // The page with its photos, for an identifier.
    PaginaDaCertidao pagina(const std::string& id) const;

  private:
    struct PaginaBruta {
        std::string id;
        long ordem;
        std::vector<std::string> linhas;  // trimmed, blank lines dropped
    };
    const std::vector<PaginaBruta>& paginas_brutas() const;
    std::optional<long> primeira_meia() const;

    fs::path pasta_;
    base::IndiceCertidoes indice_;
    transcription::Manifesto manifesto_;
    std::vector<std::vector<std::string>> aberturas_;  // photo groups in folder order
    mutable std::optional<std::vector<PaginaBruta>> brutas_;
};

// How the window captions a page: "Folha 2 · página direita · foto 2.jpg +
// 2a.jpg" (the identifier itself when it has no designation).
std::string descrever_pagina(const PaginaDaCertidao& pagina);

// Reading-order key of a page identifier: its half-leaf index, the left page
// first; nothing for an identifier without designation.
std::optional<long> ordem_da_pagina(std::string_view id);

}  // namespace certidoes::revisao
