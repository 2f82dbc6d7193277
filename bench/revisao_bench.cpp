// The review window (offscreen):
//
//   revisao_bench paginas <pasta de fotos>   from selecting a record to its page painted, over 20 records
//                                           of the photos (24 MP in ./run bench): median and worst, walking
//                                           the list in order (the next page prefetched) and jumping about
//   revisao_bench lista <n>                 a book of n records: time until the window is painted, and the
//                                           process's peak memory
//
// The book folders are made here, in a temporary folder: record files, their
// index and the manifest that says which photo each page came from, as stage
// 1 leaves them, and a stage-2 CSV with one row per record.

#include "base/arquivos.h"
#include "base/csv.h"
#include "base/indice_certidoes.h"
#include "revisao/janela_revisao.h"
#include "revisao/visor_paginas_widget.h"
#include "shell/perfis.h"
#include "transcription/fotos.h"
#include "transcription/retomada.h"

#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace certidoes;

constexpr int CERTIDOES_MEDIDAS = 20;

std::string texto_da_certidao(int n) {
    return fmt::format(
        "<<<MATRICULA {}>>>\n<<<FOLHA {}>>>\n<<<LIVRO 31>>>\nAos vinte dias do mês de maio de mil novecentos e "
        "trinta, neste cartório, compareceram os contrahentes fulano de tal e fulana de tal, naturais deste "
        "município. Testemunhas: beltrano e sicrano.",
        n, (n - 1000) / 2 + 1);
}

// A book of `n` records, each on one page of the photos (two per photo), in `pasta`.
void montar_livro(const fs::path& pasta, int n, const std::vector<std::string>& fotos) {
    fs::create_directories(pasta / "arquivos");
    fs::create_directories(pasta / "paginas_brutas");
    base::IndiceCertidoes indice(pasta);
    transcription::Manifesto manifesto(pasta / "paginas_brutas");
    std::vector<base::LinhaCsv> linhas;
    for (int k = 0; k < n; ++k) {
        const int numero = 1001 + k;
        const std::string nome = fmt::format("certidao_{}.txt", numero);
        const std::string conteudo = texto_da_certidao(numero);
        base::gravar_atomico(pasta / "arquivos" / nome, conteudo);
        std::vector<std::string> paginas;
        if (!fotos.empty()) {
            const std::string lado = k % 2 ? "direita" : "esquerda";
            const std::string id = fmt::format("{}{}.jpg [{}]", k / 2 + 1, k % 2 ? "V" : "", lado);
            manifesto.registrar(id, {{{fotos[static_cast<std::size_t>(k / 2) % fotos.size()], 0, ""}}, lado, "m", "p"},
                                "x.txt", "x");
            paginas.push_back(id);
        }
        indice.registrar(nome, paginas, conteudo);
        linhas.push_back({{"Arquivo", nome},
                          {"Termo", std::to_string(numero)},
                          {"Data_Casamento", "20/05/1930"},
                          {"Nome_Noivo_Solteiro", "Fulano de Tal"}});
    }
    indice.salvar();
    base::gravar_csv(pasta / "certidoes_casamento_20250101_100000.csv",
                     {"Arquivo", "Termo", "Nome_Noivo_Solteiro", "Data_Casamento"}, linhas);
}

// Milliseconds from selecting `chave` to its page(s) painted.
double medir_selecao(revisao::JanelaRevisao& j, const std::string& chave) {
    QEventLoop laco;
    bool exibida = false;
    const auto c = QObject::connect(&j, &revisao::JanelaRevisao::paginas_exibidas, &j, [&](const QString& k) {
        if (k.toStdString() != chave) return;
        exibida = true;
        laco.quit();
    });
    QElapsedTimer t;
    t.start();
    j.selecionar(chave);
    if (!exibida) laco.exec();
    j.findChild<revisao::VisorPaginas*>("visor_paginas")->viewport()->repaint();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    QObject::disconnect(c);
    // A placeholder is no page: the measure would be of nothing.
    for (const auto& q : j.findChild<revisao::VisorPaginas*>("visor_paginas")->quadros())
        if (q.imagem.isNull())
            std::cerr << "revisao_bench: " << chave << " sem página: " << q.aviso.toStdString() << "\n";
    return ms;
}

