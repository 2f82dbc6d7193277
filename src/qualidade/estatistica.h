#pragma once

// The statistics of a checked sample: the Wilson interval of a proportion, the
// sample size that bounds an estimate, and the draw spread over the book.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace certidoes::qualidade {

// The normal quantile of a two-sided 95 % interval.
inline constexpr double Z_95 = 1.959963984540054;
// The half-width the default sample bounds the field accuracy to: 3 points.
inline constexpr double MARGEM_PADRAO = 0.03;

struct Intervalo {
    double inferior = 0;
    double superior = 0;
};

// The Wilson score interval of `acertos` successes in `total` trials, at
// quantile `z`: within [0, 1] at 0 % and 100 % too; nothing when `total` is 0.
std::optional<Intervalo> wilson(std::uint64_t acertos, std::uint64_t total, double z = Z_95);

// The records to check so that an estimated share lies within `margem` of the
// truth with the confidence of `z`, whatever that share is:
//   n0 = z² · p(1 − p) / e², at p = ½ (the worst case);
// with the finite-population correction for a book of `populacao` records,
//   n = ⌈ n0 / (1 + (n0 − 1) / N) ⌉, at most N.
// Records are the unit because a record's fields err together (one faded page
// misreads them all); a record's share of correct fields lies in [0, 1], so its
// variance is at most ¼ and the bound holds however the errors cluster.
double tamanho_sem_correcao(double margem = MARGEM_PADRAO, double z = Z_95);
std::size_t tamanho_da_amostra(std::size_t populacao, double margem = MARGEM_PADRAO, double z = Z_95);

// Draws `n` of the positions 0 … N−1 (N = `populacao`; all of them when n ≥ N),
// spread over the whole: the positions are cut into n runs of ⌊N/n⌋ or ⌈N/n⌉
// and one is drawn in each, uniformly, from `semente`. The same seed always
// draws the same positions, here and on any other machine. Increasing order.
std::vector<std::size_t> sortear_posicoes(std::size_t populacao, std::size_t n, std::uint64_t semente);

// A fresh seed below 2^53 (kept exactly by any JSON reader).
std::uint64_t nova_semente();

}  // namespace certidoes::qualidade
