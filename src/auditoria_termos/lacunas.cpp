#include "auditoria_termos/lacunas.h"

#include "auditoria_termos/comum.h"

#include <algorithm>

namespace certidoes::auditoria_termos {

Numero tamanho(const Lacuna& lacuna) {
    if (lacuna.ultimo < lacuna.primeiro) return Numero();
    return (lacuna.ultimo - lacuna.primeiro).sucessor();
}

std::vector<std::string> numeros_da_lacuna(const Lacuna& lacuna) {
    std::vector<std::string> r;
    if (tamanho(lacuna) > Numero(MAX_LACUNA_NUMERO_A_NUMERO)) return r;
    for (Termo t = lacuna.primeiro; t <= lacuna.ultimo; t = t.sucessor())
        r.push_back(t.texto());
    return r;
}

std::vector<Termo> _ler_ordens_do_csv(const FonteCsv& fonte, std::string_view coluna_termo) {
    if (!contem(fonte.cabecalho(), coluna_termo)) return {};
    std::vector<Termo> r;
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        if (const std::string* c = celula(linha, coluna_termo))
            if (auto n = _extrair_ordem(*c)) r.push_back(std::move(*n));
    });
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

std::vector<Lacuna> _detectar_lacunas(const std::vector<Termo>& numeros) {
    std::vector<Lacuna> r;
    for (std::size_t i = 1; i < numeros.size(); ++i)
        if (Termo seguinte = numeros[i - 1].sucessor(); seguinte < numeros[i])
            r.push_back({std::move(seguinte), numeros[i].antecessor()});
    return r;
}

}  // namespace certidoes::auditoria_termos
