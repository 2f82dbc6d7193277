#pragma once

// Program folder, resource folder and the paths derived from them.

#include <filesystem>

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

// The settings file: program folder / ".env".
fs::path _caminho_env();

// Creates "logs" in the program folder when missing (one level only) and
// returns its path; a failure to create it is ignored.
fs::path ensure_logs_dir();

}  // namespace certidoes::shell
