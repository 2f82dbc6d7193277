#include "execucao/conferencia.h"

#include "auditoria_termos/relatorio.h"
#include "execucao/controle.h"
#include "planilha/planilha.h"

namespace certidoes::execucao {

ConferenciaCsv conferir_csv(const shell::PerfilCertidao& perfil, const std::string& csv_path,
                            const std::vector<std::string>& erros, const std::vector<std::string>& nao_processadas,
                            const base::Segredos& segredos) {
    ConferenciaCsv c;
    c.auditoria =
        auditoria_termos::auditar_sem_falhar(csv_path, std::nullopt, perfil.COLUNA_TERMO, nao_processadas, segredos);
    // The spreadsheet's Auditoria sheet is this audit.
    c.linhas = planilha::planilha_do_fim(perfil, csv_path, erros, c.auditoria);
    for (std::string& l : linhas_auditoria(c.auditoria))
        c.linhas.push_back(std::move(l));
    if (const auto p = planilha::arquivo_para_abrir(csv_path); p != csv_path) c.planilha = p.string();
    return c;
}

}  // namespace certidoes::execucao
