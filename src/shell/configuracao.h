#pragma once

// Readers of the settings file `.env` in the program folder. The file is read
// afresh at every call and never written.

#include <string>
#include <string_view>

namespace certidoes::shell {

// General reader: a non-empty environment variable wins (returned untrimmed);
// otherwise the first trimmed line "chave=valor" or "chave =valor" of the
// settings file; otherwise `padrao`. An unreadable or non-UTF-8 file gives a
// diagnostic warning and `padrao`.
std::string _ler_env(std::string_view chave, std::string_view padrao = "");

// Reader of GEMINI_API_KEY: the settings file first (lines as they stand, the
// first beginning with GEMINI_API_KEY), then the environment. Empty when none.
std::string _carregar_key();

// The value rule of the settings file: everything after the first '=', trimmed,
// then every quote character removed from both ends.
std::string valor_da_linha(std::string_view linha);

}  // namespace certidoes::shell
