/*
 * Finds pieces of known secrets in a text and replaces them. The constructor cuts each long secret
 * into overlapping 8-byte windows, kept as sorted 64-bit words with a bitset of their first two
 * bytes, and keeps shorter secrets whole. trechos slides over the text, asks the bitset first and
 * the sorted list second, then widens and merges the hits; contem and ocultar both rest on its
 * ranges. The state is not changed once built, so copies of the object share it.
 */
#include "base/segredos.h"

#include <algorithm>
#include <cstring>

namespace certidoes::base {

namespace {

std::uint64_t janela(const char* p) {
    std::uint64_t v = 0;
    // The word keeps the machine's byte order, which is enough for sorting and equality within one
    // process. p must have 8 readable bytes.
    std::memcpy(&v, p, JANELA_SEGREDO);
    return v;
}

std::size_t dois_bytes(const char* p) {
    // The casts to unsigned char stop a byte above 0x7F from sign-extending, so the index stays
    // within 0..65535, the range of the bitset. "ab" gives 0x6162.
    return (static_cast<std::size_t>(static_cast<unsigned char>(p[0])) << 8) | static_cast<unsigned char>(p[1]);
}

// A character a key is made of (letters, digits, '_' and '-').
bool de_chave(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool continuacao_utf8(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

static_assert(JANELA_SEGREDO == sizeof(std::uint64_t), "a window is packed into one 64-bit word");

Segredos::Segredos(const std::vector<std::string>& segredos) {
    auto e = std::make_shared<Estado>();
    for (const std::string& s : segredos) {
        if (s.empty()) continue;
        if (s.size() < JANELA_SEGREDO) {
            e->curtos.push_back(s);
            continue;
        }
        // A secret of 10 bytes gives windows at 0, 1 and 2; one of exactly 8 gives a single
        // window.
        for (std::size_t i = 0; i + JANELA_SEGREDO <= s.size(); ++i) {
            e->janelas.push_back(janela(s.data() + i));
            e->inicios.set(dois_bytes(s.data() + i));
        }
    }
    if (e->curtos.empty() && e->janelas.empty()) return;
    // The binary search in trechos needs this order, and so does unique, which drops only
    // neighbouring duplicates.
    std::sort(e->janelas.begin(), e->janelas.end());
    e->janelas.erase(std::unique(e->janelas.begin(), e->janelas.end()), e->janelas.end());
    estado_ = std::move(e);
}

std::vector<std::pair<std::size_t, std::size_t>> Segredos::trechos(std::string_view texto) const {
    std::vector<std::pair<std::size_t, std::size_t>> marcados;
    if (!estado_) return marcados;
    const Estado& e = *estado_;
    const char* t = texto.data();
    if (!e.janelas.empty() && texto.size() >= JANELA_SEGREDO) {
        for (std::size_t i = 0; i + JANELA_SEGREDO <= texto.size(); ++i) {
            if (!e.inicios.test(dois_bytes(t + i))) continue;
            // Hits at 10, 11 and 12 grow one stretch from [10, 18) to [10, 20).
            if (!std::binary_search(e.janelas.begin(), e.janelas.end(), janela(t + i))) continue;
            // Windows of one run overlap: extend the stretch instead of adding one per window.
            if (!marcados.empty() && i <= marcados.back().second)
                marcados.back().second = i + JANELA_SEGREDO;
            else
                marcados.emplace_back(i, i + JANELA_SEGREDO);
        }
    }
    // A short secret counts where it stands alone: inside a longer run of key
    // characters ("k" in "ok") it is some other text, which must stay whole.
    for (const std::string& s : e.curtos)
        for (auto pos = texto.find(s); pos != std::string_view::npos; pos = texto.find(s, pos + 1)) {
            const std::size_t fim = pos + s.size();
            const bool sozinho = (pos == 0 || !de_chave(t[pos - 1])) && (fim == texto.size() || !de_chave(t[fim]));
            if (sozinho) marcados.emplace_back(pos, fim);
        }
    if (marcados.empty()) return marcados;
    // Whole characters only: a secret that is not ASCII must not leave half a sequence.
    for (auto& [inicio, fim] : marcados) {
        std::size_t i = inicio;
        // A UTF-8 sequence has at most 4 bytes, so its lead byte is at most 3 back; when none is
        // found there, the start stays put.
        while (i > 0 && inicio - i < 3 && continuacao_utf8(t[i]))
            --i;
        if (static_cast<unsigned char>(t[i]) >= 0xC0) inicio = i;  // the lead byte of the character cut
        while (fim < texto.size() && continuacao_utf8(t[fim]))
            ++fim;
    }
    // Short secrets were added after the windows, one secret at a time, and widening can make
    // stretches meet, so the order is restored before merging.
    std::sort(marcados.begin(), marcados.end());
    std::vector<std::pair<std::size_t, std::size_t>> unidos;
    for (const auto& [inicio, fim] : marcados) {
        if (!unidos.empty() && inicio <= unidos.back().second)
            unidos.back().second = std::max(unidos.back().second, fim);
        else
            unidos.emplace_back(inicio, fim);
    }
    return unidos;
}

bool Segredos::contem(std::string_view texto) const {
    return !trechos(texto).empty();
}

std::string Segredos::ocultar(std::string_view texto) const {
    const auto marcados = trechos(texto);
    if (marcados.empty()) return std::string(texto);
    std::string r;
    r.reserve(texto.size());
    std::size_t pos = 0;
    for (const auto& [inicio, fim] : marcados) {
        // The ranges are sorted and disjoint, so inicio is never before pos and the subtraction
        // cannot wrap.
        r.append(texto.substr(pos, inicio - pos));
        r.append(SEGREDO_OCULTO);
        pos = fim;
    }
    r.append(texto.substr(pos));
    return r;
}

}  // namespace certidoes::base
