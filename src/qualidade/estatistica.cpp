#include "qualidade/estatistica.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace certidoes::qualidade {

namespace {

// SplitMix64: a small generator whose sequence is fixed by its definition, so
// a stored seed draws the same sample with any compiler or library.
class Gerador {
  public:
    explicit Gerador(std::uint64_t semente) : estado_(semente) {}
    std::uint64_t proximo() {
        std::uint64_t z = (estado_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, limite), without the bias of a plain remainder.
    std::uint64_t abaixo_de(std::uint64_t limite) {
        const std::uint64_t maximo = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t aceitavel = maximo - (maximo % limite + 1) % limite;
        for (;;)
            if (const std::uint64_t x = proximo(); x <= aceitavel) return x % limite;
    }

  private:
    std::uint64_t estado_;
};

}  // namespace

std::optional<Intervalo> wilson(std::uint64_t acertos, std::uint64_t total, double z) {
    if (total == 0) return std::nullopt;
    const double n = static_cast<double>(total);
    const double p = static_cast<double>(std::min(acertos, total)) / n;
    const double z2 = z * z;
    const double denominador = 1 + z2 / n;
    const double centro = (p + z2 / (2 * n)) / denominador;
    const double meia = z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / denominador;
    return Intervalo{std::clamp(centro - meia, 0.0, 1.0), std::clamp(centro + meia, 0.0, 1.0)};
}

double tamanho_sem_correcao(double margem, double z) {
    return z * z * 0.25 / (margem * margem);
}

std::size_t tamanho_da_amostra(std::size_t populacao, double margem, double z) {
    if (populacao == 0) return 0;
    const double n0 = tamanho_sem_correcao(margem, z);
    const double n = n0 / (1 + (n0 - 1) / static_cast<double>(populacao));
    // A hair above a whole number is rounding, not another record to check.
    const auto r = static_cast<std::size_t>(std::ceil(n - 1e-9));
    return std::clamp<std::size_t>(r, 1, populacao);
}

std::vector<std::size_t> sortear_posicoes(std::size_t populacao, std::size_t n, std::uint64_t semente) {
    std::vector<std::size_t> r;
    n = std::min(n, populacao);
    if (n == 0) return r;
    r.reserve(n);
    Gerador g(semente);
    for (std::size_t s = 0; s < n; ++s) {
        const std::size_t inicio = s * populacao / n;
        const std::size_t fim = (s + 1) * populacao / n;
        r.push_back(inicio + static_cast<std::size_t>(g.abaixo_de(fim - inicio)));
    }
    return r;
}

std::uint64_t nova_semente() {
    std::random_device fonte;
    const std::uint64_t alto = fonte();
    const std::uint64_t baixo = fonte();
    return ((alto << 32) | baixo) & ((std::uint64_t{1} << 53) - 1);
}

}  // namespace certidoes::qualidade
