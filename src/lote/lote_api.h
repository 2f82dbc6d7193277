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
//
// The pieces: the book's pages (paginas_livro), the jobs' lifecycle over the
// record (trabalhos_lote, registro_lote), the two stages' phases
// (fase_transcricao, fase_extracao) and the loop over the books (livros_lote).

#include "lote/lote.h"

#include <atomic>

namespace certidoes::lote {

// Runs the books of `opcoes.pastas` through the Batch API; answers the exit
// status (SAIDA_PARADA when stopped while jobs are still running: a later run
// collects them).
int executar_lote_api(const Opcoes& opcoes, Console& console, std::atomic<bool>& parar);

}  // namespace certidoes::lote
