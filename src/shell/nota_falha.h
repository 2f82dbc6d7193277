#pragma once

// The note a crash leaves: a fatal signal (async-signal-safe code) or an
// exception that nothing caught writes, in the state folder, what program and
// version it was, when, why, and the stage and book it was working on (never
// the key); the next start says that the last run ended abnormally and where
// the note is.

#include <filesystem>
#include <optional>
#include <string_view>

namespace certidoes::shell {

// Catches the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and
// uncaught exceptions of this process: each writes its note
// (nota_de_falha_AAAAMMDD_HHMMSS_<pid>.txt in pasta_estado(), mode 0600) and a
// mark for the next start, then the process ends as it would have (the signal
// is raised again with its default action). `programa` is how the note names
// the program ("certidoes --app casamento"). Call once, early: the folders are
// decided here.
void instalar_nota_de_falha(std::string_view programa);

// What the process is working on, for the note: the stage ("Etapa 1") and the
// book's folder; empty texts for nothing. Cheap and thread-safe; the last call wins.
void registrar_atividade(std::string_view etapa, std::string_view livro);

// The activity for as long as it lives; then nothing again.
class AtividadeAtual {
  public:
    AtividadeAtual(std::string_view etapa, std::string_view livro) { registrar_atividade(etapa, livro); }
    ~AtividadeAtual() { registrar_atividade("", ""); }
    AtividadeAtual(const AtividadeAtual&) = delete;
    AtividadeAtual& operator=(const AtividadeAtual&) = delete;
};

// The note of an earlier run that ended abnormally and that no start has
// told yet, which it now takes as told (its mark goes; the note stays).
// Nothing when there is none.
std::optional<std::filesystem::path> nota_de_falha_pendente();

// "A última execução terminou de forma anormal. ..." naming the note: what a start says.
std::string aviso_de_falha_anterior(const std::filesystem::path& nota);

}  // namespace certidoes::shell
