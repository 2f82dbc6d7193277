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

// The tool key of a command line "--app <chave> ...", or nothing (launcher).
// `argumentos` excludes the program name.
std::optional<std::string> app_da_linha_de_comando(const std::vector<std::string>& argumentos);

// Runs a tool's window until it is closed (iniciar_interface of the tool).
using IniciarInterface = std::function<void(const shell::PerfilCertidao&)>;
// Runs the launcher until it closes; returns the chosen internal tool's key,
// empty when none was chosen.
using ExecutarLancador = std::function<std::string()>;

// Trims and lower-cases `chave`; for a known tool sets up the diagnostic log,
// selects the profile and runs `iniciar`. Any other key fails with
// "Programa interno desconhecido: {chave}".
void abrir_app_interno(std::string_view chave, const IniciarInterface& iniciar);

// The entry sequence. Returns the process exit status; a failure that ends the
// program is written to `erros` (and to the daily log where it belongs).
int executar_programa(const std::vector<std::string>& argumentos, const IniciarInterface& iniciar,
                      const ExecutarLancador& lancador, std::ostream& erros);

}  // namespace certidoes::app
