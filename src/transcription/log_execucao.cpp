/*
 * Appends text to the run log and turns an exception from the write into a diagnostic warning;
 * timestamped messages go through that same append.
 */
#include "transcription/log_execucao.h"

#include "base/arquivos.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>

namespace certidoes::transcription {

void anexar_ao_log(const std::filesystem::path& log_path, std::string_view texto) {
    if (log_path.empty()) return;
    try {
        base::acrescentar(log_path, base::com_quebra_plataforma(texto));
    } catch (const std::exception& e) {
        shell::diag::aviso(fmt::format("Falha ao gravar log: {}", e.what()));
    }
}

void _t_log(const std::filesystem::path& log_path, std::string_view mensagem) {
    // The line break is added here because anexar_ao_log adds none.
    anexar_ao_log(log_path, fmt::format("[{}] {}\n", base::agora_local("%H:%M:%S"), mensagem));
}

}  // namespace certidoes::transcription
