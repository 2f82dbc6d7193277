#pragma once

// Readers and writer of the settings files `.env`. The files that exist among
// arquivos_env() form one layered source: a key takes its line from the last
// file (the highest priority: user, then program folder, then /etc) that has
// one; within a file the first matching line wins. Each reader keeps its own
// place for the environment: _ler_env asks the environment before the files,
// _carregar_key after them. The files are read afresh at every call.

#include "base/http.h"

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

// A settings file is used only when it is a regular file (opened without
// following a final symbolic link), owned by this user (or by root, for the
// office's and the program folder's), not writable by others, and UTF-8. One
// that exists but is not used counts as absent, and its cause is a diagnostic
// warning once per process (again only when the cause changes).

// A settings file that exists but is not used: one sentence for the clerk
// with the cause (a folder, a named pipe, a link, no permission to read it,
// another owner, writable by anyone, too large, not UTF-8) and what to do.
struct ProblemaEnv {
    std::filesystem::path arquivo;
    std::string mensagem;
};
// The problems of the settings files (arquivos_env) as they stand now; no warning is written.
std::vector<ProblemaEnv> problemas_env();

// "o arquivo do cartório /etc/certidoes/.env", "o arquivo da pasta do programa
// ...", "o arquivo de configurações ..." (the user's).
std::string descrever_arquivo_env(const std::filesystem::path& arquivo);

// General reader: a non-empty environment variable wins (returned untrimmed);
// otherwise the first trimmed line "chave=valor" or "chave =valor" of the
// highest-priority settings file that has one; otherwise `padrao`.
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
// std::runtime_error (base::ErroDecodificacao when it is not UTF-8) whose
// text is the ProblemaEnv sentence when the file is not used.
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

// The proxy of the settings: HTTPS_PROXY and NO_PROXY by the rules of
// _ler_env, the environment's https_proxy and no_proxy counting as theirs (an
// environment variable wins over the files), then all_proxy or ALL_PROXY.
base::http::Proxy proxy_configurado();
// Makes proxy_configurado the proxy of every request that brings none of its
// own (base::http::definir_fonte_proxy): the programs call it at their start.
void usar_proxy_das_configuracoes();

// The value rule of the settings file: everything after the first '=', trimmed,
// then every quote character removed from both ends.
std::string valor_da_linha(std::string_view linha);

}  // namespace certidoes::shell
