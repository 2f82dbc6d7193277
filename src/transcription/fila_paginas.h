#pragma once

// The page pipeline of a stage-1 run: the openings are split into a spool of
// page images a bounded number of pages ahead of the transcription workers,
// each page goes to the model as soon as it and every page before it are
// ready, and the results are collected in the order they complete.

#include "transcription/execucao_etapa1.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

inline constexpr int PARTE_TRANSCRICAO = 80;
inline constexpr int T_THREAD_WORKERS = 4;
// Memory the photos being split may hold at once, whatever the photos and the
// number of cores.
inline constexpr std::size_t ORCAMENTO_DIVISAO = std::size_t{1} << 30;
// Pages split into the spool ahead of those whose transcription has ended.
inline constexpr std::size_t PAGINAS_ADIANTE = 12;
// Prefix of the run's temporary folder of page images (followed by its owner's
// process id).
inline constexpr std::string_view PREFIXO_SPOOL = "certidoes-paginas-";

// The transcribed queue.
struct Transcricoes {
    std::vector<std::string> ids;               // page identifiers, in queue order
    std::map<std::string, std::string> textos;  // page identifier -> transcription
    std::vector<std::string> mensagens;         // failed pages, in queue order
    int reaproveitadas = 0;
};

// Splits and transcribes the queue; results are collected on this thread in
// completion order. Each page is counted, reported and saved as it arrives,
// so the work done survives a stop or a kill; its run-log lines follow the
// queue line. Nothing when a stop was requested: pages not yet begun then
// never begin. A photo that cannot even be read ends the run with its error.
std::optional<Transcricoes> transcrever_fila(const ExecucaoEtapa1& e, long primeira_meia);

}  // namespace certidoes::transcription
