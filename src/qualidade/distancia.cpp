#include "qualidade/distancia.h"

#include "base/arquivo_certidao.h"
#include "base/texto.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <unordered_map>

namespace certidoes::qualidade {

namespace {

using Palavra = std::uint64_t;
constexpr std::size_t BITS = 64;
constexpr Palavra TOPO = Palavra{1} << (BITS - 1);

// For each code point of the pattern, the bits of the rows that hold it, one
// word per block of 64 rows; code points the pattern lacks match no row.
class Correspondencias {
  public:
    explicit Correspondencias(std::u32string_view padrao) : blocos_((padrao.size() + BITS - 1) / BITS) {
        for (std::size_t i = 0; i < padrao.size(); ++i) {
            auto [it, novo] = indice_.try_emplace(padrao[i], tabela_.size() / std::max<std::size_t>(blocos_, 1));
            if (novo) tabela_.resize(tabela_.size() + blocos_, 0);
            tabela_[it->second * blocos_ + i / BITS] |= Palavra{1} << (i % BITS);
        }
    }
    std::size_t blocos() const { return blocos_; }
    // The words of code point `c`, or null when the pattern lacks it.
    const Palavra* de(char32_t c) const {
        const auto it = indice_.find(c);
        return it == indice_.end() ? nullptr : &tabela_[it->second * blocos_];
    }

  private:
    std::size_t blocos_;
    std::unordered_map<char32_t, std::size_t> indice_;
    std::vector<Palavra> tabela_;
};

// One column step of a block of 64 rows: the vertical deltas (+1 in `pv`, −1
// in `mv`) of column j−1 become those of column j, given the horizontal delta
// entering at the block's top (`hin`, −1, 0 or +1); answers the horizontal
// delta leaving at its bottom row.
int passo(Palavra& pv, Palavra& mv, Palavra eq, int hin) {
    const Palavra hin_negativo = hin < 0 ? 1 : 0;
    const Palavra xv = eq | mv;
    eq |= hin_negativo;
    const Palavra xh = (((eq & pv) + pv) ^ pv) | eq;
    Palavra ph = mv | ~(xh | pv);
    Palavra mh = pv & xh;
    const int hout = ((ph & TOPO) ? 1 : 0) - ((mh & TOPO) ? 1 : 0);
    ph = (ph << 1) | (hin > 0 ? 1 : 0);
    mh = (mh << 1) | hin_negativo;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
    return hout;
}

// The distance between the pattern (`m` code points, `eq`) and `texto`
// computed only over the rows i with |i − j| ≤ k at each column j. The rows
// outside are taken as larger than they are (a row entering from below grows
// by one per row, the row above the band by one per column), which only ever
// raises values; a distance of at most k runs wholly inside the band, so an
// answer of at most k is exact, and a larger one only says it is above k.
std::size_t distancia_na_faixa(const Correspondencias& eq, std::size_t m, std::u32string_view texto, std::size_t k) {
    const std::size_t n = texto.size();
    const std::size_t blocos = eq.blocos();
    std::vector<Palavra> pv(blocos, ~Palavra{0}), mv(blocos, 0);
    std::vector<std::size_t> pontos(blocos);  // the value at each block's bottom row
    const auto ultimo_para = [&](std::size_t j) { return std::min(blocos - 1, (std::min(m, j + k) - 1) / BITS); };
    std::size_t primeiro = 0;
    std::size_t ultimo = ultimo_para(0);
    for (std::size_t b = 0; b <= ultimo; ++b)
        pontos[b] = (b + 1) * BITS;
    for (std::size_t j = 1; j <= n; ++j) {
        for (const std::size_t novo = ultimo_para(j); ultimo < novo;) {
            ++ultimo;
            pv[ultimo] = ~Palavra{0};
            mv[ultimo] = 0;
            pontos[ultimo] = pontos[ultimo - 1] + BITS;
        }
        if (j > k + 1) primeiro = std::max(primeiro, std::min(ultimo, (j - k - 1) / BITS));
        const Palavra* linha = eq.de(texto[j - 1]);
        int h = 1;  // the top row grows by one per column, as does the row above the band
        for (std::size_t b = primeiro; b <= ultimo; ++b) {
            h = passo(pv[b], mv[b], linha ? linha[b] : 0, h);
            pontos[b] = static_cast<std::size_t>(static_cast<std::int64_t>(pontos[b]) + h);
        }
    }
    // The last block's rows below the pattern's end were padding.
    const std::size_t sobra = blocos * BITS - m;
    const Palavra abaixo = sobra == 0 ? 0 : ~Palavra{0} << (BITS - sobra);
    const auto d = static_cast<std::int64_t>(pontos[blocos - 1]) - std::popcount(pv[blocos - 1] & abaixo) +
                   std::popcount(mv[blocos - 1] & abaixo);
    return static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
}

// Removes every <<<...>>> marker from a line.
std::string sem_marcadores(std::string_view linha) {
    std::string r;
    std::size_t p = 0;
    while (p < linha.size()) {
        const std::size_t ini = linha.find("<<<", p);
        if (ini == std::string_view::npos) break;
        const std::size_t fim = linha.find(">>>", ini + 3);
        if (fim == std::string_view::npos) break;
        r.append(linha.substr(p, ini - p));
        p = fim + 3;
    }
    r.append(linha.substr(std::min(p, linha.size())));
    return r;
}

}  // namespace

std::size_t distancia_edicao(std::u32string_view a, std::u32string_view b) {
    // What both begin and end with costs nothing; it is left out first.
    while (!a.empty() && !b.empty() && a.front() == b.front()) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    while (!a.empty() && !b.empty() && a.back() == b.back()) {
        a.remove_suffix(1);
        b.remove_suffix(1);
    }
    if (a.size() > b.size()) std::swap(a, b);  // the shorter text is the pattern: fewer blocks
    if (a.empty()) return b.size();
    const Correspondencias eq(a);
    const std::size_t diferenca = b.size() - a.size();
    for (std::size_t k = std::max<std::size_t>(diferenca, BITS);; k *= 2) {
        const std::size_t d = distancia_na_faixa(eq, a.size(), b, k);
        if (d <= k || k >= b.size()) return d;
    }
}

std::u32string texto_comparavel(const std::vector<std::string>& arquivos) {
    std::vector<std::string> linhas;
    for (const std::string& conteudo : arquivos)
        for (const std::string& l : base::linhas_certidao(base::corrigir_utf8(conteudo))) {
            std::string t = base::aparar(sem_marcadores(l));
            if (!t.empty()) linhas.push_back(std::move(t));
        }
    return base::decodificar(base::juntar(linhas, "\n"));
}

double taxa_erro_caracteres(std::u32string_view maquina, std::u32string_view conferido) {
    return static_cast<double>(distancia_edicao(maquina, conferido)) /
           static_cast<double>(std::max<std::size_t>(conferido.size(), 1));
}

}  // namespace certidoes::qualidade
