#pragma once

// The program's entry: command line, tool hand-over and the entry sequence.

#include "shell/perfis.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::app {

// What --help and --version print (a command line of that one option), or
// nothing: these answer with or without a display.
std::optional<std::string> texto_sem_janela(const std::vector<std::string>& argumentos);

// Whether a window can be opened here: a display (DISPLAY, WAYLAND_DISPLAY)
// or a platform chosen for Qt (QT_QPA_PLATFORM).
bool sessao_grafica();
// What a start that needs a window says without one.
inline constexpr char SEM_SESSAO_GRAFICA[] =
    "É preciso uma sessão gráfica para abrir as janelas do programa, e nenhuma tela foi encontrada (DISPLAY e "
    "WAYLAND_DISPLAY vazios): abra-o pelo menu da área de trabalho, ou use certidoes-lote para rodar sem janela "
    "(certidoes --help mostra as opções).";

// The program and its arguments as one line, for the crash note.
std::string linha_de_comando(const std::vector<std::string>& argumentos);

// The tool key of a command line "--app <chave> ...", or nothing (launcher).
// `argumentos` excludes the program name.
std::optional<std::string> app_da_linha_de_comando(const std::vector<std::string>& argumentos);

// Runs a tool's window until it is closed (iniciar_interface of the tool).
using IniciarInterface = std::function<void(const shell::PerfilCertidao&)>;
// Runs the launcher until it closes; returns the chosen internal tool's key,
// empty when none was chosen.
using ExecutarLancador = std::function<std::string()>;

// Runs the training mode until its window is closed.
using ExecutarTreinamento = std::function<void()>;
// Whether the command line asks for the training mode: "--treinamento" first.
bool treinamento_da_linha_de_comando(const std::vector<std::string>& argumentos);

// Trims and lower-cases `chave`; for a known tool sets up the diagnostic log,
// selects the profile and runs `iniciar`. Any other key fails with
// "Programa interno desconhecido: {chave}".
void abrir_app_interno(std::string_view chave, const IniciarInterface& iniciar);

// The entry sequence. Returns the process exit status; a failure that ends the
// program is written to `erros` (and to the daily log where it belongs).
// "--treinamento", or the launcher's training card, runs `treinar`.
int executar_programa(const std::vector<std::string>& argumentos, const IniciarInterface& iniciar,
                      const ExecutarLancador& lancador, std::ostream& erros, const ExecutarTreinamento& treinar = {});

}  // namespace certidoes::app
