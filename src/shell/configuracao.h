#pragma once

// Readers of the settings file `.env` in the program folder. The file is read
// afresh at every call and never written.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::shell {

// General reader: a non-empty environment variable wins (returned untrimmed);
// otherwise the first trimmed line "chave=valor" or "chave =valor" of the
// settings file; otherwise `padrao`. A file that cannot be read, is not a
// regular file or is not UTF-8 gives a diagnostic warning and `padrao`.
std::string _ler_env(std::string_view chave, std::string_view padrao = "");

// Several settings by the rules of _ler_env, one value per (chave, padrao) in
// the same order, reading the settings file at most once (so at most one warning).
std::vector<std::string> ler_env_varios(const std::vector<std::pair<std::string_view, std::string_view>>& pedidos);

// Reader of GEMINI_API_KEY: the settings file first (lines as they stand, the
// first beginning with GEMINI_API_KEY), then the environment. Empty when none.
std::string _carregar_key();

// The value rule of the settings file: everything after the first '=', trimmed,
// then every quote character removed from both ends.
std::string valor_da_linha(std::string_view linha);

}  // namespace certidoes::shell
