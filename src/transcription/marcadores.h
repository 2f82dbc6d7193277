#pragma once

// Marker grammar of the transcriptions and line classification.

#include "base/padroes.h"

#include <string>
#include <string_view>
#include <utility>

namespace certidoes::transcription {

// Named patterns (case-insensitive, Unicode case rules). Whole-line patterns
// are matched with inteiro() on the trimmed line.
extern const base::Padrao RX_MARCA_INICIO;       // record start; group 1: number (may be empty)
extern const base::Padrao RX_OUTRO_INICIO;       // administrative block start
extern const base::Padrao RX_OUTRO_FIM;          // administrative block end
extern const base::Padrao RX_FIM_CERT;           // record end
extern const base::Padrao RX_MARCA_FOLHA;        // sheet; group 1: digits
extern const base::Padrao RX_MARCA_LIVRO;        // book; group 1: digits
extern const base::Padrao RX_MATRICULA_ISOLADA;  // bare record number; group 1: digits
extern const base::Padrao RX_PAGINA_VAZIA;       // blank-page answer
extern const base::Padrao RX_MARCADOR_EMBUTIDO;  // any bracketed marker, searched inside lines
extern const base::Padrao RX_INICIO_REGISTRO;    // opening formula of an entry, at line start
extern const base::Padrao RX_TEM_FOLHA;          // a sheet marker is present (anywhere)
extern const base::Padrao RX_TEM_LIVRO;          // a book marker is present (anywhere)

enum class TipoLinha { texto, outro_inicio, outro_fim, folha, livro, inicio, fim, matricula };
std::string_view nome_do_tipo(TipoLinha tipo);

// Puts every bracketed marker on a line of its own. Lines are joined with LF,
// without a final line break. Idempotent. `isolou`, when given, tells whether
// a marker was taken out of a line (line breaks alone may change too).
std::string normalizar_marcadores(std::string_view texto, bool* isolou = nullptr);

// What one line is, with its number (sanitised for record numbers).
std::pair<TipoLinha, std::string> _tipo_de_linha(std::string_view linha);

}  // namespace certidoes::transcription
