#pragma once

// Program folder, resource folder, and where settings and logs live.
//
// A portable copy (a program folder this process may write, other than the
// package's executable folder) keeps everything beside the executable. An
// installed program keeps the user's settings in $XDG_CONFIG_HOME/certidoes
// and the logs in $XDG_STATE_HOME/certidoes; an office-wide .env may sit in
// /etc/certidoes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::shell {

namespace fs = std::filesystem;

// Folder of the running executable (absolute), fixed at the first call.
fs::path get_base_dir();
// Replaces the program folder (tests, and callers that relocate it).
void definir_base_dir(const fs::path& pasta);

// Folder of the read-only packaged resources: share/certidoes beside the
// executable's folder.
fs::path pasta_recursos();
void definir_pasta_recursos(const fs::path& pasta);

// The program folder joined with `relativo` if that exists; else the resource
// folder joined with it if that exists; else the program-folder path.
fs::path resource_path(const fs::path& relativo);

// Whether the program folder is a portable copy: writable by this process and
// not the folder the package installs the executables into (so that even root
// writes nothing beside an installed executable). Decided once per program
// folder.
bool e_copia_portatil();
// The package's executable folder (the build's install prefix + bin).
fs::path pasta_instalada();
// Seam deciding whether a folder is writable (tests); empty restores the
// system's answer (access(2) with W_OK).
void definir_teste_gravavel(std::function<bool(const fs::path&)> teste);

// The office-wide settings folder, /etc/certidoes (replaceable for tests).
fs::path pasta_sistema();
void definir_pasta_sistema(const fs::path& pasta);

// Where the user's settings are read from and saved to: the program folder in
// a portable copy, else $XDG_CONFIG_HOME/certidoes (~/.config/certidoes when
// the variable is unset, empty or relative). Never created here.
fs::path pasta_configuracao();
// Where the logs go: the program folder in a portable copy, else
// $XDG_STATE_HOME/certidoes (~/.local/state/certidoes likewise).
fs::path pasta_estado();

// A settings file of the user: pasta_configuracao() / nome.
fs::path caminho_configuracao(const fs::path& nome);

// The settings files in reading order, each later one overriding the earlier
// ones: in a portable copy only the program folder's .env; installed,
// /etc/certidoes/.env, the program folder's .env, then the user's.
std::vector<fs::path> arquivos_env();

// The user's settings file, the one that is saved: pasta_configuracao() / ".env".
fs::path _caminho_env();

// Creates the settings folder, or the logs folder, when missing (in an
// installed program with its missing parents, each mode 0700) and returns it.
// Fails with std::runtime_error.
fs::path criar_pasta_configuracao();
fs::path criar_pasta_estado();

// Creates "logs" in the program folder (portable copy: that one level only) or
// in the state folder when missing, and returns its path; a failure to create
// it is ignored.
fs::path ensure_logs_dir();

// The office guide (HTML with its screenshots): the package's
// share/doc/certidoes/guia/index.html, or guia/index.html beside the program;
// the package's path when neither exists (callers test for existence).
fs::path guia_do_cartorio();

// `caminho` with the user's home folder written "~" (for a status line).
std::string abreviar_pessoal(const fs::path& caminho);

// The diagnostic log file of a book type, certidoes_<tipo>_erros.log: in the
// working directory (absolute, as it is now) in a portable copy, in the state
// folder when installed.
fs::path caminho_log_diagnostico(std::string_view tipo);

}  // namespace certidoes::shell
