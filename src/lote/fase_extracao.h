#pragma once

// Stage 2 of one book through the Batch API: the prompt of every record of
// the book's record files goes as a request of a text job (one request for
// identical prompts), and the normal stage-2 run then takes the job's answer
// for each prompt it was asked, and makes the normal call for the rest.

#include "ai/cliente.h"
#include "base/retornos.h"
#include "lote/trabalhos_lote.h"
#include "shell/perfis.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::lote {

class FaseExtracao final : public PedidosDaFase {
  public:
    // Asks the extraction requests of `trabalhos`'s book (folder `pasta`),
    // with the fields `campos` and the manual book number `livro`.
    FaseExtracao(TrabalhosLote& trabalhos, fs::path pasta, const shell::PerfilCertidao& perfil,
                 std::vector<std::string> campos, std::string livro, ai::Cliente& cliente, base::LinhaDeLog log);

    // Submits the requests of the records not yet answered nor asked. A
    // record that cannot be read is left to stage 2, which reports it.
    void enviar();
    // The stage-2 run's text call: the job's answer when it answered this
    // prompt, else the normal call. Thread-safe.
    std::string chamar(std::string_view prompt);
    // How many calls of the stage-2 run each way answered, for the log pane.
    std::string resumo() const;

    std::optional<ai::PedidoLote> pedido(const Envio& envio, const std::string& chave) override;
    void guardar(Fase fase, const std::string& chave, const ai::Resultado& resposta) override;
    // Nothing to keep: such a record goes by the normal call in stage 2.
    void deixar_pendente(Fase, const std::string&, const std::string&) override {}

  private:
    // The prompt of each record of the record folder, as stage 2 will send
    // it; nothing without that folder, or when it cannot be listed (logged).
    std::optional<std::vector<std::string>> prompts_das_certidoes() const;
    void log(const std::string& linha) const { log_(linha); }

    TrabalhosLote& trabalhos_;
    fs::path pasta_;
    const shell::PerfilCertidao& perfil_;
    std::vector<std::string> campos_;
    std::string livro_;
    const ai::ModeloTextoREST texto_;
    base::LinhaDeLog log_;
    std::map<std::string, std::string> prompts_;  // request key -> prompt, this run
    std::atomic<int> do_lote_{0};
    std::atomic<int> normais_{0};
};

}  // namespace certidoes::lote
