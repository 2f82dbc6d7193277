#include "auditoria_termos/lacunas.h"

#include <utility>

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

std::vector<NumerosDoCsv::Codigo> NumerosDoCsv::distintos() const {
    std::vector<Codigo> r;
    for (const Codigo c : por_linha_)
        if (c != Codificacao::NENHUM) r.push_back(c);
    codificacao_.ordenar(r);
    return r;
}

void DetectorDeLacunas::proximo(Codificacao::Codigo numero) {
    const auto anterior = std::exchange(anterior_, numero);
    if (!anterior) return;
    if (Codificacao::curto(*anterior) && Codificacao::curto(numero)) {
        if (numero - *anterior > 1) lacunas_.push_back({*anterior + 1, numero - 1});
        return;
    }
    Termo seguinte = codificacao_.numero(*anterior).sucessor();
    const Termo n = codificacao_.numero(numero);
    if (seguinte < n) lacunas_.push_back({std::move(seguinte), n.antecessor()});
}

std::vector<Termo> _ler_ordens_do_csv(FonteCsv& fonte, std::string_view coluna_termo) {
    NumerosDoCsv numeros(fonte.coluna(coluna_termo));
    fonte.percorrer([&](const Linha& linha) { numeros.ver(linha); });
    std::vector<Termo> r;
    for (const NumerosDoCsv::Codigo c : numeros.distintos())
        r.push_back(numeros.codificacao().numero(c));
    return r;
}

std::vector<Lacuna> _detectar_lacunas(const std::vector<Termo>& numeros) {
    Codificacao c;
    DetectorDeLacunas d(c);
    for (const Termo& n : numeros)
        d.proximo(c.codificar(n));
    return std::move(d).resultado();
}

}  // namespace certidoes::auditoria_termos
