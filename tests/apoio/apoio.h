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

// Points the program folder at a temporary folder and restores it.
class PastaPrograma {
  public:
    PastaPrograma();
    ~PastaPrograma();
    const fs::path& caminho() const { return pasta_.caminho(); }

  private:
    PastaTemporaria pasta_;
    fs::path anterior_;
};

void gravar(const fs::path& caminho, std::string_view conteudo);
std::string ler(const fs::path& caminho);
// Names of the entries of a folder, sorted.
std::vector<std::string> nomes_em(const fs::path& pasta);

}  // namespace certidoes::teste
