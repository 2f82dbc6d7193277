#pragma once

// The per-type field selection and extraction guidelines files of the
// settings folder (shell::pasta_configuracao).

#include "shell/configuracao.h"
#include "shell/perfis.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace certidoes::extraction {

// AI field -> selected.
using SelecaoCampos = std::map<std::string, bool, std::less<>>;

// Every AI field of the type, selected unless the selection file says
// otherwise; a missing, unreadable or malformed file gives the defaults.
SelecaoCampos carregar_config_campos(const shell::PerfilCertidao& perfil);

// The selected AI fields in CAMPOS_EXTRACAO order, by carregar_config_campos.
std::vector<std::string> campos_selecionados(const shell::PerfilCertidao& perfil);

// Replaces the selection file with the AI fields of the type found in
// `selecao`, in CAMPOS_EXTRACAO order, creating the settings folder when
// missing; never fails: a failure is a diagnostic warning, and is returned for
// the window to show.
std::optional<shell::FalhaAoSalvar> salvar_config_campos(const shell::PerfilCertidao& perfil,
                                                         const SelecaoCampos& selecao);

// The guidelines file's JSON array as stored (entries unchecked); an empty
// array when the file is missing, unreadable or not an array.
nlohmann::json _ler_diretrizes(const shell::PerfilCertidao& perfil);

// The guidelines block for a prompt, read afresh from the file; empty without
// rules. Values that are not texts are written as their JSON text. Fails with
// std::runtime_error when an entry is not an object, lacks `id`, `data` or
// `regra`, or nests one of them more than 64 levels deep.
std::string obter_bloco_diretrizes(const shell::PerfilCertidao& perfil);

}  // namespace certidoes::extraction
