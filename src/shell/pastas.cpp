#include "shell/pastas.h"

#include <mutex>
#include <optional>
#include <system_error>

namespace certidoes::shell {

namespace {

std::mutex trava;
std::optional<fs::path> base_dir;
std::optional<fs::path> recursos;

fs::path pasta_do_executavel() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return fs::absolute(fs::current_path(ec));
}

}  // namespace

fs::path get_base_dir() {
    std::lock_guard l(trava);
    if (!base_dir) base_dir = pasta_do_executavel();
    return *base_dir;
}

void definir_base_dir(const fs::path& pasta) {
    std::lock_guard l(trava);
    base_dir = fs::absolute(pasta);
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

fs::path _caminho_env() {
    return get_base_dir() / ".env";
}

fs::path ensure_logs_dir() {
    const fs::path logs = get_base_dir() / "logs";
    std::error_code ec;
    fs::create_directory(logs, ec);
    return logs;
}

}  // namespace certidoes::shell
