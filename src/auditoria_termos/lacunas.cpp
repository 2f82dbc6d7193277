#include "auditoria_termos/lacunas.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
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

std::size_t OrdemDeAuditoria::linha(std::size_t posicao) const {
    if (!em_ordem_) return ordem_.at(posicao);
    const std::size_t com_numero = linhas_ - sem_numero_.size();
    if (posicao >= com_numero) return sem_numero_.at(posicao - com_numero);
    // The rows without a number before it push it on: sem_numero_[j] - j rows
    // with a number come before sem_numero_[j].
    std::size_t de = 0, ate = sem_numero_.size();
    while (de < ate) {
        const std::size_t meio = (de + ate) / 2;
        if (sem_numero_[meio] - meio <= posicao)
            de = meio + 1;
        else
            ate = meio;
    }
    return posicao + de;
}

std::vector<std::int16_t> OrdemDeAuditoria::em_ordem(const std::deque<std::int16_t>& por_linha) const {
    std::vector<std::int16_t> r;
    r.reserve(linhas_);
    if (!em_ordem_) {
        for (const std::uint32_t i : ordem_)
            r.push_back(por_linha.at(i));
        return r;
    }
    auto sem = sem_numero_.begin();
    for (std::size_t i = 0; i < linhas_; ++i) {
        if (sem != sem_numero_.end() && *sem == i)
            ++sem;
        else
            r.push_back(por_linha.at(i));
    }
    for (const std::size_t i : sem_numero_)
        r.push_back(por_linha.at(i));
    return r;
}

void NumerosDoCsv::ver(const Linha& linha) {
    const std::size_t i = linhas_++;
    const std::string_view* c = linha.celula(coluna_);
    const Codigo n = c ? codificacao_.codificar_texto(*c) : Codificacao::NENHUM;
    if (em_ordem_) {
        if (n == Codificacao::NENHUM) {
            sem_numero_.push_back(i);
            return;
        }
        if (distintos_.empty() || codificacao_.menor(distintos_.back(), n)) {
            distintos_.push_back(n);
            return;
        }
        if (codificacao_.igual(distintos_.back(), n)) {
            repetidas_.push_back(i);
            return;
        }
        desordenar(i);
    }
    por_linha_.push_back(n);
}

// A code per row for the first `linhas` rows, from what the ordered rows kept.
void NumerosDoCsv::desordenar(std::size_t linhas) {
    auto distinto = distintos_.begin();
    auto sem = sem_numero_.begin();
    auto repetida = repetidas_.begin();
    Codigo ultimo = Codificacao::NENHUM;
    for (std::size_t i = 0; i < linhas; ++i) {
        if (sem != sem_numero_.end() && *sem == i) {
            por_linha_.push_back(Codificacao::NENHUM);
            ++sem;
        } else if (repetida != repetidas_.end() && *repetida == i) {
            por_linha_.push_back(ultimo);
            ++repetida;
        } else {
            por_linha_.push_back(ultimo = *distinto++);
        }
    }
    em_ordem_ = false;
    distintos_ = {};
    sem_numero_ = {};
    repetidas_ = {};
}

Codigos NumerosDoCsv::tirar_distintos() {
    if (em_ordem_) return std::move(distintos_);
    std::vector<Codigo> r;
    for (const Codigo c : por_linha_)
        if (c != Codificacao::NENHUM) r.push_back(c);
    codificacao_.ordenar(r);
    return Codigos(r.begin(), r.end());
}

bool NumerosDoCsv::antes(std::size_t a, std::size_t b) const {
    if (em_ordem_) {
        const bool sem_a = std::binary_search(sem_numero_.begin(), sem_numero_.end(), a);
        const bool sem_b = std::binary_search(sem_numero_.begin(), sem_numero_.end(), b);
        return sem_a != sem_b ? sem_b : a < b;
    }
    const Codigo x = por_linha_.at(a), y = por_linha_.at(b);
    return codificacao_.menor(x, y) || (!codificacao_.menor(y, x) && a < b);
}

OrdemDeAuditoria NumerosDoCsv::ordem() const {
    OrdemDeAuditoria o;
    o.linhas_ = linhas_;
    o.em_ordem_ = em_ordem_;
    if (em_ordem_) {
        o.sem_numero_ = sem_numero_;
        return o;
    }
    if (linhas_ >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("CSV com linhas demais");
    o.ordem_.resize(linhas_);
    for (std::size_t i = 0; i < linhas_; ++i)
        o.ordem_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(o.ordem_.begin(), o.ordem_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return codificacao_.menor(por_linha_[a], por_linha_[b]);
    });
    return o;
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
    for (const NumerosDoCsv::Codigo c : numeros.tirar_distintos())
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
