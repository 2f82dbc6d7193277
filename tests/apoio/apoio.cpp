#include "apoio/apoio.h"

#include "shell/pastas.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace certidoes::teste {

VariavelAmbiente::VariavelAmbiente(std::string nome, std::optional<std::string> valor) : nome_(std::move(nome)) {
    if (const char* v = std::getenv(nome_.c_str())) anterior_ = v;
    if (valor)
        ::setenv(nome_.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nome_.c_str());
}

VariavelAmbiente::~VariavelAmbiente() {
    if (anterior_)
        ::setenv(nome_.c_str(), anterior_->c_str(), 1);
    else
        ::unsetenv(nome_.c_str());
}

PastaPrograma::PastaPrograma()
    : config_("XDG_CONFIG_HOME", (usuario_.caminho() / "config").string()),
      estado_("XDG_STATE_HOME", (usuario_.caminho() / "state").string()),
      anterior_(shell::get_base_dir()),
      sistema_anterior_(shell::pasta_sistema()) {
    shell::definir_base_dir(pasta_.caminho());
    shell::definir_pasta_sistema(sistema());
}

PastaPrograma::~PastaPrograma() {
    shell::definir_base_dir(anterior_);
    shell::definir_pasta_sistema(sistema_anterior_);
}

void gravar(const fs::path& caminho, std::string_view conteudo) {
    if (caminho.has_parent_path()) fs::create_directories(caminho.parent_path());
    std::ofstream f(caminho, std::ios::binary);
    f.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
}

std::string ler(const fs::path& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> nomes_em(const fs::path& pasta) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec))
        r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace certidoes::teste
