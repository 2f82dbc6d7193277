#pragma once

// The record file: one text file per registry entry, written by stage 1 into
// arquivos/ (problem records into arquivos_N/) and read by stage 2 and the
// audit. Its header lines and its names are formatted here only.

#include "base/padroes.h"

#include <string>
#include <string_view>
#include <vector>

namespace certidoes::base {

inline constexpr std::string_view T_PASTA_SAIDA = "arquivos";
inline constexpr std::string_view T_PASTA_SAIDA_N = "arquivos_N";

// Names of problem records: "..._N.txt" or "..._N_<digits>.txt", any case.
extern const Padrao RX_TXT_PROBLEMA_N;

// Marker lines, as in a record file's header and in a page's transcription.
std::string marcador_matricula(std::string_view numero);  // "<<<MATRICULA n>>>"
std::string marcador_folha(std::string_view folha);       // "<<<FOLHA n>>>"
std::string marcador_livro(std::string_view livro);       // "<<<LIVRO n>>>"

struct CabecalhoCertidao {
    std::string matricula;  // complete record number, or empty
    std::string folha;
    std::string livro;
};

// The file's content: the header lines that have a value, then the text
// lines, joined by the platform line break, without a final one.
std::string conteudo_certidao(const CabecalhoCertidao& cabecalho, const std::vector<std::string>& linhas);

// The lines of a record file's content (LF or CR LF). Nothing is trimmed.
std::vector<std::string> linhas_certidao(std::string_view conteudo);

// Stem of a record file name: "certidao_{matricula}" for a complete number;
// otherwise "certidao_" + the digits of the incomplete reading + "_N", or
// "certidao_N" when it has no digit.
std::string tronco_certidao(std::string_view matricula, std::string_view parcial);
// The stem of a record set apart by stage 2: "_N" appended unless the stem
// already ends with "_N" in any case.
std::string tronco_sem_nome(std::string_view tronco);
// "{tronco}{extensao}" for the first file of a stem, "{tronco}_{k}{extensao}"
// for the k-th (k >= 2).
std::string nome_certidao(std::string_view tronco, int k = 1, std::string_view extensao = ".txt");

}  // namespace certidoes::base
