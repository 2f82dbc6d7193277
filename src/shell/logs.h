#pragma once

// The launcher's daily log and the tools' diagnostic log.

#include "base/relogio.h"
#include "base/segredos.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::shell {

// Appends one six-line block to logs/central_YYYY-MM-DD.log in the program
// folder, or the state folder when installed (ensure_logs_dir; date of the
// moment of writing). Any failure drops the entry silently.
void write_log(std::string_view nome, std::string_view categoria, std::string_view status);

// Daily logs are kept this many days unless CERTIDOES_DIAS_LOG says otherwise.
inline constexpr int DIAS_LOG_PADRAO = 90;
// Removes the daily logs (central_YYYY-MM-DD.log) whose date is more than
// CERTIDOES_DIAS_LOG days (default 90; 0 keeps them all; an invalid value is a
// warning and the default) before the local date of `agora`, and the crash
// notes (nota_de_falha_*.txt in the state folder) as old. Called at start;
// never fails; answers how many files went.
std::size_t podar_logs(base::Instante agora);

// Diagnostic log of a tool process.
namespace diag {

// Past this size the error-log file is moved to "<name>.1" (replacing an older
// copy) when it is opened, so it never grows past twice this.
inline constexpr std::uintmax_t LIMITE_LOG_ERROS = std::uintmax_t{2} * 1024 * 1024;
// Moves `arquivo` to "<arquivo>.1" when it is larger than LIMITE_LOG_ERROS
// (a link is left alone). Never fails.
void rotacionar_log(const std::filesystem::path& arquivo);

enum class Nivel { info, aviso, erro };

// The file of a tool's warnings and errors: "certidoes_<tipo>_erros.log".
std::string arquivo_de_erros(std::string_view tipo);

// Sets the log up once per process: standard error gets INFO and above as
// "%H:%M:%S  LEVEL  message"; the file caminho_log_diagnostico(tipo) gets
// WARNING and above as "%d/%m/%Y %H:%M:%S LEVEL message", created at its first
// line (a file that cannot be opened is one warning on standard error; one
// over LIMITE_LOG_ERROS is rotated first). Later calls do nothing. Before set-up, records go only to test captures.
void configurar(std::string_view tipo);
// Same, with the standard-error lines handed to `escritor` (one formatted line,
// with its line break) instead of being written directly: a front end that
// redraws a progress line uses it to keep the two apart.
void configurar(std::string_view tipo, std::function<void(std::string_view)> escritor);

void info(std::string_view mensagem);
void aviso(std::string_view mensagem);
void erro(std::string_view mensagem);
// A record logged with a failure carries the failure's description below it.
void erro(std::string_view mensagem, std::string_view falha);

// While it lives, every diagnostic record, to every sink and capture, has
// these secrets blanked (base::Segredos::ocultar). The run's client holds one
// for its key: a piece of the key quoted by any layer (a file name, an
// answer, a failure body) never reaches the log.
class Ocultacao {
  public:
    explicit Ocultacao(base::Segredos segredos);
    ~Ocultacao();
    Ocultacao(const Ocultacao&) = delete;
    Ocultacao& operator=(const Ocultacao&) = delete;

  private:
    std::uint64_t id_;
};

// `texto` with the secrets of every live Ocultacao blanked.
std::string sem_segredos(std::string_view texto);

struct Registro {
    Nivel nivel;
    std::string mensagem;
};

// Records every diagnostic message while it lives (tests).
class Captura {
  public:
    Captura();
    ~Captura();
    Captura(const Captura&) = delete;
    Captura& operator=(const Captura&) = delete;

    std::vector<Registro> registros() const;
    std::vector<std::string> mensagens(Nivel nivel) const;
    // Whether some record of that level contains `trecho`.
    bool contem(Nivel nivel, std::string_view trecho) const;

  private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

}  // namespace diag

}  // namespace certidoes::shell
