#include "transcription/log_execucao.h"

#include "base/arquivos.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>

namespace certidoes::transcription {

void _t_log(const std::filesystem::path& log_path, std::string_view mensagem) {
    if (log_path.empty()) return;
    try {
        base::acrescentar(log_path, fmt::format("[{}] {}{}", base::agora_local("%H:%M:%S"),
                                                base::com_quebra_plataforma(mensagem), base::QUEBRA_LINHA));
    } catch (const std::exception& e) {
        shell::diag::aviso(fmt::format("Falha ao gravar log: {}", e.what()));
    }
}

}  // namespace certidoes::transcription
