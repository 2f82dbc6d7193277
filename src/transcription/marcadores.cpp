/*
 * Recognises the markers of a transcription with regular expressions assembled from shared macros.
 * normalizar_marcadores searches inside lines and moves bracketed markers onto lines of their own;
 * _tipo_de_linha then classifies one line at a time. It matches against the whole trimmed line, so
 * a marker still sitting in a sentence counts as plain text: normalise before classifying.
 */
#include "transcription/marcadores.h"

#include "base/arquivo_certidao.h"
#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>

#include <vector>

namespace certidoes::transcription {

namespace {

using base::Padrao;

// Building blocks of the grammar.
#define ABRE "[<\\[{(]"
// For patterns searched inside a line: a match only begins where a run of
// brackets begins (any match inside the run would begin there as well), so a
// long run of brackets is not tried again from each of its characters.
#define INICIO_DE_ABRE "(?<!" ABRE ")"
// Closing brackets are optional wherever this is used and need not mirror the opening ones:
// "[[FOLHA 3)" is still a sheet marker.
#define FECHA "[>\\]})]"
// May match nothing, so INICIO_CERTIDAO, INICIO - CERTIDAO and INICIOCERTIDAO are all accepted.
#define JUNTA "[\\s_\\-]*"
// Any mix of these characters may stand before the number: "FOLHA nº: 12" yields 12.
#define NUMERO_LEADIN "[\\s:.noº°]*"
#define MATRICULA "MATR[IÍ]CULA"
#define INICIO "IN[IÍ]CIO"
#define CERTIDAO "CERTID[AÃ]O"

constexpr unsigned CAIXA = Padrao::ignorar_caixa;

}  // namespace

// Brackets are optional, so a bare "Matrícula 1234" line is a start too. The number may be missing
// or hold question marks, as in 12?4.
const Padrao RX_MARCA_INICIO(ABRE "*\\s*(?:" MATRICULA "|" INICIO JUNTA CERTIDAO ")" NUMERO_LEADIN
                                  "([0-9?]{0,10})\\s*" FECHA "*",
                             CAIXA);
const Padrao RX_OUTRO_INICIO(ABRE "*\\s*" INICIO JUNTA "OUTROS?\\s*" FECHA "*", CAIXA);
const Padrao RX_OUTRO_FIM(ABRE "*\\s*FIM" JUNTA "OUTROS?\\s*" FECHA "*", CAIXA);
const Padrao RX_FIM_CERT(ABRE "*\\s*FIM" JUNTA CERTIDAO "\\s*" FECHA "*", CAIXA);
// Two opening brackets and at least one digit are required, so a line reading just "Folha 12"
// stays text.
const Padrao RX_MARCA_FOLHA(ABRE "{2,}\\s*FOLHA" NUMERO_LEADIN "([0-9]{1,6})\\s*" FECHA "*", CAIXA);
const Padrao RX_MARCA_LIVRO(ABRE "{2,}\\s*LIVRO" NUMERO_LEADIN "([0-9]{1,6})\\s*" FECHA "*", CAIXA);
// Takes four to seven digits: "nº 1234." gives 1234, while 123 or 12.345 does not match.
const Padrao RX_MATRICULA_ISOLADA("\\s*(?:n[ºo°.]?\\s*)?([0-9]{4,7})\\s*[.\\-–—ºo°]?\\s*$", CAIXA);
const Padrao RX_PAGINA_VAZIA("\\[?\\s*PAGINA[_\\s]*VAZIA[_\\s]*OU[_\\s]*ILEGIVEL\\s*\\]?", CAIXA);
// Margin markers are split out as well, but they have no TipoLinha of their own and classify as
// texto.
const Padrao RX_MARCADOR_EMBUTIDO(INICIO_DE_ABRE ABRE "{2,}\\s*(?:" MATRICULA "|" INICIO JUNTA CERTIDAO
                                                      "|FOLHA|LIVRO|" INICIO JUNTA "OUTROS?|FIM" JUNTA
                                                      "OUTROS?|FIM" JUNTA CERTIDAO "|" INICIO JUNTA "MARGEM|FIM" JUNTA
                                                      "MARGEM)" NUMERO_LEADIN "[0-9?]{0,10}\\s*" FECHA "*",
                                  CAIXA);
// The gap is capped at 60 characters: "Aos doze dias do mês de" matches.
const Padrao RX_INICIO_REGISTRO("\\s*Aos?\\b.{0,60}?\\bdias?\\s+do\\s+m[eê][sz]\\s+de\\b", CAIXA);
// Needs no digits, so it also finds a sheet marker that RX_MARCA_FOLHA rejects for lacking its
// number.
const Padrao RX_TEM_FOLHA(INICIO_DE_ABRE ABRE "{2,}\\s*FOLHA\\b", CAIXA);
const Padrao RX_TEM_LIVRO(INICIO_DE_ABRE ABRE "{2,}\\s*LIVRO\\b", CAIXA);

#undef ABRE
#undef INICIO_DE_ABRE
#undef FECHA
#undef JUNTA
#undef NUMERO_LEADIN
#undef MATRICULA
#undef INICIO
#undef CERTIDAO

std::string_view nome_do_tipo(TipoLinha tipo) {
    switch (tipo) {
        case TipoLinha::texto: return "texto";
        case TipoLinha::outro_inicio: return "outro_inicio";
        case TipoLinha::outro_fim: return "outro_fim";
        case TipoLinha::folha: return "folha";
        case TipoLinha::livro: return "livro";
        case TipoLinha::inicio: return "inicio";
        case TipoLinha::fim: return "fim";
        case TipoLinha::matricula: return "matricula";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "texto";
}

std::string normalizar_marcadores(std::string_view texto, bool* isolou) {
    if (isolou) *isolou = false;
    if (texto.empty()) return std::string(texto);
    std::vector<std::string> saida;
    for (const std::string& linha : base::dividir_linhas(texto)) {
        std::vector<std::string> pedacos;
        // End of the last marker taken. "abc [[FOLHA 3]] def" becomes three pieces: the text
        // before, the marker and the text after.
        std::size_t copiado = 0;
        auto guardar = [&](std::string_view p) {
            std::string aparado = base::aparar(p);
            // Drops blank gaps, such as the one between two adjacent markers, so they add no empty
            // lines.
            if (!aparado.empty()) pedacos.push_back(std::move(aparado));
        };
        for (const auto& m : RX_MARCADOR_EMBUTIDO.todos(linha)) {
            guardar(std::string_view(linha).substr(copiado, m.inicio() - copiado));
            guardar(m.grupo(0));
            copiado = m.fim();
        }
        guardar(std::string_view(linha).substr(copiado));
        // No marker, a marker already alone, or a blank line: the original is kept with its
        // spacing, and isolou stays unset.
        if (pedacos.size() <= 1) {
            saida.push_back(linha);
        } else {
            if (isolou) *isolou = true;
            for (auto& p : pedacos)
                saida.push_back(std::move(p));
        }
    }
    return base::juntar(saida, "\n");
}

std::pair<TipoLinha, std::string> _tipo_de_linha(std::string_view linha) {
    const std::string_view t = base::aparar_view(linha);
    if (t.empty()) return {TipoLinha::texto, ""};
    if (RX_OUTRO_INICIO.casa_inteiro(t)) return {TipoLinha::outro_inicio, ""};
    if (RX_OUTRO_FIM.casa_inteiro(t)) return {TipoLinha::outro_fim, ""};
    // Sheet and book digits are returned as written, leading zeros included; record numbers go
    // through the sanitiser.
    if (const auto m = RX_MARCA_FOLHA.inteiro(t)) return {TipoLinha::folha, std::string(m->grupo(1))};
    if (const auto m = RX_MARCA_LIVRO.inteiro(t)) return {TipoLinha::livro, std::string(m->grupo(1))};
    if (const auto m = RX_MARCA_INICIO.inteiro(t)) {
        const std::string_view n = m->grupo(1);
        // A start marker without a number skips the sanitiser and returns an empty string.
        return {TipoLinha::inicio, n.empty() ? std::string() : base::_sanitizar_matricula_no(n, shell::diag::info)};
    }
    if (RX_FIM_CERT.casa_inteiro(t)) return {TipoLinha::fim, ""};
    if (const auto m = RX_MATRICULA_ISOLADA.inteiro(t))
        return {TipoLinha::matricula, base::_sanitizar_matricula_no(m->grupo(1), shell::diag::info)};
    return {TipoLinha::texto, ""};
}

}  // namespace certidoes::transcription
