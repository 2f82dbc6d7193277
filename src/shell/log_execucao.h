#pragma once

// A run log: the text file in the photo folder where a stage tells the
// operator, line by line, what it did. The run's thread and its workers write
// to it through one object, one line or block at a time.

#include "base/segredos.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace certidoes::shell {

class LogExecucao {
  public:
    // Without a file: every write does nothing.
    LogExecucao() = default;
    // `segredos`: the run's key, blanked (every piece of it) from everything
    // written, which quotes answers, failure texts and file names.
    explicit LogExecucao(std::filesystem::path caminho, base::Segredos segredos = {});
    LogExecucao(const LogExecucao&) = delete;
    LogExecucao& operator=(const LogExecucao&) = delete;

    const std::filesystem::path& caminho() const { return caminho_; }

    // Creates (or replaces) the file with `cabecalho`. Fails with the write error.
    void criar(std::string_view cabecalho) const;
    // Appends "[HH:MM:SS] mensagem" and a line break. Never fails: a write
    // failure only becomes the diagnostic warning "Falha ao gravar log: {e}".
    void linha(std::string_view mensagem) const;
    // Appends text as it stands, with the same failure handling.
    void anexar(std::string_view texto) const;
    // Appends text as it stands and fails with the write error, for callers
    // that report (or ignore) a failure their own way. Without a file: nothing.
    void anexar_ou_falhar(std::string_view texto) const;

    // "[HH:MM:SS] mensagem" and a line break, the time from the clock seam.
    static std::string com_hora(std::string_view mensagem);

  private:
    std::filesystem::path caminho_;
    base::Segredos segredos_;
    mutable std::mutex trava_;
};

}  // namespace certidoes::shell
