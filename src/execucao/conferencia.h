#pragma once

// What follows every stage-2 CSV the program writes, whichever front end ran
// it (the tool window, the batch runner, the review window's re-extraction):
// the record-number audit of the CSV and the spreadsheet beside it. The run
// control makes it once, as the run ends, so the spreadsheet is there before
// any ending is shown.

#include "auditoria_termos/auditoria.h"
#include "base/segredos.h"
#include "shell/perfis.h"

#include <string>
#include <vector>

namespace certidoes::execucao {

struct ConferenciaCsv {
    auditoria_termos::ResultadoAuditoria auditoria;  // the audit (its `erro` when it could not run)
    // Log-pane lines: "PLANILHA — {path}" (or why it was not written), then
    // the audit's lines (linhas_auditoria).
    std::vector<std::string> linhas;
    std::string planilha;  // the spreadsheet beside the CSV; empty when none was written
};

// Audits `csv_path` (arquivos_N beside it; `nao_processadas`, the records an
// interrupted run did not get to; the run's key blanked) and writes its
// spreadsheet, unless the setting turns it off. Never fails.
ConferenciaCsv conferir_csv(const shell::PerfilCertidao& perfil, const std::string& csv_path,
                            const std::vector<std::string>& erros, const std::vector<std::string>& nao_processadas,
                            const base::Segredos& segredos);

}  // namespace certidoes::execucao
