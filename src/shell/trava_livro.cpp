#include "shell/trava_livro.h"

#include "base/relogio.h"
#include "base/texto.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace certidoes::shell {

namespace {

using json = nlohmann::ordered_json;

constexpr int VERSAO_TRAVA = 1;
// More than any holder's name takes; a foreign file is not read whole.
constexpr std::size_t LIMITE_CONTEUDO = 4096;
// Texts of the file as a refusal shows them.
constexpr std::size_t LIMITE_CAMPO = 80;
// A holder that has locked the file but not yet written its name: asked again
// a few times before the book is said to be in use by someone unnamed.
constexpr int TENTATIVAS_SEM_NOME = 5;
constexpr base::Segundos PAUSA_SEM_NOME{0.02};

class Descritor {
  public:
    explicit Descritor(int fd = -1) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int fd() const { return fd_; }
    int soltar() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

enum class Bloqueio { obtido, ocupado, sem_suporte };

// flock without waiting. A file system that does not lock (some network
// shares) answers sem_suporte, with its errno in `erro`.
Bloqueio bloquear(int fd, int modo, int* erro = nullptr) {
    for (;;) {
        if (::flock(fd, modo | LOCK_NB) == 0) return Bloqueio::obtido;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return Bloqueio::ocupado;
        if (erro) *erro = errno;
        return Bloqueio::sem_suporte;
    }
}

// The books this process holds, by their folder's device and inode. Where a
// share turns flock into POSIX locks (NFS), those belong to the process, not
// to the descriptor: a second descriptor of this process would get the lock
// too, and closing it would let the first one's go. So this process asks
// here first and never opens the file of a book it holds.
using IdPasta = TravaLivro::IdPasta;
std::mutex trava_registro;
std::map<IdPasta, Detentor> livros_deste_processo;

std::optional<IdPasta> id_da_pasta(const fs::path& pasta) {
    struct stat st {};
    if (::stat(pasta.c_str(), &st) != 0) return std::nullopt;
    return IdPasta{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string ler_primeira_linha(const char* caminho) {
    std::ifstream f(caminho);
    std::string linha;
    std::getline(f, linha);
    return base::prefixo(base::aparar(linha), 64);
}

std::string id_da_maquina() {
    std::string id = ler_primeira_linha("/etc/machine-id");
    return id.empty() ? ler_primeira_linha("/var/lib/dbus/machine-id") : id;
}

std::string nome_do_computador() {
    char nome[256] = {};
    if (::gethostname(nome, sizeof nome - 1) != 0) return "";
    return nome;
}

std::string nome_do_usuario() {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* r = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &r) == 0 && r) return r->pw_name;
    return std::to_string(::geteuid());
}

Detentor este_processo(std::string_view programa) {
    Detentor d;
    d.programa = programa.empty() ? std::string(program_invocation_short_name) : std::string(programa);
    d.usuario = nome_do_usuario();
    d.computador = nome_do_computador();
    d.maquina = id_da_maquina();
    d.pid = static_cast<long>(::getpid());
    d.desde = base::formatar_local(base::agora(), "%Y-%m-%dT%H:%M:%S%z");
    return d;
}

bool vazio(const Detentor& d) {
    return d.programa.empty() && d.usuario.empty() && d.computador.empty() && d.maquina.empty() && d.pid == 0;
}

// What the file says, its texts made fit for a message; an empty or foreign
// content names nobody.
Detentor ler_detentor(int fd) {
    std::string bytes(LIMITE_CONTEUDO, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (n <= 0) return {};
    bytes.resize(static_cast<std::size_t>(n));
    const json j = json::parse(bytes, nullptr, false);
    if (!j.is_object()) return {};
    const auto texto = [&](const char* nome) {
        const auto it = j.find(nome);
        if (it == j.end() || !it->is_string()) return std::string();
        return base::para_log(base::prefixo(it->get<std::string>(), LIMITE_CAMPO));
    };
    Detentor d;
    d.programa = texto("programa");
    d.usuario = texto("usuario");
    d.computador = texto("computador");
    d.maquina = texto("maquina");
    d.desde = texto("desde");
    if (const auto it = j.find("pid"); it != j.end() && it->is_number_integer()) d.pid = it->get<long>();
    return d;
}

bool mesma_maquina(const Detentor& d, const Detentor& eu) {
    if (!d.maquina.empty() && !eu.maquina.empty()) return d.maquina == eu.maquina;
    return d.computador == eu.computador;
}

bool processo_vivo(long pid) {
    if (pid <= 0) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Whether the file was renewed within VALIDADE_TRAVA.
bool renovado_ha_pouco(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec)));
    return std::chrono::system_clock::now() - mtime < VALIDADE_TRAVA;
}

// Whether a holder named in the file still holds the book although flock
// answered `bloqueio` to us: on this computer the kernel knows (when it
// locks); from another computer, only its renewals tell.
bool ainda_detem(const Detentor& d, Bloqueio bloqueio, int fd, const Detentor& eu) {
    if (vazio(d)) return false;
    if (mesma_maquina(d, eu)) return bloqueio == Bloqueio::sem_suporte && processo_vivo(d.pid);
    return renovado_ha_pouco(fd);
}

// The holder of a file locked by someone else: its name, unless the name is
// of a process of this computer that is gone (a holder that could not write
// its own name over it).
Detentor detentor_do_bloqueio(int fd, const Detentor& eu) {
    Detentor d = ler_detentor(fd);
    if (!vazio(d) && mesma_maquina(d, eu) && !processo_vivo(d.pid)) return {};
    return d;
}

std::string conteudo(const Detentor& d) {
    const json j = {
        {"versao", VERSAO_TRAVA}, {"programa", d.programa}, {"usuario", d.usuario}, {"computador", d.computador},
        {"maquina", d.maquina},   {"pid", d.pid},           {"desde", d.desde}};
    return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool gravar_nome(int fd, const std::string& texto) {
    if (::ftruncate(fd, 0) != 0) return false;
    std::size_t feito = 0;
    while (feito < texto.size()) {
        const ssize_t n = ::pwrite(fd, texto.data() + feito, texto.size() - feito, static_cast<off_t>(feito));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        feito += static_cast<std::size_t>(n);
    }
    // Seen at once by the other computers of a share.
    return ::fdatasync(fd) == 0;
}

// "2027-01-04T19:01:21-0300" as a clerk reads it: "04/01/2027 19:01".
std::string data_legivel(const std::string& desde) {
    if (desde.size() < 16 || desde[4] != '-' || desde[7] != '-' || desde[10] != 'T' || desde[13] != ':') return desde;
    return fmt::format("{}/{}/{} {}", desde.substr(8, 2), desde.substr(5, 2), desde.substr(0, 4), desde.substr(11, 5));
}

std::string recusa_do_arquivo(const fs::path& arquivo, std::string_view porque) {
    return fmt::format(
        "O arquivo de trava deste livro ({}) {}: nada foi feito. Apague-o (nenhuma execução usa um arquivo assim) e "
        "tente de novo.",
        arquivo.string(), porque);
}

// Opens the lock file for writing, creating it, or else for reading (a file
// of another user still locks). Nothing (and why, in `erro`) when it cannot
// be opened at all.
int abrir(const fs::path& arquivo, int& erro) {
    constexpr int COMUM = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | COMUM, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        erro = errno;
        fd = ::open(arquivo.c_str(), O_RDONLY | COMUM);
        if (fd >= 0) return fd;
        if (errno != ENOENT) erro = errno;
        return -1;
    }
    erro = fd < 0 ? errno : 0;
    return fd;
}

}  // namespace

