#pragma once

// The headless batch runner: the tool window's Start checks and run thread,
// with the log pane on standard output and progress on standard error.

#include "base/segredos.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace certidoes::lote {

struct Opcoes {
    std::string tipo;
    std::string pasta;
    std::string folha;
    std::string lado = "direita";
    std::string livro;
    std::optional<std::vector<std::string>> campos;  // nullopt: the saved selection
    std::string etapa = "todas";
    bool retomar = false;  // reuse what earlier runs paid for (raw pages, CSV rows)
    bool ajuda = false;
};

inline constexpr int SAIDA_NORMAL = 0;
inline constexpr int SAIDA_FALHA = 1;
inline constexpr int SAIDA_PARADA = 2;

extern const char* const AJUDA;

// The options of a command line (program name excluded), or the error text.
std::variant<Opcoes, std::string> interpretar(const std::vector<std::string>& argumentos);

// Where the runner writes: the log pane, the progress and status lines (with
// in-place rewriting on a terminal), and refusals.
class Console {
  public:
    Console(std::ostream& painel, std::ostream& erros, bool terminal);
    // From now on every piece of the run's key is blanked from what is written.
    void ocultar(base::Segredos segredos);
    void painel(const std::string& linha);
    void progresso(const std::string& linha);
    void erro(const std::string& texto);
    // A diagnostic-log line (with its line break), kept apart from the progress line.
    void diagnostico(std::string_view linha);
    void encerrar_progresso();

  private:
    std::ostream& painel_;
    std::ostream& erros_;
    bool terminal_;
    std::string progresso_atual_;
    base::Segredos segredos_;
    std::mutex trava_;
};

// Runs the checks and the stages; returns the exit status. `parar` is the
// process's stop request (Ctrl-C sets it); the run has its own flag too, which
// its quota abort sets.
int executar(const Opcoes& opcoes, Console& console, std::atomic<bool>& parar);

}  // namespace certidoes::lote
