/*
 * Writes a run's log file, blanking secrets in each text before it reaches the disk under the
 * object's lock. Appends all pass through anexar_ou_falhar: linha adds the time and calls anexar,
 * which turns a failure into a warning.
 */
#include "shell/log_execucao.h"

#include "base/arquivos.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>

namespace certidoes::shell {

LogExecucao::LogExecucao(std::filesystem::path caminho, base::Segredos segredos)
    : caminho_(std::move(caminho)), segredos_(std::move(segredos)) {}

void LogExecucao::criar(std::string_view cabecalho) const {
    std::lock_guard l(trava_);
    base::gravar_atomico(caminho_, base::com_quebra_plataforma(base::para_log(segredos_.ocultar(cabecalho), true)));
}

std::string LogExecucao::com_hora(std::string_view mensagem) {
    return fmt::format("[{}] {}\n", base::agora_local("%H:%M:%S"), base::para_log(mensagem));
}

void LogExecucao::linha(std::string_view mensagem) const {
    anexar(com_hora(mensagem));
}

void LogExecucao::anexar(std::string_view texto) const {
    try {
        anexar_ou_falhar(texto);
    } catch (const std::exception& e) {
        diag::aviso(fmt::format("Falha ao gravar log: {}", e.what()));
    }
}

void LogExecucao::anexar_ou_falhar(std::string_view texto) const {
    // caminho_ does not change after construction, so it is read without the lock.
    if (caminho_.empty()) return;
    std::lock_guard l(trava_);
    // Secrets are blanked first, before the other two steps can alter the text they must match.
    base::acrescentar(caminho_, base::com_quebra_plataforma(base::para_log(segredos_.ocultar(texto), true)));
}

}  // namespace certidoes::shell
