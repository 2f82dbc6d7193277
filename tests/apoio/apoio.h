#pragma once

// Test support: temporary folders, environment variables, seams.

#include "base/arquivos.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::teste {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
class PastaTemporaria : public base::PastaTemporaria {
  public:
    PastaTemporaria() : base::PastaTemporaria("certidoes-teste-") {}
};

// Sets (or unsets, with nullopt) an environment variable and restores it.
class VariavelAmbiente {
  public:
    VariavelAmbiente(std::string nome, std::optional<std::string> valor);
    ~VariavelAmbiente();
    VariavelAmbiente(const VariavelAmbiente&) = delete;
    VariavelAmbiente& operator=(const VariavelAmbiente&) = delete;

  private:
    std::string nome_;
    std::optional<std::string> anterior_;
};

// Points the program folder at a temporary folder and restores it. The user's
// folders ($XDG_CONFIG_HOME, $XDG_STATE_HOME) and the office-wide folder
// (/etc/certidoes) point into another temporary folder meanwhile, so a test
// never reads or writes the real ones.
class PastaPrograma {
  public:
    PastaPrograma();
    ~PastaPrograma();
    const fs::path& caminho() const { return pasta_.caminho(); }
    // The user's settings and state folders, and the office-wide one (none exists at first).
    fs::path configuracao() const { return usuario_.caminho() / "config" / "certidoes"; }
    fs::path estado() const { return usuario_.caminho() / "state" / "certidoes"; }
    fs::path sistema() const { return usuario_.caminho() / "etc" / "certidoes"; }

  private:
    PastaTemporaria pasta_;
    PastaTemporaria usuario_;
    VariavelAmbiente config_;
    VariavelAmbiente estado_;
    fs::path anterior_;
    fs::path sistema_anterior_;
};

void gravar(const fs::path& caminho, std::string_view conteudo);
std::string ler(const fs::path& caminho);
// Names of the entries of a folder, sorted.
std::vector<std::string> nomes_em(const fs::path& pasta);

}  // namespace certidoes::teste
