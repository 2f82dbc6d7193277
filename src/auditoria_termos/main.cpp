// auditoria_termos: the record-number audit of a CSV from the command line.

#include "auditoria_termos/auditoria.h"
#include "auditoria_termos/janela_erros.h"
#include "auditoria_termos/relatorio.h"
#include "base/segredos.h"
#include "shell/configuracao.h"
#include "versao.h"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace certidoes::auditoria_termos;

constexpr std::string_view USO = "Uso: auditoria_termos <caminho_csv> [pasta_arquivos_N] [coluna_termo]\n";
constexpr std::string_view AJUDA =
    "\n"
    "Confere a sequencia de TERMOs de um CSV gerado pela Etapa 2: termos ausentes, termos\n"
    "justificados por certidoes enviadas para arquivos_N, campos esperados vazios e datas\n"
    "distantes dos registros proximos. So le; nao altera nenhum arquivo.\n"
    "\n"
    "  pasta_arquivos_N  pasta das certidoes separadas (padrao: arquivos_N ao lado do CSV)\n"
    "  coluna_termo      coluna do numero do termo (padrao: TERMO; nos livros de casamento, Termo)\n"
    "  --sem-janela      escreve so o relatorio, sem abrir a janela (para scripts)\n"
    "  -h, --help        mostra esta ajuda\n"
    "  --version         mostra a versao e sai\n"
    "\n"
    "O relatorio sai na saida padrao; havendo o que conferir, abre tambem a janela do relatorio\n"
    "e espera que ela seja fechada. Status de saida: 0 quando a auditoria rodou, qualquer que\n"
    "seja o resultado; 1 sem o caminho do CSV, ou quando o CSV nao pode ser lido ou esta\n"
    "malformado (aspas que nao fecham): o relatorio diz entao NAO EXECUTADA e a linha do problema.\n";

}  // namespace

int main(int argc, char** argv) {
    bool sem_janela = false;
    bool so_posicionais = false;
    std::vector<std::string> posicionais;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!so_posicionais && a == "--") {
            so_posicionais = true;
        } else if (!so_posicionais && (a == "-h" || a == "--help")) {
            std::cout << USO << AJUDA;
            return 0;
        } else if (!so_posicionais && a == "--version") {
            std::cout << "auditoria_termos " << certidoes::VERSAO << "\n";
            return 0;
        } else if (!so_posicionais && a == "--sem-janela") {
            sem_janela = true;
        } else if (!so_posicionais && a.starts_with("--")) {
            std::cerr << "auditoria_termos: opcao desconhecida: " << a << "\n" << USO;
            return 1;
        } else {
            posicionais.emplace_back(a);
        }
    }
    if (posicionais.empty() || posicionais.front().empty() || posicionais.size() > 3) {
        std::cout << USO;
        return 1;
    }

    const std::filesystem::path csv = posicionais[0];
    const std::filesystem::path pasta = posicionais.size() > 1 && !posicionais[1].empty()
                                            ? std::filesystem::path(posicionais[1])
                                            : pasta_arquivos_n_padrao(csv);
    const std::string coluna = posicionais.size() > 2 && !posicionais[2].empty() ? posicionais[2] : "TERMO";

    // The CSV and the record files may quote the office's key (a symlink to the
    // environment, an answer that echoed it): no piece of it is shown.
    const certidoes::base::Segredos segredos({certidoes::shell::_carregar_key()});
    ResultadoAuditoria resultado;
    try {
        resultado = auditar_sequencia_termos(csv, pasta, coluna);
    } catch (const std::exception& e) {
        // The report says it did not run, for whoever reads only the standard output.
        ResultadoAuditoria falha;
        falha.erro = descrever_falha(tipo_do_erro(e), e.what(), std::numeric_limits<std::size_t>::max());
        ocultar_segredos(falha, segredos);
        std::cout << formatar_relatorio(falha) << std::endl;
        std::cerr << falha.erro << "\n";
        return 1;
    }
    ocultar_segredos(resultado, segredos);
    std::cout << formatar_relatorio(resultado) << std::endl;
    if (!sem_janela && ha_o_que_mostrar(resultado)) exibir_janela_erros(resultado);
    return 0;
}
