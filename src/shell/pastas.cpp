#include "shell/pastas.h"

#include "base/arquivos.h"
#include "shell/logs.h"
#include "versao.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace certidoes::shell {

namespace {

std::mutex trava;
std::optional<fs::path> base_dir;
std::optional<fs::path> recursos;
std::optional<fs::path> sistema;
std::optional<bool> portatil;
std::function<bool(const fs::path&)> teste_gravavel;

fs::path pasta_do_executavel() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return fs::absolute(fs::current_path(ec));
}

// Callers hold `trava`.
const fs::path& base_dir_travado() {
    if (!base_dir) base_dir = pasta_do_executavel();
    return *base_dir;
}

fs::path pasta_pessoal() {
    if (const char* h = std::getenv("HOME"); h && fs::path(h).is_absolute()) return h;
    std::string buffer(16384, '\0');
    passwd pw{};
    passwd* r = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &r) == 0 && r && r->pw_dir &&
        fs::path(r->pw_dir).is_absolute())
        return r->pw_dir;
    // No home at all: a path nobody but root can write, so nothing lands in the working directory.
    return "/";
}

// $variavel when it is an absolute path (the only kind the XDG rules accept), else home / padrao.
fs::path pasta_xdg(const char* variavel, const fs::path& padrao) {
    if (const char* v = std::getenv(variavel); v && fs::path(v).is_absolute()) return fs::path(v) / "certidoes";
    return pasta_pessoal() / padrao / "certidoes";
}

// Creates `pasta` and each missing parent with mode 0700.
void criar_pastas_privadas(const fs::path& pasta) {
    std::error_code ec;
    if (fs::is_directory(pasta, ec)) return;
    if (pasta.has_parent_path() && pasta.parent_path() != pasta) criar_pastas_privadas(pasta.parent_path());
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(base::mensagem_errno(errno, pasta));
    if (!fs::is_directory(pasta, ec)) throw std::runtime_error(base::mensagem_errno(ENOTDIR, pasta));
}

}  // namespace

fs::path get_base_dir() {
    std::lock_guard l(trava);
    return base_dir_travado();
}

void definir_base_dir(const fs::path& pasta) {
    std::lock_guard l(trava);
    base_dir = fs::absolute(pasta);
    portatil.reset();
}

fs::path pasta_recursos() {
    {
        std::lock_guard l(trava);
        if (recursos) return *recursos;
    }
    return (get_base_dir().parent_path() / "share" / "certidoes").lexically_normal();
}

void definir_pasta_recursos(const fs::path& pasta) {
    std::lock_guard l(trava);
    recursos = fs::absolute(pasta);
}

fs::path resource_path(const fs::path& relativo) {
    std::error_code ec;
    const fs::path no_programa = get_base_dir() / relativo;
    if (fs::exists(no_programa, ec)) return no_programa;
    const fs::path no_pacote = pasta_recursos() / relativo;
    if (fs::exists(no_pacote, ec)) return no_pacote;
    return no_programa;
}

fs::path pasta_instalada() {
    return PASTA_EXECUTAVEIS_INSTALADOS;
}

bool e_copia_portatil() {
    std::lock_guard l(trava);
    if (!portatil) {
        const fs::path& pasta = base_dir_travado();
        std::error_code ec;
        const bool instalada = fs::equivalent(pasta, pasta_instalada(), ec) || pasta == pasta_instalada();
        const bool gravavel = teste_gravavel ? teste_gravavel(pasta) : ::access(pasta.c_str(), W_OK) == 0;
        portatil = gravavel && !instalada;
    }
    return *portatil;
}

void definir_teste_gravavel(std::function<bool(const fs::path&)> teste) {
    std::lock_guard l(trava);
    teste_gravavel = std::move(teste);
    portatil.reset();
}

fs::path pasta_sistema() {
    std::lock_guard l(trava);
    return sistema.value_or("/etc/certidoes");
}

void definir_pasta_sistema(const fs::path& pasta) {
    std::lock_guard l(trava);
    sistema = pasta;
}

fs::path pasta_configuracao() {
    if (e_copia_portatil()) return get_base_dir();
    return pasta_xdg("XDG_CONFIG_HOME", fs::path(".config"));
}

fs::path pasta_estado() {
    if (e_copia_portatil()) return get_base_dir();
    return pasta_xdg("XDG_STATE_HOME", fs::path(".local") / "state");
}

fs::path caminho_configuracao(const fs::path& nome) {
    return pasta_configuracao() / nome;
}

std::vector<fs::path> arquivos_env() {
    if (e_copia_portatil()) return {get_base_dir() / ".env"};
    return {pasta_sistema() / ".env", get_base_dir() / ".env", _caminho_env()};
}

fs::path _caminho_env() {
    return caminho_configuracao(".env");
}

fs::path criar_pasta_configuracao() {
    const fs::path pasta = pasta_configuracao();
    criar_pastas_privadas(pasta);
    return pasta;
}

fs::path criar_pasta_estado() {
    const fs::path pasta = pasta_estado();
    criar_pastas_privadas(pasta);
    return pasta;
}

fs::path ensure_logs_dir() {
    std::error_code ec;
    if (e_copia_portatil()) {
        const fs::path logs = get_base_dir() / "logs";
        fs::create_directory(logs, ec);
        return logs;
    }
    const fs::path logs = pasta_estado() / "logs";
    try {
        criar_pastas_privadas(logs);
    } catch (const std::exception&) {
        // The caller's write then fails and is handled there.
    }
    return logs;
}

fs::path guia_do_cartorio() {
    const fs::path pacote =
        (pasta_recursos().parent_path() / "doc" / "certidoes" / "guia" / "index.html").lexically_normal();
    const fs::path ao_lado = get_base_dir() / "guia" / "index.html";
    std::error_code ec;
    if (!fs::is_regular_file(pacote, ec) && fs::is_regular_file(ao_lado, ec)) return ao_lado;
    return pacote;
}

std::string abreviar_pessoal(const fs::path& caminho) {
    const std::string pessoal = pasta_pessoal().string();
    const std::string c = caminho.string();
    if (pessoal.size() > 1 && c.starts_with(pessoal + "/")) return "~" + c.substr(pessoal.size());
    return c;
}

fs::path caminho_log_diagnostico(std::string_view tipo) {
    const std::string nome = diag::arquivo_de_erros(tipo);
    if (!e_copia_portatil()) return pasta_estado() / nome;
    std::error_code ec;
    return fs::current_path(ec) / nome;
}

}  // namespace certidoes::shell
