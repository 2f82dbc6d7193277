#include "busca/acervo.h"

#include "base/texto.h"
#include "shell/configuracao.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace certidoes::busca {

fs::path pasta_dados() {
    if (const char* v = std::getenv("XDG_DATA_HOME"); v && fs::path(v).is_absolute()) return fs::path(v) / "certidoes";
    fs::path pessoal = "/";
    if (const char* h = std::getenv("HOME"); h && fs::path(h).is_absolute()) {
        pessoal = h;
    } else {
        std::string buffer(16384, '\0');
        passwd pw{};
        passwd* r = nullptr;
        if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &r) == 0 && r && r->pw_dir &&
            fs::path(r->pw_dir).is_absolute())
            pessoal = r->pw_dir;
    }
    return pessoal / ".local" / "share" / "certidoes";
}

fs::path caminho_indice_padrao() {
    return pasta_dados() / ARQUIVO_INDICE_ACERVO;
}

std::vector<fs::path> separar_raizes(std::string_view valor) {
    std::vector<fs::path> r;
    std::size_t inicio = 0;
    while (inicio <= valor.size()) {
        const auto fim = std::min(valor.find(SEPARADOR_ACERVO, inicio), valor.size());
        const std::string pasta = base::aparar(valor.substr(inicio, fim - inicio));
        if (!pasta.empty()) r.emplace_back(pasta);
        inicio = fim + 1;
    }
    return r;
}

std::vector<fs::path> raizes_do_acervo() {
    return separar_raizes(shell::_ler_env(CHAVE_ACERVO));
}

fs::path pasta_normalizada(const fs::path& pasta) {
    std::error_code ec;
    fs::path r = fs::absolute(pasta, ec);
    if (ec) r = pasta;
    r = r.lexically_normal();
    if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
    return r;
}

}  // namespace certidoes::busca
