#pragma once

// The stage-1 run log: a text file in the photo folder.

#include <filesystem>
#include <string_view>

namespace certidoes::transcription {

// Appends "[HH:MM:SS] mensagem" to the run log. Never fails: a write failure
// only becomes a diagnostic warning. An empty path logs nothing.
void _t_log(const std::filesystem::path& log_path, std::string_view mensagem);

// Appends text as it stands (LF becomes the platform line break), with the same
// failure handling as _t_log.
void anexar_ao_log(const std::filesystem::path& log_path, std::string_view texto);

}  // namespace certidoes::transcription
