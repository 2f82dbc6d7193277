// Spreadsheet benchmark: the stage-2 CSV of a marriage book of synthetic
// records (a few error rows, empty fields and far dates among them), audited,
// then written as the spreadsheet beside it; the time of the write alone and
// the file's size, against the CSV's.
//
//   planilha_bench [linhas]   (default 10000)

#include "auditoria_termos/relatorio.h"
#include "base/arquivos.h"
#include "base/csv.h"
#include "planilha/planilha.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>

namespace {

using namespace certidoes;
namespace fs = std::filesystem;

const std::vector<std::string> COLUNAS = {"Arquivo",         "Data_Registro", "Livro",
                                          "Folha",           "Termo",         "Nome_Noivo_Solteiro",
                                          "Novo_Nome_Noivo", "Sexo_Noivo",    "Nome_Noiva_Solteira",
                                          "Novo_Nome_Noiva", "Sexo_Noiva",    "Data_Casamento"};

std::vector<base::LinhaCsv> linhas_sinteticas(int total, std::vector<std::string>& erros) {
    std::vector<base::LinhaCsv> r;
    for (int i = 0; i < total; ++i) {
        const int termo = 1000 + i;
        base::LinhaCsv l;
        l["Arquivo"] = fmt::format("certidao_{}.txt", termo);
        if (i % 200 == 7) {  // an error row now and then
            erros.push_back(
                fmt::format("{} → IA não retornou nenhuma linha CAMPO|||VALOR. Início da resposta: 'x'", l["Arquivo"]));
            r.push_back(std::move(l));
            continue;
        }
        const std::string data = fmt::format("{:02}/{:02}/{}", 1 + i % 28, 1 + i % 12, i % 500 == 3 ? 1894 : 1934);
        l["Data_Registro"] = data;
        l["Livro"] = "31";
        l["Folha"] = i % 97 == 5 ? "" : fmt::format("{}{}", 1 + i / 4, i % 2 ? "V" : "");
        l["Termo"] = std::to_string(termo);
        l["Nome_Noivo_Solteiro"] = l["Novo_Nome_Noivo"] = fmt::format("José Ferreira da Conceição {}", i);
        l["Sexo_Noivo"] = "M";
        l["Nome_Noiva_Solteira"] = fmt::format("Ana Maria de Oliveira {}", i);
        l["Novo_Nome_Noiva"] = fmt::format("Ana Maria de Oliveira Ferreira {}", i);
        l["Sexo_Noiva"] = "F";
        l["Data_Casamento"] = data;
        r.push_back(std::move(l));
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;
    const base::PastaTemporaria pasta("certidoes-bench-planilha-");
    const fs::path csv = pasta / "certidoes_casamento_20250101_000000.csv";
    std::vector<std::string> erros;
    base::gravar_csv(csv, COLUNAS, linhas_sinteticas(total, erros));
    const auto& perfil = shell::perfil_por_codigo("casamento");
    const auto auditoria = auditoria_termos::auditar_sem_falhar(csv, std::nullopt, perfil.COLUNA_TERMO);

    using Relogio = std::chrono::steady_clock;
    // Wall time and the process's CPU time: on a busy machine the second says more.
    double melhor = 1e300, cpu = 1e300;
    planilha::ResultadoPlanilha r;
    for (int rodada = 0; rodada < 3; ++rodada) {
        const auto inicio = Relogio::now();
        const std::clock_t inicio_cpu = std::clock();
        r = planilha::gravar_planilha(perfil, csv, pasta / "arquivos_N", auditoria, erros);
        melhor = std::min(melhor, std::chrono::duration<double>(Relogio::now() - inicio).count());
        cpu = std::min(cpu, static_cast<double>(std::clock() - inicio_cpu) / CLOCKS_PER_SEC);
    }
    if (r.caminho.empty()) {
        std::cerr << "planilha_bench: " << (r.avisos.empty() ? "sem planilha" : r.avisos.front()) << "\n";
        return 1;
    }
    const std::size_t achados =
        auditoria.campos_ausentes.size() + auditoria.datas_discrepantes.size() + auditoria.faltando_real.size();
    std::cout << fmt::format(
        "Planilha: {} linhas ({} erros de extração, {} achados da auditoria) gravadas em {:.3f} s de relógio, "
        "{:.3f} s de CPU (melhor de 3) = {:.0f} linhas/s; {:.1f} KiB ({:.1f} KiB o CSV)\n",
        total, erros.size(), achados, melhor, cpu, total / melhor, static_cast<double>(fs::file_size(r.caminho)) / 1024,
        static_cast<double>(fs::file_size(csv)) / 1024);
    return 0;
}
