#include "shell/nota_falha.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"
#include "versao.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

namespace certidoes::shell {

namespace {

// Everything the signal handler reads is ready here, in fixed buffers: it may
// not allocate, lock or format with the library.
constexpr std::size_t TAMANHO = 1024;
char pasta[TAMANHO];         // state folder, with its final '/'
char programa_[256];         // "certidoes --app casamento"
long fuso = 0;               // local time's offset from UTC, in seconds
char atividade[2][TAMANHO];  // "etapa: ...\nlivro: ...\n" (two halves: written, then switched)
std::atomic<int> atual{0};   // the half the handler reads
std::mutex trava_atividade;  // writers only
std::atomic<bool> gravada{false};
alignas(16) char pilha[1 << 16];  // the handler's own stack: a stack overflow leaves none

const int SINAIS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// A small writer of decimal numbers and texts into a buffer, async-signal-safe.
struct Texto {
    char dados[4096];
    std::size_t n = 0;
    void por(const char* s) {
        while (*s && n + 1 < sizeof dados)
            dados[n++] = *s++;
    }
    void numero(long v, int digitos = 0) {
        char t[24];
        int i = 0;
        const bool negativo = v < 0;
        unsigned long u = negativo ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            t[i++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u && i < 23);
        while (i < digitos && i < 23)
            t[i++] = '0';
        if (negativo) por("-");
        while (i > 0) {
            const char c[2] = {t[--i], '\0'};
            por(c);
        }
    }
};

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm): no time zone library in a handler.
void data_civil(long dias, long& ano, long& mes, long& dia) {
    dias += 719468;
    const long era = (dias >= 0 ? dias : dias - 146096) / 146097;
    const long doe = dias - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    dia = doy - (153 * mp + 2) / 5 + 1;
    mes = mp < 10 ? mp + 3 : mp - 9;
    ano = yoe + era * 400 + (mes <= 2);
}

// "AAAAMMDD_HHMMSS" (compacto) or "AAAA-MM-DD HH:MM:SS", local time.
void por_hora(Texto& t, bool compacto) {
    timespec agora{};
    clock_gettime(CLOCK_REALTIME, &agora);
    const long s = static_cast<long>(agora.tv_sec) + fuso;
    long ano = 0, mes = 0, dia = 0;
    data_civil(s >= 0 ? s / 86400 : (s - 86399) / 86400, ano, mes, dia);
    const long resto = ((s % 86400) + 86400) % 86400;
    t.numero(ano, 4);
    if (!compacto) t.por("-");
    t.numero(mes, 2);
    if (!compacto) t.por("-");
    t.numero(dia, 2);
    t.por(compacto ? "_" : " ");
    t.numero(resto / 3600, 2);
    if (!compacto) t.por(":");
    t.numero(resto / 60 % 60, 2);
    if (!compacto) t.por(":");
    t.numero(resto % 60, 2);
}

const char* nome_do_sinal(int sinal) {
    switch (sinal) {
        case SIGSEGV: return "SIGSEGV, acesso inválido à memória";
        case SIGBUS: return "SIGBUS, erro de barramento";
        case SIGFPE: return "SIGFPE, erro aritmético";
        case SIGILL: return "SIGILL, instrução ilegal";
        case SIGABRT: return "SIGABRT, o programa abortou";
        default: return "sinal fatal";
    }
}

void gravar_tudo(int fd, const Texto& t) {
    std::size_t feito = 0;
    while (feito < t.n) {
        const ssize_t k = ::write(fd, t.dados + feito, t.n - feito);
        if (k <= 0) return;
        feito += static_cast<std::size_t>(k);
    }
}

// Writes the note and the mark; async-signal-safe (open, write, close, clock_gettime, getpid).
void gravar_nota(int sinal, const char* excecao) {
    if (gravada.exchange(true) || !pasta[0]) return;
    Texto caminho;
    caminho.por(pasta);
    caminho.por("nota_de_falha_");
    por_hora(caminho, true);
    caminho.por("_");
    caminho.numero(::getpid());
    caminho.por(".txt");
    caminho.dados[caminho.n] = '\0';

    Texto nota;
    nota.por("O programa terminou de forma anormal.\nprograma: ");
    nota.por(programa_);
    nota.por("\nversão: ");
    nota.por(VERSAO);
    nota.por("\nhora: ");
    por_hora(nota, false);
    nota.por(" (horário deste computador)\nmotivo: ");
    if (excecao) {
        nota.por("exceção não tratada: ");
        nota.por(excecao);
    } else {
        nota.por("sinal ");
        nota.numero(sinal);
        nota.por(" (");
        nota.por(nome_do_sinal(sinal));
        nota.por(")");
    }
    nota.por("\n");
    nota.por(atividade[atual.load() & 1]);
    nota.por("processo: ");
    nota.numero(::getpid());
    nota.por("\nEnvie este arquivo ao suporte; ele não contém a chave da API.\n");
    const int fd = ::open(caminho.dados, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    gravar_tudo(fd, nota);
    ::close(fd);

    Texto marca;
    marca.por(pasta);
    marca.por("nota_de_falha_pendente");
    marca.dados[marca.n] = '\0';
    const int m = ::open(marca.dados, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m < 0) return;
    caminho.por("\n");
    gravar_tudo(m, caminho);
    ::close(m);
}

void ao_sinal(int sinal) {
    const int erro = errno;
    gravar_nota(sinal, nullptr);
    errno = erro;
    // SA_RESETHAND put the default action back: the process ends as the signal would have ended it.
    ::raise(sinal);
}

void ao_terminar() {
    std::string texto = "(desconhecida)";
    try {
        if (const auto e = std::current_exception()) std::rethrow_exception(e);
    } catch (const std::exception& e) {
        texto = diag::sem_segredos(e.what());
    } catch (...) {
        texto = "(não é uma std::exception)";
    }
    if (texto.size() > 300) texto.resize(300);
    gravar_nota(0, texto.c_str());
    std::abort();
}

void copiar(char* destino, std::size_t tamanho, std::string_view texto) {
    const std::size_t n = std::min(tamanho - 1, texto.size());
    std::memcpy(destino, texto.data(), n);
    destino[n] = '\0';
}

}  // namespace

void instalar_nota_de_falha(std::string_view programa) {
    std::string p;
    try {
        p = criar_pasta_estado().string();
    } catch (const std::exception&) {
        p = pasta_estado().string();  // the handler's open fails there, and nothing else happens
    }
    if (p.empty() || p.size() + 64 >= TAMANHO) return;
    copiar(pasta, TAMANHO, p + "/");
    copiar(programa_, sizeof programa_, programa);
    const std::time_t agora = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&agora, &local)) fuso = local.tm_gmtoff;

    stack_t pilha_alternativa{};
    pilha_alternativa.ss_sp = pilha;
    pilha_alternativa.ss_size = sizeof pilha;
    ::sigaltstack(&pilha_alternativa, nullptr);
    struct sigaction acao {};
    acao.sa_handler = ao_sinal;
    acao.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&acao.sa_mask);
    for (const int s : SINAIS)
        ::sigaction(s, &acao, nullptr);
    std::set_terminate(ao_terminar);
}

