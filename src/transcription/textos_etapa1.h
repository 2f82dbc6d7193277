#pragma once

// The texts of a stage-1 run that are made of several parts: its run log's
// header, split, queue and page lines, its failure message and its summary,
// and the messages of a page that failed.

#include "ai/cliente.h"
#include "base/relogio.h"
#include "shell/log_execucao.h"
#include "transcription/segmentacao.h"
#include "transcription/transcricao.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::transcription {

// The run log's header: the run's moment, folder, photo count, model and
// settings, then a line of '='.
std::string cabecalho_do_log(const std::filesystem::path& pasta, std::size_t n, const base::Instante& inicio,
                             bool revisao, const std::string& modelo);

// "DIVISÃO — separando {n} foto(s) ..." with the minimum page width.
std::string linha_divisao(std::size_t fotos);
// "PAR — ..." for an opening of several photos.
std::string linha_par(const std::vector<std::string>& fotos, std::string_view des_esq, std::string_view des_dir);
// "⚠️ DIVISÃO — falha ..." for an opening that does not split (a pair or one photo).
std::string linha_falha_divisao(const std::vector<std::string>& fotos, std::string_view erro);

// The queue line (its first four pages) and the transcription start line.
void registrar_fila(const shell::LogExecucao& log, const std::vector<std::string>& ids, int trabalhadores);

// The run-log lines of a page that has arrived, held until the queue line,
// which can only be written once the last photo has been opened.
struct LinhasDaPagina {
    std::string id;
    std::size_t caracteres;
    std::size_t feita;     // its place in the completion order
    std::size_t previsto;  // the total its progress showed
    bool reaproveitada;
    std::vector<std::string> falhas;
};
// Writes them, with `total` as the queue's length.
void registrar_pagina(const shell::LogExecucao& log, const LinhasDaPagina& p, std::size_t total);

// A page without transcription, or whose record numbers could not be checked,
// is named in the run log, the diagnostic log and the run's messages: an empty
// page must not look like a blank one. Its run-log lines:
std::vector<std::string> linhas_de_falha(const std::string& id, const PaginaTranscrita& p);
// Its messages for the run's result; writes the diagnostic warning at once.
std::vector<std::string> mensagens_de_falha(const std::string& id, const PaginaTranscrita& p);

// The error of a run in which no page came back with text, with a hint for a
// missing model or an exhausted quota; logs it on one line.
std::string falha_sem_texto(const shell::LogExecucao& log, std::size_t paginas, const ai::Cliente& cliente);

// The summary appended to the run log after segmentation, token counts last.
std::string resumo_do_log(std::size_t fotos, const std::vector<CertidaoGravada>& gravadas,
                          const std::filesystem::path& pasta_txt, const std::filesystem::path& transcricoes,
                          const ai::Cliente& cliente);
// The summary's line of a resumed run.
std::string resumo_da_retomada(std::size_t reaproveitadas, std::size_t paginas);

}  // namespace certidoes::transcription
