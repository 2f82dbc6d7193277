#pragma once

// Stage 1 as one call: photos to page images, parallel transcription, raw page
// files, segmentation into record files and (marriage books) the sequence
// correction, with the stage-1 run log.

#include "base/retornos.h"
#include "shell/perfis.h"
#include "transcription/paginas_brutas.h"
#include "transcription/retomada.h"
#include "transcription/segmentacao.h"
#include "transcription/transcricao.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

struct ResultadoEtapa1 {
    // Why a run ended without record files, as a fact for the run's ending.
    enum class Motivo { nenhum, sem_fotos, chave, parada, sem_texto, pasta_invalida };
    Motivo motivo = Motivo::nenhum;
    int qtd_txt = 0;                 // record files written (problem records included)
    int paginas_reaproveitadas = 0;  // raw pages of an earlier run reused (a resumed run)
    std::string pasta_txt;           // empty when the run failed or stopped before segmentation
    std::string log_path;            // empty when no run log was created
    std::vector<std::string> erros;
};

// How a run is asked for.
struct OpcoesEtapa1 {
    // Reuse the raw page of an earlier run wherever its identity (photos, side,
    // model, prompt) matches exactly, instead of calling the model again.
    bool retomar = false;
};

// The external services of a run; empty members mean the Gemini client.
struct ServicosEtapa1 {
    // The run's client (not owned): the calls not injected below go to it, and
    // the run log takes the stage-1 model, the last API failure and the token
    // counts from it. None: a client without key or models.
    ai::Cliente* cliente = nullptr;
    // The key check and the check of the run's models; empty: the client's.
    std::function<void()> validar_chave;
    ChamadaImagem chamar;
    std::size_t trabalhadores_divisao = 0;  // 0: one per core, at most one per transcription worker
};

// The stage-1 run. Errors that the run does not absorb (the folder cannot be
// listed, the run log cannot be created, a whole photo cannot be read, a
// record file cannot be written) escape as exceptions. `lado_numerado` does
// not change the designations: the first-page entry always names the left
// page of the first opening.
ResultadoEtapa1 _t_executar(const shell::PerfilCertidao& perfil, const std::filesystem::path& pasta,
                            const base::Progresso& callback_progresso, const TestaParada& parar_flag,
                            std::string_view folha_dir_inicial = "1", std::string_view lado_numerado = "direita",
                            const ServicosEtapa1& servicos = {}, const OpcoesEtapa1& opcoes = {});

}  // namespace certidoes::transcription
