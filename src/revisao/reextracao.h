#pragma once

// "Reextrair alteradas": stage 2 again on a book folder with resume, so that
// only the records changed since the newest CSV (and its error rows) go to the
// model and every other record keeps its row, asking for what the run behind
// that CSV asked for (its fields and manual book number).

#include "execucao/controle.h"
#include "shell/perfis.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace certidoes::revisao {

namespace fs = std::filesystem;

// The fields and manual book number of the run behind the folder's newest
// stage-2 CSV, from its run log; without one, the columns of the CSV; without
// a CSV, the tool's saved field selection.
struct PedidoAnterior {
    std::vector<std::string> campos;  // AI fields in CAMPOS_EXTRACAO order
    std::string livro;                // manual book number, empty when none was given
};
PedidoAnterior pedido_anterior(const shell::PerfilCertidao& perfil, const fs::path& pasta);

// A re-extraction ready to run: its request and the run's client, or why it
// may not start (no key, no model: Start's refusals).
struct Reextracao {
    PedidoAnterior pedido;
    std::optional<execucao::Recusa> recusa;
    std::shared_ptr<ai::Cliente> cliente;
    // The run's stop flag, which the client's quota abort sets; null after a refusal.
    std::shared_ptr<std::atomic<bool>> parar;
};
// Reads the settings like Start. Never fails.
Reextracao preparar_reextracao(const shell::PerfilCertidao& perfil, const fs::path& pasta);

// Runs stage 2 alone on the folder with resume, through the run control, on
// the calling thread; `extra` replaces the stage-2 services (tests). Answers
// the ending; never fails (a failure is the failed ending).
execucao::Final executar_reextracao(const shell::PerfilCertidao& perfil, const fs::path& pasta, const Reextracao& r,
                                    const execucao::Retornos& retornos, const std::atomic<bool>& parar,
                                    const extraction::ServicosEtapa2& extra = {});

// The run's failure messages ("{Arquivo} → {failure}") by record file name.
std::map<std::string, std::string> erros_por_arquivo(const std::vector<std::string>& erros);

// The status line after a re-extraction that ran through: the records in
// order (rows with values), with an error and set apart for a person, as the
// new CSV and arquivos_N hold them, and the new CSV's spreadsheet.
std::string texto_reextracao_concluida(const execucao::Final& fim);

// The token line of the run so far, with the estimated cost when prices are set.
std::string linha_de_tokens(const ai::Cliente& cliente);

}  // namespace certidoes::revisao