std::optional<Detentor> quem_usa_livro(const fs::path& pasta) {
    const auto id = id_da_pasta(pasta);
    if (!id) return std::nullopt;
    std::lock_guard l(trava_registro);
    if (const auto it = livros_deste_processo.find(*id); it != livros_deste_processo.end()) return it->second;
    const Descritor d(
        ::open((pasta / ARQUIVO_TRAVA).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (d.fd() < 0 || ::fstat(d.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const Detentor eu = este_processo("");
    // Shared: two windows asking at once do not take each other for a holder.
    const Bloqueio b = bloquear(d.fd(), LOCK_SH);
    if (b == Bloqueio::ocupado) return detentor_do_bloqueio(d.fd(), eu);
    const Detentor nome = ler_detentor(d.fd());
    if (b == Bloqueio::obtido) ::flock(d.fd(), LOCK_UN);
    if (ainda_detem(nome, b, d.fd(), eu)) return nome;
    return std::nullopt;
}

std::string texto_livro_em_uso(const Detentor& d) {
    std::vector<std::string> quem;
    if (!d.usuario.empty()) quem.push_back("usuário " + d.usuario);
    if (!d.computador.empty()) quem.push_back("computador " + d.computador);
    if (d.pid > 0) quem.push_back(fmt::format("processo {}", d.pid));
    std::string texto = "Este livro está em uso por " + (d.programa.empty() ? "outro programa" : d.programa);
    if (!quem.empty()) texto += " (" + base::juntar(quem, ", ") + ")";
    if (!d.desde.empty()) texto += " desde " + data_legivel(d.desde);
    return texto + "; aguarde o fim ou feche o outro programa.";
}

TravaLivro::TravaLivro(fs::path pasta, int fd, IdPasta id, bool nomeado)
    : pasta_(std::move(pasta)), fd_(fd), id_(id), nomeado_(nomeado) {
    if (nomeado_) renovador_ = std::thread([this] { renovar(); });
}

TravaLivro::~TravaLivro() {
    if (fd_ < 0) return;
    if (renovador_.joinable()) {
        {
            std::lock_guard l(trava_);
            fim_ = true;
        }
        aviso_.notify_all();
        renovador_.join();
    }
    std::lock_guard l(trava_registro);
    if (nomeado_) {
        // Nobody is named any more; then the lock goes with the descriptor.
        [[maybe_unused]] const int r = ::ftruncate(fd_, 0);
    }
    ::close(fd_);
    livros_deste_processo.erase(id_);
}

void TravaLivro::renovar() {
    std::unique_lock l(trava_);
    while (!aviso_.wait_for(l, RENOVACAO_TRAVA, [this] { return fim_; }))
        ::futimens(fd_, nullptr);
}

TomadaLivro tomar_livro(const fs::path& pasta, std::string_view programa) {
    const fs::path arquivo = pasta / ARQUIVO_TRAVA;
    const auto sem_protecao = [&](std::string aviso) {
        TomadaLivro t;
        t.trava.reset(new TravaLivro(pasta, -1, {}, false));
        t.aviso = std::move(aviso);
        return t;
    };
    const auto recusa = [](std::string texto) {
        TomadaLivro t;
        t.recusa = std::move(texto);
        return t;
    };
    const auto em_uso = [](Detentor d) {
        TomadaLivro t;
        t.recusa = texto_livro_em_uso(d);
        t.detentor = std::move(d);
        return t;
    };
    const auto id = id_da_pasta(pasta);
    if (!id) return sem_protecao("");  // no such folder: the run says so
    std::lock_guard l(trava_registro);
    if (const auto it = livros_deste_processo.find(*id); it != livros_deste_processo.end()) return em_uso(it->second);

    int erro = 0;
    Descritor d(abrir(arquivo, erro));
    if (d.fd() < 0) {
        if (erro == ELOOP) return recusa(recusa_do_arquivo(arquivo, "é um link simbólico"));
        if (erro == EISDIR) return recusa(recusa_do_arquivo(arquivo, "é uma pasta"));
        if (erro == ENOENT || erro == ENOTDIR) return sem_protecao("");
        return sem_protecao(fmt::format("o livro não pôde ser travado contra outra execução ({}): [Errno {}] {}",
                                        arquivo.string(), erro, std::strerror(erro)));
    }
    struct stat st {};
    if (::fstat(d.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        return recusa(recusa_do_arquivo(arquivo, "não é um arquivo comum"));
    // Emptied at the end of every run: never a name of some other file.
    if (st.st_nlink != 1) return recusa(recusa_do_arquivo(arquivo, "tem outros nomes (link físico)"));
    const bool gravavel = erro == 0;

    const Detentor eu = este_processo(programa);
    int erro_bloqueio = 0;
    Bloqueio b = bloquear(d.fd(), LOCK_EX, &erro_bloqueio);
    for (int i = 1; b == Bloqueio::ocupado && i < TENTATIVAS_SEM_NOME && vazio(ler_detentor(d.fd())); ++i) {
        base::dormir(PAUSA_SEM_NOME);
        b = bloquear(d.fd(), LOCK_EX, &erro_bloqueio);
    }
    if (b == Bloqueio::ocupado) return em_uso(detentor_do_bloqueio(d.fd(), eu));
    const Detentor anterior = ler_detentor(d.fd());
    if (ainda_detem(anterior, b, d.fd(), eu)) return em_uso(anterior);

    std::vector<std::string> avisos;
    if (b == Bloqueio::sem_suporte)
        avisos.push_back(
            fmt::format("a pasta do livro não aceita travas ({}): outra execução neste livro só é "
                        "impedida pelo nome gravado em {}",
                        std::strerror(erro_bloqueio), ARQUIVO_TRAVA));
    if (!vazio(anterior))
        avisos.push_back(
            fmt::format("o livro estava marcado como em uso por {} ({}, {}) desde {}, que já terminou; "
                        "a trava foi assumida",
                        anterior.programa, anterior.usuario, anterior.computador, data_legivel(anterior.desde)));
    if (!gravavel)
        avisos.push_back(fmt::format("{} é de outro usuário e não aceita o nome desta execução: [Errno {}] {}",
                                     arquivo.string(), erro, std::strerror(erro)));
    else if (!gravar_nome(d.fd(), conteudo(eu)))
        avisos.push_back(fmt::format("o nome desta execução não pôde ser gravado em {}: {}", arquivo.string(),
                                     std::strerror(errno)));
    livros_deste_processo[*id] = eu;
    TomadaLivro t;
    t.trava.reset(new TravaLivro(pasta, d.soltar(), *id, gravavel));
    t.aviso = base::juntar(avisos, "; ");
    return t;
}

}  // namespace certidoes::shell
