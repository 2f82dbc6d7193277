#include "apoio/processo.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace certidoes::teste {

namespace {

void ler_tudo(int fd, std::string& destino, std::mutex& trava) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard l(trava);
        destino.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

}  // namespace

std::string programa_isolado(const std::string& executavel, const std::string& pasta) {
    namespace fs = std::filesystem;
    fs::create_directories(pasta);
    const fs::path destino = fs::path(pasta) / fs::path(executavel).filename();
    std::error_code ec;
    fs::create_hard_link(executavel, destino, ec);
    if (ec) fs::copy_file(executavel, destino, fs::copy_options::overwrite_existing);
    return destino.string();
}

Processo::Processo(const std::vector<std::string>& argumentos, const std::map<std::string, std::string>& ambiente,
                   const std::string& pasta_trabalho) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const auto igual = s.find('=');
        if (igual != std::string::npos) env[s.substr(0, igual)] = s.substr(igual + 1);
    }
    for (const auto& [k, v] : ambiente) {
        if (v.empty())
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> env_texto;
    for (const auto& [k, v] : env)
        env_texto.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_texto)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argumentos;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe falhou");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&acoes, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&acoes, out[0]);
    posix_spawn_file_actions_addclose(&acoes, err[0]);
    if (!pasta_trabalho.empty()) posix_spawn_file_actions_addchdir_np(&acoes, pasta_trabalho.c_str());
    const int rc = posix_spawn(&pid_, argv[0], &acoes, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error(std::string("posix_spawn falhou: ") + std::strerror(rc));
    }
    leitor_saida_ = std::thread(ler_tudo, out[0], std::ref(saida_), std::ref(trava_));
    leitor_erros_ = std::thread(ler_tudo, err[0], std::ref(erros_), std::ref(trava_));
}

Processo::~Processo() {
    if (codigo_ < 0 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        esperar();
    }
}

void Processo::sinal(int s) const {
    ::kill(pid_, s);
}

int Processo::esperar() {
    if (codigo_ >= 0) return codigo_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (leitor_saida_.joinable()) leitor_saida_.join();
    if (leitor_erros_.joinable()) leitor_erros_.join();
    codigo_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return codigo_;
}

bool Processo::aguardar_saida(const std::string& trecho, std::chrono::milliseconds limite) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fim) {
        {
            std::lock_guard l(trava_);
            if (saida_.find(trecho) != std::string::npos || erros_.find(trecho) != std::string::npos) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string Processo::saida() const {
    std::lock_guard l(trava_);
    return saida_;
}

std::string Processo::erros() const {
    std::lock_guard l(trava_);
    return erros_;
}

}  // namespace certidoes::teste