void registrar_atividade(std::string_view etapa, std::string_view livro) {
    std::string texto;
    if (!etapa.empty()) texto += fmt::format("etapa: {}\n", base::para_log(etapa));
    if (!livro.empty()) texto += fmt::format("livro: {}\n", base::para_log(livro));
    std::lock_guard l(trava_atividade);
    const int livre = 1 - (atual.load() & 1);
    copiar(atividade[livre], TAMANHO, texto);
    atual.store(livre);
}

std::optional<std::filesystem::path> nota_de_falha_pendente() {
    const std::filesystem::path marca = pasta_estado() / "nota_de_falha_pendente";
    std::string caminho;
    try {
        caminho = base::ler_texto_tolerante(marca, 8192, base::Links::recusar);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::remove(marca, ec);
    while (!caminho.empty() && (caminho.back() == '\n' || caminho.back() == '\r'))
        caminho.pop_back();
    if (caminho.empty() || !std::filesystem::is_regular_file(caminho, ec)) return std::nullopt;
    return std::filesystem::path(caminho);
}

std::string aviso_de_falha_anterior(const std::filesystem::path& nota) {
    return fmt::format(
        "A última execução do programa terminou de forma anormal. Uma nota sobre o que aconteceu foi gravada em {}; "
        "se voltar a acontecer, envie essa nota ao suporte.",
        nota.string());
}

}  // namespace certidoes::shell
