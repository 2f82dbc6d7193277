// Audit benchmark: auditoria_termos on synthetic stage-2 CSVs of 30 000,
// 300 000 and 617 683 rows (the last one 120 MiB, a whole archive's), beside a
// plain Python `csv` reader finding the same gaps (bench/auditoria_python.py).
// Each run is a process of its own, timed from start to end, with its peak
// memory (ru_maxrss); three rounds interleaved, medians shown. Pin it to one
// core (taskset) to compare like with like. The CSVs are written once into the
// data folder and reused.
//
//   auditoria_bench <pasta de dados> [--programa <auditoria_termos>] [linhas...]

#include "base/pool.h"
#include "csv_sintetico.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Medida {
    double segundos = 0;
    double mb = 0;  // peak resident memory, 10^6 bytes
    std::string saida;
};

// Runs the command with its standard output in `arquivo_saida`; its wall time and peak memory.
Medida rodar(const std::vector<std::string>& comando, const fs::path& arquivo_saida) {
    std::vector<char*> argv;
    for (const std::string& a : comando)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, arquivo_saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto inicio = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0) {
        std::cerr << "auditoria_bench: não foi possível rodar " << comando[0] << "\n";
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&acoes);
    int estado = 0;
    rusage uso{};
    wait4(pid, &estado, 0, &uso);
    Medida m;
    m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    m.mb = static_cast<double>(uso.ru_maxrss) * 1024 / 1e6;
    std::ifstream f(arquivo_saida);
    std::stringstream texto;
    texto << f.rdbuf();
    m.saida = texto.str();
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0) {
        std::cerr << "auditoria_bench: " << comando[0] << " terminou com erro\n" << m.saida;
        std::exit(1);
    }
    return m;
}

// Numbers the report gives as missing: one per "TERMO n — AUSENTE" line, k per range line.
unsigned long long ausentes_no_relatorio(const std::string& relatorio) {
    unsigned long long n = 0;
    std::istringstream linhas(relatorio);
    const std::regex faixa(R"(^  TERMOS \S+ a \S+ — AUSENTES \(([0-9]+) termos seguidos\))");
    std::smatch m;
    for (std::string l; std::getline(linhas, l);) {
        if (l.starts_with("  TERMO ") && l.ends_with(" — AUSENTE, registrar como erro")) ++n;
        if (std::regex_search(l, m, faixa)) n += std::stoull(m[1]);
    }
    return n;
}

double mediana(std::vector<Medida> ms, double Medida::*campo) {
    std::sort(ms.begin(), ms.end(), [&](const Medida& a, const Medida& b) { return a.*campo < b.*campo; });
    return ms[ms.size() / 2].*campo;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: auditoria_bench <pasta de dados> [--programa <auditoria_termos>] [linhas...]\n";
        return 1;
    }
    const fs::path dados = fs::path(argv[1]) / "auditoria";
    std::string programa = AUDITORIA_TERMOS;
    std::vector<std::size_t> tamanhos;
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--programa" && i + 1 < argc)
            programa = fs::absolute(argv[++i]).string();
        else
            tamanhos.push_back(std::stoul(argv[i]));
    }
    if (tamanhos.empty()) tamanhos = {30'000, 300'000, 617'683};
    fs::create_directories(dados);
    std::cout << fmt::format(
        "== auditoria de CSVs da Etapa 2 ao lado de um leitor csv do Python, cada um num processo ==\n"
        "núcleos deste processo: {} (afinidade); {}\n",
        certidoes::base::nucleos_disponiveis(), programa);
    for (const std::size_t linhas : tamanhos) {
        const fs::path csv = dados / fmt::format("certidoes_{}.csv", linhas);
        const fs::path marca = dados / fmt::format("certidoes_{}.ausentes", linhas);
        if (!fs::exists(marca)) {
            const auto gerado = certidoes::teste::gravar_csv_sintetico(csv, linhas);
            std::ofstream(marca) << gerado.ausentes << "\n";
        }
        unsigned long long esperados = 0;
        std::ifstream(marca) >> esperados;
        std::vector<Medida> cpp, py;
        for (int rodada = 0; rodada < 3; ++rodada) {
            cpp.push_back(rodar({programa, "--sem-janela", csv.string(), (dados / "sem_arquivos_N").string(), "Termo"},
                                dados / "saida_cpp.txt"));
            py.push_back(
                rodar({"/usr/bin/python3", CERTIDOES_FONTES "/bench/auditoria_python.py", csv.string(), "Termo"},
                      dados / "saida_py.txt"));
        }
        const auto ausentes_cpp = ausentes_no_relatorio(cpp.back().saida);
        unsigned long long ausentes_py = 0;
        if (const auto p = py.back().saida.find("termos, "); p != std::string::npos)
            ausentes_py = std::stoull(py.back().saida.substr(p + 8));
        const double t_cpp = mediana(cpp, &Medida::segundos), t_py = mediana(py, &Medida::segundos);
        const double m_cpp = mediana(cpp, &Medida::mb), m_py = mediana(py, &Medida::mb);
        std::cout << fmt::format(
            "{} linhas ({:.1f} MiB): auditoria_termos {:.2f} s, pico {:.1f} MB | Python csv {:.2f} s, pico {:.1f} MB "
            "| {:.2f}× o tempo do Python (meta ≤ 1,2×, ≤ 40 MB) | ausentes: {} e {} (gerados {}){}\n",
            linhas, static_cast<double>(fs::file_size(csv)) / (1024 * 1024), t_cpp, m_cpp, t_py, m_py, t_cpp / t_py,
            ausentes_cpp, ausentes_py, esperados,
            ausentes_cpp == esperados && ausentes_py == esperados ? "" : "  <-- DIFEREM");
    }
    return 0;
}
