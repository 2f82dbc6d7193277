#pragma once

// Stage-1 prompts: transcription, revision and metadata, one variant per book
// type, and the preamble for several photos of the same page.

#include "shell/perfis.h"

#include <string>
#include <string_view>

namespace certidoes::transcription {

// Put in front of every prompt of a call that carries more than one photo.
extern const std::string PROMPT_FOTOS_COMPLEMENTARES;

std::string _prompt_transcricao(shell::VariantePrompt tipo);
// The revision prompt with `transcricao` appended unchanged after its separator.
std::string _prompt_revisao(shell::VariantePrompt tipo, std::string_view transcricao);
std::string _prompt_metadados(shell::VariantePrompt tipo);

}  // namespace certidoes::transcription
