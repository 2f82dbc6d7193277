// Screenshots of the report window (offscreen) for ./run capturas, from real
// audits of small sample books written to a temporary folder (one of them the
// partial CSV of an interrupted run).

#include "auditoria_termos/janela_erros.h"
#include "base/arquivos.h"
#include "base/csv.h"
#include "comum.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <string>
#include <vector>

namespace {

using namespace certidoes;
using namespace certidoes::auditoria_termos;

// A marriage book numbered 1 to 300: 13 and 14 missing, 57 set apart for a
// missing name, one record without a readable number, one row without its
// wedding date, one date far from its neighbours and one misread record number.
ResultadoAuditoria livro_com_achados(const fs::path& pasta) {
    std::vector<base::LinhaCsv> linhas;
    for (int t = 1; t <= 300; ++t) {
        if (t == 13 || t == 14 || t == 57) continue;
        const std::string termo = t == 200 ? "19580312" : std::to_string(t);
        linhas.push_back({{"Arquivo", "certidao_" + termo + ".txt"},
                          {"Termo", termo},
                          {"Nome_Noivo_Solteiro", "NOIVO " + std::to_string(t)},
                          {"Data_Casamento", t == 88    ? ""
                                             : t == 120 ? "03/04/1905"
                                                        : "10/05/1950"}});
    }
    base::gravar_csv(pasta / "certidoes_casamento.csv", {"Arquivo", "Termo", "Nome_Noivo_Solteiro", "Data_Casamento"},
                     linhas);
    fs::create_directory(pasta / "arquivos_N");
    base::gravar_atomico(pasta / "arquivos_N" / "certidao_57_N.txt",
                         "<<<MATRICULA 57>>>\n<<<FOLHA 12V>>>\n<<<LIVRO 31>>>\nAos vinte dias do mes de marco de mil "
                         "novecentos e cinquenta, neste cartorio, compareceram");
    base::gravar_atomico(pasta / "arquivos_N" / "certidao_323_N.txt",
                         "<<<FOLHA 18>>>\n<<<LIVRO 31>>>\nperante mim, oficial, e as testemunhas abaixo assinadas");
    return auditar_sequencia_termos(pasta / "certidoes_casamento.csv", pasta / "arquivos_N", "Termo");
}

// A death book whose only finding is one record set apart.
ResultadoAuditoria livro_so_separados(const fs::path& pasta) {
    std::vector<base::LinhaCsv> linhas;
    for (const char* t : {"1", "2", "4"})
        linhas.push_back({{"Arquivo", std::string("certidao_") + t + ".txt"}, {"TERMO", t}, {"NOME DO OBITUADO", "X"}});
    base::gravar_csv(pasta / "certidoes_obito.csv", {"Arquivo", "TERMO", "NOME DO OBITUADO"}, linhas);
    fs::create_directory(pasta / "arquivos_N");
    base::gravar_atomico(pasta / "arquivos_N" / "certidao_3_N.txt", "<<<MATRICULA 3>>>\n<<<FOLHA 2>>>\n<<<LIVRO 7>>>");
    return auditar_sequencia_termos(pasta / "certidoes_obito.csv", pasta / "arquivos_N");
}

// A marriage book whose run was stopped after four of its seven records, one
// of which failed: the three it did not reach and the error row.
ResultadoAuditoria livro_parcial(const fs::path& pasta) {
    std::vector<base::LinhaCsv> linhas;
    for (const char* t : {"3225", "3226", "3228"})
        linhas.push_back({{"Arquivo", std::string("certidao_") + t + ".txt"},
                          {"Termo", t},
                          {"Nome_Noivo_Solteiro", "NOIVO"},
                          {"Data_Casamento", "10/05/1934"}});
    linhas.push_back({{"Arquivo", "certidao_3227.txt"}});
    base::gravar_csv(pasta / "certidoes_casamento.csv", {"Arquivo", "Termo", "Nome_Noivo_Solteiro", "Data_Casamento"},
                     linhas);
    return auditar_sequencia_termos(pasta / "certidoes_casamento.csv", pasta / "arquivos_N", "Termo",
                                    {"certidao_3229.txt", "certidao_3230.txt", "certidao_3231.txt"});
}

bool capturar(ResultadoAuditoria (*livro)(const fs::path&), const QDir& pasta, const QString& arquivo) {
    const QTemporaryDir temporaria;
    const ResultadoAuditoria r = livro(temporaria.path().toStdString());
    QWidget dono;
    exibir_janela_erros(r, &dono);
    auto* janela = dono.findChild<QWidget*>(NOME_OBJETO_JANELA);
    if (!janela) return false;
    return capturas::gravar(*janela, pasta, arquivo);
}

}  // namespace

int main(int argc, char** argv) {
    const auto pasta = capturas::pasta_de_saida(argc, argv);
    if (!pasta) return 2;
    QApplication app(argc, argv);
    bool ok = capturar(livro_com_achados, *pasta, "auditoria_janela_erros.png");
    ok = capturar(livro_so_separados, *pasta, "auditoria_janela_erros_so_separados.png") && ok;
    ok = capturar(livro_parcial, *pasta, "auditoria_janela_erros_parcial.png") && ok;
    return ok ? 0 : 1;
}
