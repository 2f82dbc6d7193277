#pragma once

// What the program remembers for its user between sessions: the last book
// folder used (where the folder chooser opens). A small JSON file in the
// settings folder, beside the field selection files:
//   {"ultima_pasta": "/home/cartorio/livros/casamento 31"}

#include <filesystem>
#include <optional>
#include <string>

namespace certidoes::shell {

// The state file: where the settings of the program's user live (today the
// program folder, as for the selection files).
std::filesystem::path caminho_estado();

// The last book folder used; none when nothing was remembered or the file is
// unreadable.
std::optional<std::string> ultima_pasta_livro();

// Remembers `pasta` as the last book folder used, replacing the state file
// atomically. Never fails: a failure is a diagnostic warning.
void lembrar_pasta_livro(const std::string& pasta);

}  // namespace certidoes::shell
