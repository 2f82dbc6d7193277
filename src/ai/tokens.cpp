#include "ai/tokens.h"

#include "base/texto.h"
#include "shell/configuracao.h"
#include "shell/logs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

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
    saida += valor("candidatesTokenCount");
    raciocinio += valor("thoughtsTokenCount");
    total += valor("totalTokenCount");
}

void ContagemTokens::somar(const ContagemTokens& o) {
    chamadas += o.chamadas.load();
    entrada += o.entrada.load();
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
    const auto barra = texto.find('/');
    const auto entrada = barra == std::string::npos ? std::nullopt : numero(std::string_view(texto).substr(0, barra));
    const auto saida = barra == std::string::npos ? std::nullopt : numero(std::string_view(texto).substr(barra + 1));
    if (!entrada || !saida) {
        diag::aviso(
            fmt::format("GEMINI_PRECO_MILHAO_TOKENS ilegível ('{}'); use entrada/saida, por exemplo 0.30/2.50. Custo "
                        "não estimado.",
                        base::prefixo(texto, 60)));
        return std::nullopt;
    }
    return Precos{*entrada, *saida};
}

double custo_estimado(const ContagemTokens& c, const Precos& precos) {
    return (static_cast<double>(c.entrada.load()) * precos.entrada +
            static_cast<double>(c.saida.load() + c.raciocinio.load()) * precos.saida) /
           1e6;
}

std::string resumo_tokens(const ContagemTokens& c, std::string_view rotulo, const std::optional<Precos>& precos) {
    std::string r =
        fmt::format("Tokens ({})   : entrada {} | saída {} | raciocínio {} | total {} ({} resposta(s))\n", rotulo,
                    c.entrada.load(), c.saida.load(), c.raciocinio.load(), c.total.load(), c.chamadas.load());
    if (precos)
        r += fmt::format("Custo estimado ({}): US$ {:.4f} (entrada {}/M, saída {}/M)\n", rotulo,
                         custo_estimado(c, *precos), precos->entrada, precos->saida);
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
        fmt::format("Tokens ({}, lote da API) : entrada {} | saída {} | raciocínio {} | total {} ({} resposta(s))\n",
                    rotulo, c.entrada.load(), c.saida.load(), c.raciocinio.load(), c.total.load(), c.chamadas.load());
    if (precos) {
        const double custo = fator * custo_estimado(c, *precos);
        r += fmt::format(
            "Custo estimado ({}, lote da API): US$ {:.4f} (preço de lote: {:.0f} % do normal, entrada "
            "{}/M, saída {}/M)\n",
            rotulo, custo, 100 * fator, fator * precos->entrada, fator * precos->saida);
    }
    return r;
}

}  // namespace certidoes::ai
