#include "ai/tokens.h"

#include "base/texto.h"
#include "shell/configuracao.h"
#include "shell/logs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace certidoes::ai {

namespace diag = shell::diag;

void ContagemTokens::somar(const nlohmann::json& uso) {
    if (!uso.is_object()) return;
    const auto valor = [&](const char* nome) -> std::uint64_t {
        const auto it = uso.find(nome);
        if (it == uso.end() || !it->is_number_integer() || it->get<long long>() < 0) return 0;
        return it->get<std::uint64_t>();
    };
    chamadas += 1;
    entrada += valor("promptTokenCount");
    em_cache += valor("cachedContentTokenCount");
    saida += valor("candidatesTokenCount");
    raciocinio += valor("thoughtsTokenCount");
    total += valor("totalTokenCount");
}

void ContagemTokens::somar(const ContagemTokens& o) {
    chamadas += o.chamadas.load();
    entrada += o.entrada.load();
    em_cache += o.em_cache.load();
    saida += o.saida.load();
    raciocinio += o.raciocinio.load();
    total += o.total.load();
}

std::optional<Precos> ler_precos() {
    const std::string texto = base::aparar(shell::_ler_env("GEMINI_PRECO_MILHAO_TOKENS"));
    if (texto.empty()) return std::nullopt;
    const auto numero = [](std::string_view t) -> std::optional<double> {
        std::string n(base::aparar_view(t));
        std::replace(n.begin(), n.end(), ',', '.');  // "0,30" as written here
        const auto v = base::ler_numero<double>(n);
        if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
        return v;
    };
    std::vector<std::optional<double>> partes;
    for (std::size_t inicio = 0;;) {
        const auto barra = texto.find('/', inicio);
        partes.push_back(numero(std::string_view(texto).substr(inicio, barra - inicio)));
        if (barra == std::string::npos) break;
        inicio = barra + 1;
    }
    const bool legivel = (partes.size() == 2 || partes.size() == 3) &&
                         std::all_of(partes.begin(), partes.end(), [](const auto& p) { return p.has_value(); });
    if (!legivel) {
        diag::aviso(
            fmt::format("GEMINI_PRECO_MILHAO_TOKENS ilegível ('{}'); use entrada/saida ou entrada/saida/cache, por "
                        "exemplo 0.30/2.50. Custo não estimado.",
                        base::prefixo(texto, 60)));
        return std::nullopt;
    }
    return Precos{*partes[0], *partes[1], partes.size() == 3 ? partes[2] : std::nullopt};
}

namespace {

// The cost of the counted tokens at `fator` times the prices: the cached part
// of the input at its own price.
double custo(const ContagemTokens& c, const Precos& p, double fator) {
    const auto entrada = c.entrada.load(), cache = std::min(c.em_cache.load(), entrada);
    return fator *
           (static_cast<double>(entrada - cache) * p.entrada + static_cast<double>(cache) * p.preco_cache() +
            static_cast<double>(c.saida.load() + c.raciocinio.load()) * p.saida) /
           1e6;
}

// "entrada N" with its cached part when there is one.
std::string entrada_de(const ContagemTokens& c) {
    const auto cache = c.em_cache.load();
    return cache ? fmt::format("entrada {} (em cache {})", c.entrada.load(), cache)
                 : fmt::format("entrada {}", c.entrada.load());
}

std::string preco_cache_de(const ContagemTokens& c, const Precos& p, double fator) {
    return c.em_cache.load() ? fmt::format(", em cache {}/M", fator * p.preco_cache()) : "";
}

}  // namespace

std::string resumo_tokens(const ContagemTokens& c, std::string_view rotulo, const std::optional<Precos>& precos) {
    std::string r = fmt::format("Tokens ({})   : {} | saída {} | raciocínio {} | total {} ({} resposta(s))\n", rotulo,
                                entrada_de(c), c.saida.load(), c.raciocinio.load(), c.total.load(), c.chamadas.load());
    if (precos)
        r += fmt::format("Custo estimado ({}): US$ {:.4f} (entrada {}/M{}, saída {}/M)\n", rotulo, custo(c, *precos, 1),
                         precos->entrada, preco_cache_de(c, *precos, 1), precos->saida);
    return r;
}

}  // namespace certidoes::ai

namespace certidoes::ai {

double ler_fator_preco_lote() {
    std::string texto = base::aparar(shell::_ler_env("GEMINI_FATOR_PRECO_LOTE"));
    if (texto.empty()) return FATOR_PRECO_LOTE_PADRAO;
    std::replace(texto.begin(), texto.end(), ',', '.');
    const auto v = base::ler_numero<double>(texto);
    if (!v || !std::isfinite(*v) || *v < 0 || *v > 1) {
        diag::aviso(
            fmt::format("GEMINI_FATOR_PRECO_LOTE ilegível ('{}'); use um número de 0 a 1, por exemplo 0.5. "
                        "Usando {}.",
                        base::prefixo(texto, 40), FATOR_PRECO_LOTE_PADRAO));
        return FATOR_PRECO_LOTE_PADRAO;
    }
    return *v;
}

std::string resumo_tokens_lote(const ContagemTokens& c, std::string_view rotulo, const std::optional<Precos>& precos,
                               double fator) {
    std::string r =
        fmt::format("Tokens ({}, lote da API) : {} | saída {} | raciocínio {} | total {} ({} resposta(s))\n", rotulo,
                    entrada_de(c), c.saida.load(), c.raciocinio.load(), c.total.load(), c.chamadas.load());
    if (precos)
        r += fmt::format(
            "Custo estimado ({}, lote da API): US$ {:.4f} (preço de lote: {:.0f} % do normal, entrada "
            "{}/M{}, saída {}/M)\n",
            rotulo, custo(c, *precos, fator), 100 * fator, fator * precos->entrada, preco_cache_de(c, *precos, fator),
            fator * precos->saida);
    return r;
}

}  // namespace certidoes::ai
