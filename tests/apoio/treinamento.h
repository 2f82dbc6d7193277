#pragma once

// The package certidoes-treinamento as it lays out its files, in a temporary
// prefix that the program's resource folder points into meanwhile.

#include "apoio/apoio.h"

#include <filesystem>
#include <string>

namespace certidoes::teste {

class TreinamentoInstalado {
  public:
    // `simulador` becomes <prefix>/libexec/certidoes-treinamento/simulador and
    // `cenario` its scenario; the book holds the photos of the folder `livro`,
    // or one small placeholder when it is empty. The resource folder is
    // <prefix>/share/certidoes until the end.
    TreinamentoInstalado(const fs::path& simulador, const fs::path& cenario, const fs::path& livro = {});
    ~TreinamentoInstalado();
    TreinamentoInstalado(const TreinamentoInstalado&) = delete;
    TreinamentoInstalado& operator=(const TreinamentoInstalado&) = delete;

    const fs::path& prefixo() const { return pasta_.caminho(); }
    fs::path simulador() const { return prefixo() / "libexec" / "certidoes-treinamento" / "simulador"; }
    fs::path livro() const { return prefixo() / "share" / "certidoes-treinamento" / "livro"; }
    fs::path cenario() const { return prefixo() / "share" / "certidoes-treinamento" / "cenario.json"; }

  private:
    PastaTemporaria pasta_;
    fs::path recursos_anteriores_;
};

}  // namespace certidoes::teste
