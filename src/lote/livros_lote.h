#pragma once

// The loop of the Batch API path over the books of one run: each phase's
// requests of every book go out before the run waits for their jobs, so the
// books' jobs run in the service side by side; then each book's normal stage
// run takes the answers, shows its ending, and the run shows what it cost and
// answers one exit status for all the books.

#include "ai/cliente.h"
#include "base/retornos.h"
#include "lote/lote.h"
#include "shell/perfis.h"

#include <memory>
#include <vector>

namespace certidoes::lote {

class LivrosLote {
  public:
    // The books of `opcoes.pastas`, with the run's client; `parar` is the
    // run's stop test (Ctrl-C, or the quota abort).
    LivrosLote(const Opcoes& opcoes, Console& console, base::TestaParada parar, const shell::PerfilCertidao& perfil,
               ai::Cliente& cliente);
    ~LivrosLote();
    LivrosLote(const LivrosLote&) = delete;
    LivrosLote& operator=(const LivrosLote&) = delete;

    // Takes every book of the options (once), each held from before its
    // record is read to the end of the run; a book another run holds is left
    // out, with a line naming the holder. Answers whether a book is left to run.
    bool abrir_livros();
    // Runs the stages the options ask for over every book taken (taking them
    // first when abrir_livros was not called). Answers the exit status: a
    // failure of any book, else SAIDA_EM_USO when a book was left out, else
    // SAIDA_PARADA when stopped (the jobs still running are collected by a
    // later run), else SAIDA_NORMAL.
    int rodar();

  private:
    struct Livro;
    std::unique_ptr<Livro> abrir(const std::string& pasta);
    bool etapa1(execucao::Etapas etapas);
    bool etapa2();
    bool aguardar_trabalhos();
    execucao::Final rodar_etapa(Livro& l, execucao::Etapas etapa);
    void anexar_tokens(const std::string& log_path, const ai::ContagemTokens& c, std::string_view rotulo) const;
    void mostrar_custos();
    int interrompido();
    int status() const;
    void log(const std::string& linha) const;
    bool parado() const { return parar_(); }

    const Opcoes& o_;
    Console& console_;
    base::TestaParada parar_;
    const shell::PerfilCertidao& perfil_;
    ai::Cliente& cliente_;
    std::vector<std::unique_ptr<Livro>> livros_;
    bool abertos_ = false;
    int recusados_ = SAIDA_NORMAL;  // the status of the books left out
};

}  // namespace certidoes::lote