void resumir(const std::string& rotulo, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double mediana = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::cout << fmt::format("{}: mediana {:.0f} ms, pior {:.0f} ms, melhor {:.0f} ms ({} certidões)\n", rotulo,
                             mediana, ms.back(), ms.front(), ms.size());
}

// Lets the window settle: the prefetch of the item after `chave` done.
void assentar(int ms) {
    QEventLoop laco;
    QTimer::singleShot(ms, &laco, &QEventLoop::quit);
    laco.exec();
}

int paginas(const fs::path& pasta_fotos) {
    std::vector<std::string> fotos = transcription::listar_fotos(pasta_fotos);
    if (fotos.size() < CERTIDOES_MEDIDAS / 2) {
        std::cerr << "revisao_bench: são precisas ao menos " << CERTIDOES_MEDIDAS / 2 << " fotos em " << pasta_fotos
                  << "\n";
        return 2;
    }
    fotos.resize(CERTIDOES_MEDIDAS / 2);
    base::PastaTemporaria tmp("certidoes-bench-revisao-");
    const fs::path livro = tmp / "livro";
    fs::create_directories(livro);
    for (const std::string& f : fotos) {
        // Linked where the file system allows it, else copied: the photos are files of the book.
        std::error_code ec;
        fs::create_hard_link(pasta_fotos / f, livro / f, ec);
        if (ec) fs::copy_file(pasta_fotos / f, livro / f);
    }
    montar_livro(livro, CERTIDOES_MEDIDAS, fotos);

    {
        revisao::JanelaRevisao j(shell::perfil_por_codigo("casamento"), livro.string());
        j.resize(1440, 900);
        j.show();
        assentar(2000);  // the first record's page, opened with the window, is not measured
        std::vector<double> em_ordem;
        for (int k = 1; k < CERTIDOES_MEDIDAS; ++k) {
            em_ordem.push_back(medir_selecao(j, fmt::format("certidao_{}.txt", 1001 + k)));
            assentar(600);  // the clerk reads; the next page is decoded meanwhile
        }
        resumir("página na tela, certidões em ordem (a próxima adiantada)", em_ordem);
    }
    {
        revisao::JanelaRevisao j(shell::perfil_por_codigo("casamento"), livro.string());
        j.resize(1440, 900);
        j.show();
        assentar(2000);
        std::vector<double> saltos;
        // Far from the last one each time: neither cached nor prefetched.
        for (int k = 0; k < CERTIDOES_MEDIDAS; ++k) {
            const int alvo = (k * 7 + 3) % CERTIDOES_MEDIDAS;
            saltos.push_back(medir_selecao(j, fmt::format("certidao_{}.txt", 1001 + alvo)));
        }
        resumir("página na tela, saltando pela lista (sem adiantar)", saltos);
    }
    return 0;
}

double pico_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024;
}

int lista(int n) {
    base::PastaTemporaria tmp("certidoes-bench-revisao-");
    const fs::path livro = tmp / "livro";
    montar_livro(livro, n, {});
    const double antes = pico_mib();
    QElapsedTimer t;
    t.start();
    revisao::JanelaRevisao j(shell::perfil_por_codigo("casamento"), livro.string());
    j.resize(1440, 900);
    j.show();
    j.repaint();
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::cout << fmt::format(
        "lista de {} certidões: janela pintada em {:.0f} ms; pico de memória do processo {:.0f} MiB "
        "({:.0f} MiB antes de abrir a janela)\n",
        n, ms, pico_mib(), antes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "paginas") return paginas(a[1]);
    if (a.size() == 2 && a[0] == "lista") return lista(std::stoi(a[1]));
    std::cerr << "uso: revisao_bench paginas <pasta de fotos> | lista <n>\n";
    return 2;
}
