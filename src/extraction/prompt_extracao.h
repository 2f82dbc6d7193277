#pragma once

// The stage-2 prompt of one record and the parser of the model's
// "CAMPO|||VALOR" answer.

#include "shell/perfis.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::extraction {

// AI field -> value.
using RespostaCampos = std::map<std::string, std::string, std::less<>>;

// The prompt asking for `campos_ia` (in that order) about `texto_certidao`,
// with the guidelines block (when not empty) before the record. Never fails.
std::string montar_prompt_extracao_texto(const shell::PerfilCertidao& perfil, const std::vector<std::string>& campos_ia,
                                         std::string_view texto_certidao, std::string_view bloco_diretrizes = {});

// The values of the answer's "CAMPO|||VALOR" lines, keyed only by AI fields of
// the type; continuation lines join the current field. Never fails.
RespostaCampos parsear_resposta_pipe(const shell::PerfilCertidao& perfil, std::string_view resposta);

}  // namespace certidoes::extraction
