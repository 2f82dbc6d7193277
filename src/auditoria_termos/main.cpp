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
    "Confere a sequência de TERMOs de um CSV gerado pela Etapa 2: termos ausentes, termos\n"
    "justificados por certidões enviadas para arquivos_N, campos esperados vazios e datas\n"
    "distantes dos registros próximos. Só lê; não altera nenhum arquivo.\n"
    "\n"
    "  pasta_arquivos_N  pasta das certidões separadas (padrão: arquivos_N ao lado do CSV)\n"
    "  coluna_termo      coluna do número do termo (padrão: TERMO; nos livros de casamento, Termo)\n"
    "  --sem-janela      escreve só o relatório, sem abrir a janela (para scripts)\n"
    "  -h, --help        mostra esta ajuda\n"
    "  --version         mostra a versão e sai\n"
    "\n"
    "O relatório sai na saída padrão; havendo o que conferir, abre também a janela do relatório\n"
    "e espera que ela seja fechada. Status de saída: 0 quando a auditoria rodou, qualquer que\n"
    "seja o resultado; 1 sem o caminho do CSV, ou quando o CSV não pode ser lido ou está\n"
    "malformado (aspas que não fecham): o relatório diz então NAO EXECUTADA e a linha do problema.\n";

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
