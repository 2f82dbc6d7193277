#pragma once

// The audit's report window and the entry the tools call when a run has
// written its CSV. GUI library; callers need no Qt header.

#include "auditoria_termos/auditoria.h"
#include "base/segredos.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

class QWidget;

namespace certidoes::auditoria_termos {

inline constexpr char TITULO_JANELA[] = "Auditoria de Sequencia — TERMOS";
inline constexpr char NOME_OBJETO_JANELA[] = "janela_erros";

// There is no graphical display to open a window on.
class SemTelaGrafica : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What the report window's "Revisar..." button does (opens the review window
// of the book); the window has the button only when its opener gives one.
using AcaoRevisar = std::function<void(QWidget* janela)>;

// Shows the report in its window. Owner: `parent`, else the main window the
// process already shows, else none. With an owner the window is not modal and
// this returns at once (closing the owner closes it); without one it runs its
// own event loop (creating the application object when there is none) until
// the window is closed. In a process whose application object has no widgets
// the report only goes to standard output. Without a display, or when the
// window cannot be built, the report goes to standard output followed by
// "(nao foi possivel abrir a janela: {tipo_erro})". Fails only when the report
// itself cannot be built.
void exibir_janela_erros(const ResultadoAuditoria& resultado, QWidget* parent = nullptr,
                         const AcaoRevisar& revisar = {});

// End-of-run entry: audits the CSV (arquivos_N beside it unless a folder is
// given; `nao_processadas`, the record files an interrupted run did not
// process), blanks the run's `segredos` from what it found, shows the window
// when there is something to look at (with its Revisar... button when
// `revisar` is given), and returns the result. Never fails: a failure becomes
// a result whose `erro` is "Falha na auditoria ({tipo_erro}): {mensagem}".
ResultadoAuditoria auditar_e_exibir(const std::filesystem::path& csv_path,
                                    const std::optional<std::filesystem::path>& pasta_arquivos_n = std::nullopt,
                                    std::string_view coluna_termo = "TERMO", QWidget* parent = nullptr,
                                    const std::vector<std::string>& nao_processadas = {},
                                    const base::Segredos& segredos = {}, const AcaoRevisar& revisar = {});

}  // namespace certidoes::auditoria_termos
