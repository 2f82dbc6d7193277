// The search window (offscreen) over the index busca_bench leaves in DIR (an
// archive of 1 000 000 synthetic records): names of two words typed letter by
// letter, as a clerk types them; from the last key to the results painted
// (median, 95th percentile, worst), and from a result selected to its record
// on screen (its text, and its page's placeholder: the synthetic books have
// no photos).
//
//   janela_busca_bench DIR      (run busca_bench DIR first)

#include "base/pool.h"
#include "busca/janela_busca.h"

#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace certidoes;

// Names of the synthetic archive, in some of the spellings it holds and the ways a clerk types them.
const std::vector<QString> NOMES = {
    QStringLiteral("José Batista"),     QStringLiteral("joana pereira"),     QStringLiteral("Antonio Souza"),
    QStringLiteral("Ma. Gonçalves"),    QStringLiteral("luiz silva"),        QStringLiteral("Theodoro Mattos"),
    QStringLiteral("izabel costa"),     QStringLiteral("Sebastiao Almeida"), QStringLiteral("anna rodrigues"),
    QStringLiteral("Benedito Santos"),  QStringLiteral("Thereza Oliveira"),  QStringLiteral("joao ferreira"),
    QStringLiteral("Conceição Souza"),  QStringLiteral("Rafael Baptista"),   QStringLiteral("quiteria silva"),
    QStringLiteral("Manoel Gonsalves"), QStringLiteral("Cecilia Costa"),     QStringLiteral("Jaime Pereira"),
    QStringLiteral("Rosa Matos"),       QStringLiteral("Francisco Santos"),
};

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentil(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Types `texto` key by key (QTest::keyClicks takes ASCII only).
void teclar(QWidget* campo, const QString& texto) {
    for (const QChar c : texto)
        QTest::sendKeyEvent(QTest::Click, campo, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

bool ociosa(const busca::JanelaBusca& j) {
    return QTest::qWaitFor([&] { return !j.ocupada(); }, 60000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: janela_busca_bench DIR (o índice que busca_bench DIR deixa)\n";
        return 2;
    }
    const fs::path indice = fs::path(argv[1]) / "acervo.sqlite";
    if (!fs::exists(indice)) {
        std::cerr << "janela_busca_bench: " << indice << " não existe: rode busca_bench " << argv[1] << " antes\n";
        return 2;
    }
    QApplication app(argc, argv);
    busca::JanelaBusca janela(indice);
    janela.resize(1280, 860);
    janela.show();
    if (!ociosa(janela)) return 1;
    auto* campo = janela.findChild<QLineEdit*>("campo");

    std::vector<double> ate_resultados, ate_certidao;
    std::size_t achadas = 0;
    for (int rodada = 0; rodada < 5; ++rodada)
        for (const QString& nome : NOMES) {
            campo->clear();
            teclar(campo, nome.chopped(1));
            if (!ociosa(janela)) return 1;
            QSignalSpy exibidos(&janela, &busca::JanelaBusca::resultados_exibidos);
            QElapsedTimer t;
            t.start();
            teclar(campo, nome.right(1));
            if (!QTest::qWaitFor([&] { return exibidos.count() > 0; }, 60000)) return 1;
            janela.repaint();
            ate_resultados.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            achadas += janela.resultados().size();
            if (!ociosa(janela) || janela.resultados().empty()) continue;
            QSignalSpy exibida(&janela, &busca::JanelaBusca::certidao_exibida);
            t.restart();
            janela.selecionar(0);
            if (!QTest::qWaitFor([&] { return exibida.count() > 0; }, 60000)) return 1;
            janela.repaint();
            ate_certidao.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
    std::cout << fmt::format(
        "janela de busca (offscreen, núcleos deste processo: {}): da última tecla aos resultados pintados mediana "
        "{:.0f} ms, 95º percentil {:.0f} ms, pior {:.0f} ms ({} nomes, {:.0f} resultados em média, até {}; pausa "
        "da digitação {} ms; meta: 100 ms); da certidão escolhida à página e ao texto na tela mediana {:.0f} ms, "
        "pior {:.0f} ms\n",
        base::nucleos_disponiveis(), mediana(ate_resultados), percentil(ate_resultados, 0.95),
        percentil(ate_resultados, 1.0), ate_resultados.size(),
        static_cast<double>(achadas) / static_cast<double>(std::max<std::size_t>(ate_resultados.size(), 1)),
        busca::LIMITE_RESULTADOS, busca::PAUSA_DIGITACAO_MS, mediana(ate_certidao), percentil(ate_certidao, 1.0));
    return 0;
}
