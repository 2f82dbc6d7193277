#pragma once

// certidoes-lote --lote-api: the model calls of both stages of one or several
// books as Batch API jobs, at half price. Stage 1's transcription requests go
// first, then the metadata requests of the pages that came back with text;
// their answers become raw pages in the resume manifest, exactly as
// interactive calls leave them, and the normal stage-1 run then reuses them
// and segments. Stage 2's records go the same way, and the normal stage-2 run
// takes their answers. The jobs are kept in each book folder (lote_api.json),
// so a later run collects them instead of submitting again. Whatever a job
// cannot answer is done by the normal calls at the end, never lost.

#include "lote/lote.h"

#include <atomic>

namespace certidoes::lote {

// The polling of jobs: the first wait, its growth at each round, its cap.
inline constexpr double ESPERA_INICIAL_LOTE = 2.0;
inline constexpr double CRESCIMENTO_ESPERA_LOTE = 1.5;
inline constexpr double ESPERA_MAXIMA_LOTE = 60.0;
// Downloads of a job's results that may fail before its requests go the
// normal way.
inline constexpr int FALHAS_DE_COLETA = 5;

// Runs the books of `opcoes.pastas` through the Batch API; answers the exit
// status (SAIDA_PARADA when stopped while jobs are still running: a later run
// collects them).
int executar_lote_api(const Opcoes& opcoes, Console& console, std::atomic<bool>& parar);

}  // namespace certidoes::lote
