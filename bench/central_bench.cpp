// Time from process start to the launcher's first paint (offscreen), median of
// N runs, with no announcements service configured and with a service on
// 127.0.0.1 that accepts the connection and never answers.
//
//   central_bench [N]        measures (N = 10 by default)
//   central_bench filho      one launcher run; prints the monotonic time of its first paint

#include "menu/informativos.h"
#include "menu/janela_central.h"
#include "servidor_mudo.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

double agora_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Prints the time of the launcher's first paint and closes it 300 ms later (time
// for the fetch to be in flight, so that the exit is measured with it pending).
class PrimeiraPintura final : public QObject {
  public:
    bool eventFilter(QObject* alvo, QEvent* e) override {
        if (!visto_ && e->type() == QEvent::Paint) {
            if (auto* janela = qobject_cast<certidoes::menu::CentralCertidoes*>(alvo)) {
                visto_ = true;
                std::printf("%.3f\n", agora_ms());
                std::fflush(stdout);
                QTimer::singleShot(300, janela, [janela] { janela->close(); });
            }
        }
        return false;
    }

  private:
    bool visto_ = false;
};

// The entry path of the desktop program: the launcher, then the same exit.
int filho(int argc, char** argv) {
    QApplication app(argc, argv);
    PrimeiraPintura filtro;
    app.installEventFilter(&filtro);
    certidoes::menu::executar_central();
    if (!certidoes::menu::buscas_encerradas()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

struct Medida {
    double pintura_ms;
    double processo_ms;
};

// One child run: spawn to first paint, and spawn to exit (300 ms after the paint plus the exit itself).
Medida rodar(const std::string& exe, const std::vector<std::string>& ambiente) {
    int canal[2];
    if (pipe(canal) != 0) std::exit(1);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acoes, canal[0]);
    posix_spawn_file_actions_addopen(&acoes, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The given settings replace inherited ones of the same name.
    std::vector<std::string> env = ambiente;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const auto nome = v.substr(0, v.find('=') + 1);
        if (std::none_of(ambiente.begin(), ambiente.end(), [&](const std::string& a) { return a.starts_with(nome); }))
            env.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = exe, arg1 = "filho";
    char* args[] = {arg0.data(), arg1.data(), nullptr};

    const double inicio = agora_ms();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &acoes, nullptr, args, envp.data()) != 0) std::exit(1);
    close(canal[1]);
    std::string saida;
    char bloco[256];
    for (ssize_t n; (n = read(canal[0], bloco, sizeof bloco)) > 0;)
        saida.append(bloco, static_cast<std::size_t>(n));
    int estado = 0;
    waitpid(pid, &estado, 0);
    const double fim = agora_ms();
    close(canal[0]);
    posix_spawn_file_actions_destroy(&acoes);
    if (saida.empty()) {
        std::fprintf(stderr, "central_bench: o lançador não pintou (estado %d)\n", estado);
        std::exit(1);
    }
    return {std::stod(saida) - inicio, fim - inicio};
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void medir(const char* rotulo, const std::string& exe, const std::vector<std::string>& ambiente, int n) {
    std::vector<double> pinturas, processos;
    rodar(exe, ambiente);  // warms the file cache
    for (int i = 0; i < n; ++i) {
        const Medida m = rodar(exe, ambiente);
        pinturas.push_back(m.pintura_ms);
        processos.push_back(m.processo_ms);
    }
    std::printf("%-40s primeira pintura: mediana %6.1f ms (mín %6.1f, máx %6.1f); fim do processo: mediana %6.1f ms\n",
                rotulo, mediana(pinturas), *std::min_element(pinturas.begin(), pinturas.end()),
                *std::max_element(pinturas.begin(), pinturas.end()), mediana(processos));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "filho") return filho(argc, argv);
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    char caminho[4096];
    const ssize_t tam = readlink("/proc/self/exe", caminho, sizeof caminho - 1);
    if (tam <= 0) return 1;
    const std::string exe(caminho, static_cast<std::size_t>(tam));

    const std::vector<std::string> base = {"QT_QPA_PLATFORM=offscreen", "QUORVEL_SERIAL="};
    std::printf("%d execuções de cada caso (offscreen)\n", n);
    medir("sem serviço de informativos configurado", exe, base, n);

    certidoes::teste::ServidorMudo mudo;
    medir("serviço que aceita e nunca responde", exe,
          {"QT_QPA_PLATFORM=offscreen", "QUORVEL_SERIAL=bench",
           fmt::format("QUORVEL_API_BASE=http://127.0.0.1:{}/api/v1", mudo.porta())},
          n);
    if (mudo.recebido().size() < static_cast<std::size_t>(n))
        std::printf("aviso: o serviço mudo recebeu só %zu pedidos\n", mudo.recebido().size());
    return 0;
}
