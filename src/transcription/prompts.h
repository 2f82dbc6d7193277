#pragma once

// Stage-1 prompts: transcription, revision and metadata, one variant per book
// type, and the preamble for several photos of the same page.

#include "shell/perfis.h"

#include <string>
#include <string_view>

namespace certidoes::transcription {

// What an image call asks of the model about a page.
enum class TipoChamada { transcricao, revisao, metadados };

// The kind of an image call, told from its prompt: the fixed opening of each
// kind's prompt is defined once, here, and the stand-in server reads it too.
// A prompt with none of the openings counts as a transcription.
TipoChamada tipo_de_chamada(std::string_view prompt);

// Put in front of every prompt of a call that carries more than one photo.
extern const std::string PROMPT_FOTOS_COMPLEMENTARES;

std::string _prompt_transcricao(shell::VariantePrompt tipo);
// The revision prompt with `transcricao` appended unchanged after its separator.
std::string _prompt_revisao(shell::VariantePrompt tipo, std::string_view transcricao);
std::string _prompt_metadados(shell::VariantePrompt tipo);

}  // namespace certidoes::transcription
