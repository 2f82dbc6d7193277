#include "apoio/treinamento.h"

#include "shell/pastas.h"

namespace certidoes::teste {

TreinamentoInstalado::TreinamentoInstalado(const fs::path& simulador, const fs::path& cenario, const fs::path& livro)
    : recursos_anteriores_(shell::pasta_recursos()) {
    fs::create_directories(this->simulador().parent_path());
    fs::copy_file(simulador, this->simulador());
    fs::permissions(this->simulador(), fs::perms::owner_all);
    fs::create_directories(this->livro());
    fs::copy_file(cenario, this->cenario());
    if (livro.empty())
        gravar(this->livro() / "1.jpg", "foto");
    else
        for (const auto& f : fs::directory_iterator(livro))
            if (f.is_regular_file()) fs::copy_file(f.path(), this->livro() / f.path().filename());
    fs::create_directories(prefixo() / "share" / "certidoes");
    shell::definir_pasta_recursos(prefixo() / "share" / "certidoes");
}

TreinamentoInstalado::~TreinamentoInstalado() {
    shell::definir_pasta_recursos(recursos_anteriores_);
}

}  // namespace certidoes::teste
