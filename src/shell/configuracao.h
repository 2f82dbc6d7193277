#pragma once

// Readers and writer of the settings files `.env`. The files that exist among
// arquivos_env() form one layered source: a key takes its line from the last
// file (the highest priority: user, then program folder, then /etc) that has
// one; within a file the first matching line wins. Each reader keeps its own
// place for the environment: _ler_env asks the environment before the files,
// _carregar_key after them. The files are read afresh at every call.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::shell {

// The announcements service's address when QUORVEL_API_BASE is not set.
inline constexpr std::string_view QUORVEL_API_BASE_PADRAO = "https://informativos.quorvel.com.br/api/v1";

// General reader: a non-empty environment variable wins (returned untrimmed);
// otherwise the first trimmed line "chave=valor" or "chave =valor" of the
// highest-priority settings file that has one; otherwise `padrao`. A file that
// cannot be read, is not a regular file or is not UTF-8 gives a diagnostic
// warning and counts as absent.
std::string _ler_env(std::string_view chave, std::string_view padrao = "");

// Several settings by the rules of _ler_env, one value per (chave, padrao) in
// the same order, reading each settings file at most once (so at most one
// warning per file).
std::vector<std::string> ler_env_varios(const std::vector<std::pair<std::string_view, std::string_view>>& pedidos);

// Reader of GEMINI_API_KEY: the settings files first (lines as they stand, the
// first beginning with GEMINI_API_KEY in the highest-priority file that has
// one, even when its value is empty), then the environment. Empty when none.
std::string _carregar_key();

// The value `chave` takes from the one settings file `arquivo`, by the rule of
// its reader (_carregar_key for GEMINI_API_KEY, _ler_env for the others), or
// nothing when the file does not exist or has no line for it. Fails with
// std::runtime_error (base::ErroDecodificacao when it is not UTF-8) when the
// file cannot be read.
std::optional<std::string> valor_no_arquivo_env(const std::filesystem::path& arquivo, std::string_view chave);

// A settings file that could not be saved: one sentence for the clerk (cause
// and what to do) and the technical detail for a details box or the log.
struct FalhaAoSalvar {
    std::string mensagem;
    std::string detalhe;
};

// Saves settings into the user's settings file (_caminho_env()), creating it
// and its folder when missing. Each given key's first line (the _ler_env rule;
// for GEMINI_API_KEY also the line _carregar_key would take, when earlier)
// becomes KEY=value and its other lines go; keys the file lacks are appended;
// an empty value removes the key, so an office-wide value or the environment
// applies again. Every other line stays as it was. The file is replaced
// atomically with mode 0600 (it may hold the key). Nothing is written, and the
// failure is returned, when a key name is not [A-Za-z_][A-Za-z0-9_]*, a value
// would not read back the same (a line break, or blanks or quotes at its
// ends), the present file cannot be read as UTF-8, or the write fails.
std::optional<FalhaAoSalvar> salvar_configuracoes(const std::map<std::string, std::string>& valores);

// The value rule of the settings file: everything after the first '=', trimmed,
// then every quote character removed from both ends.
std::string valor_da_linha(std::string_view linha);

}  // namespace certidoes::shell
