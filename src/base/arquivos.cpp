#include "base/arquivos.h"

#include "base/texto.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace certidoes::base {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

[[noreturn]] void falhar(int erro, const fs::path& caminho) {
    throw std::runtime_error(mensagem_errno(erro, caminho));
}

void gravar_tudo(int fd, std::string_view conteudo, const fs::path& caminho) {
    std::size_t feito = 0;
    while (feito < conteudo.size()) {
        const ssize_t n = ::write(fd, conteudo.data() + feito, conteudo.size() - feito);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            falhar(e, caminho);
        }
        feito += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string mensagem_errno(int erro, const fs::path& caminho) {
    return fmt::format("[Errno {}] {}: '{}'", erro, std::strerror(erro), caminho.string());
}

std::string ler_bytes(const fs::path& caminho) {
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) falhar(errno, caminho);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        falhar(EISDIR, caminho);
    }
    std::string dados;
    if (st.st_size > 0) dados.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            falhar(e, caminho);
        }
        if (n == 0) break;
        dados.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return dados;
}

std::string ler_texto_utf8(const fs::path& caminho) {
    std::string dados = ler_bytes(caminho);
    if (dados.starts_with(BOM)) dados.erase(0, BOM.size());
    if (!utf8_valido(dados))
        throw ErroDecodificacao(fmt::format("conteúdo que não é UTF-8 válido: '{}'", caminho.string()));
    return dados;
}

std::string ler_texto_tolerante(const fs::path& caminho) {
    std::string dados = ler_bytes(caminho);
    if (dados.starts_with(BOM)) dados.erase(0, BOM.size());
    return corrigir_utf8(dados);
}

void gravar_atomico(const fs::path& caminho, std::string_view conteudo) {
    static std::atomic<unsigned> contador{0};
    const fs::path pasta = caminho.has_parent_path() ? caminho.parent_path() : fs::path(".");
    const fs::path temporario =
        pasta / fmt::format(".{}.{}.{}.tmp", caminho.filename().string(), ::getpid(), contador.fetch_add(1));
    const int fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) falhar(errno, caminho);
    try {
        gravar_tudo(fd, conteudo, caminho);
    } catch (...) {
        ::unlink(temporario.c_str());
        throw;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int e = errno;
        ::unlink(temporario.c_str());
        falhar(e, caminho);
    }
    if (::rename(temporario.c_str(), caminho.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporario.c_str());
        falhar(e, caminho);
    }
}

void acrescentar(const fs::path& caminho, std::string_view conteudo) {
    const int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) falhar(errno, caminho);
    gravar_tudo(fd, conteudo, caminho);
    if (::close(fd) != 0) falhar(errno, caminho);
}

std::vector<fs::path> listar_pasta(const fs::path& pasta) {
    DIR* d = ::opendir(pasta.c_str());
    if (!d) falhar(errno, pasta);
    std::vector<fs::path> r;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view nome = e->d_name;
        if (nome == "." || nome == "..") continue;
        r.push_back(pasta / std::string(nome));
    }
    ::closedir(d);
    return r;
}

}  // namespace certidoes::base
