/*
 * Turns folio labels into half-folio numbers and back, twice the folio plus one for a verso, so
 * consecutive pages differ by one and the page queue can step two per opening.
 */
#include "transcription/folhas.h"

#include <fmt/format.h>

#include <charconv>

namespace certidoes::transcription {

const base::Padrao RX_DESIGNACAO_ARQUIV(R"(([0-9]+V?)\.jpg\b)", base::Padrao::ignorar_caixa);

namespace {

const base::Padrao RX_PRIMEIRA_FOLHA(R"(\s*([0-9]{1,6})\s*[-_ ]?\s*(VERSO|V)?\s*\.?\s*)", base::Padrao::ignorar_caixa);

}  // namespace

std::optional<long> _folha_para_meia(std::string_view valor) {
    const auto m = RX_PRIMEIRA_FOLHA.inteiro(valor);
    if (!m) return std::nullopt;
    const std::string_view digitos = m->grupo(1);
    long numero = 0;
    // The pattern admits one to six digits, so this unchecked conversion cannot overflow.
    std::from_chars(digitos.data(), digitos.data() + digitos.size(), numero);
    // "10 verso" gives 21, which _designacao turns back into "10V".
    return 2 * numero + (m->participou(2) ? 1 : 0);
}

std::string _designacao(long meia) {
    return fmt::format("{}{}", meia / 2, meia % 2 ? "V" : "");
}

std::string id_pagina(std::string_view designacao, std::string_view lado) {
    return fmt::format("{}.jpg [{}]", designacao, lado);
}

PrimeiraFolha resolver_primeira_folha(std::string_view folha_dir_inicial) {
    if (const auto meia = _folha_para_meia(folha_dir_inicial)) return {*meia, ""};
    // Half-folio 2 is folio 1 without V; only this fallback returns a message.
    return {2, fmt::format("FOLHA — valor '{}' não reconhecido; assumindo folha 1. Use 10 ou 0V.", folha_dir_inicial)};
}

}  // namespace certidoes::transcription
