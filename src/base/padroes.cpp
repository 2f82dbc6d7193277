#define PCRE2_CODE_UNIT_WIDTH 8
#include "base/padroes.h"

#include <pcre2.h>

#include <stdexcept>
#include <string>

namespace certidoes::base {

struct Padrao::Codigo {
    pcre2_code* codigo = nullptr;
    ~Codigo() { pcre2_code_free(codigo); }
};

namespace {

// PCRE2_MATCH_INVALID_UTF lets the text hold broken UTF-8: a match cannot include the bad bytes,
// but the call does not fail because of them. A bad pattern throws, with the byte offset of the
// error.
std::unique_ptr<Padrao::Codigo> compilar(std::string_view padrao, uint32_t opcoes) {
    int erro = 0;
    PCRE2_SIZE deslocamento = 0;
    pcre2_code* c =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(padrao.data()), padrao.size(),
                      opcoes | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &erro, &deslocamento, nullptr);
    if (!c) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(erro, msg, sizeof msg);
        throw std::invalid_argument("padrão inválido em " + std::to_string(deslocamento) + ": " +
                                    reinterpret_cast<const char*>(msg) + " — " + std::string(padrao));
    }
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
    auto r = std::make_unique<Padrao::Codigo>();
    r->codigo = c;
    return r;
}

struct DadosCasamento {
    pcre2_match_data* dados;
    explicit DadosCasamento(const pcre2_code* c) : dados(pcre2_match_data_create_from_pattern(c, nullptr)) {}
    ~DadosCasamento() { pcre2_match_data_free(dados); }
};

std::size_t avancar_um(std::string_view texto, std::size_t pos) {
    ++pos;
    while (pos < texto.size() && (static_cast<unsigned char>(texto[pos]) & 0xC0) == 0x80)
        ++pos;
    return pos;
}

}  // namespace

std::string_view Casamento::grupo(std::size_t i) const {
    if (!participou(i)) return {};
    return sujeito_.substr(pares_[2 * i], pares_[2 * i + 1] - pares_[2 * i]);
}

bool Casamento::participou(std::size_t i) const {
    // The first test covers a group number the pattern lacks, the second a group that took no
    // part: (a)|(b) on "b" leaves group 1 unset and group 2 at 0 to 1.
    return 2 * i + 1 < pares_.size() && pares_[2 * i] != PCRE2_UNSET;
}

Padrao::Padrao(std::string_view padrao, unsigned opcoes) {
    const uint32_t base = (opcoes & ignorar_caixa) ? PCRE2_CASELESS : 0;
    livre_ = compilar(padrao, base);
    // Anchoring the end inside the pattern makes PCRE2 try the other alternatives: for a|ab on
    // "ab", this one matches "ab" while inicial_ stops at "a".
    ancorado_ = compilar(padrao, base | PCRE2_ANCHORED | PCRE2_ENDANCHORED);
    inicial_ = compilar(padrao, base | PCRE2_ANCHORED);
}

// Defaulted here, where Codigo is complete, as destroying the unique_ptr members requires.
Padrao::~Padrao() = default;
Padrao::Padrao(Padrao&&) noexcept = default;
Padrao& Padrao::operator=(Padrao&&) noexcept = default;

// The whole text is passed with an offset, not cut at `inicio`, so a lookbehind still sees what
// comes before it.
std::optional<Casamento> Padrao::casar(const Codigo& c, std::string_view texto, std::size_t inicio) const {
    DadosCasamento dados(c.codigo);
    const int rc = pcre2_match(c.codigo, reinterpret_cast<PCRE2_SPTR>(texto.data()), texto.size(), inicio, 0,
                               dados.dados, nullptr);
    // Negative codes cover both no match and matching errors, so callers see either as no match.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(dados.dados);
    const uint32_t n = pcre2_get_ovector_count(dados.dados);
    Casamento m;
    m.sujeito_ = texto;
    m.pares_.assign(ov, ov + std::size_t{2} * n);
    return m;
}

std::optional<Casamento> Padrao::procurar(std::string_view texto, std::size_t inicio) const {
    return casar(*livre_, texto, inicio);
}

std::optional<Casamento> Padrao::inteiro(std::string_view texto) const {
    return casar(*ancorado_, texto, 0);
}

std::optional<Casamento> Padrao::no_inicio(std::string_view texto) const {
    return casar(*inicial_, texto, 0);
}

std::vector<Casamento> Padrao::todos(std::string_view texto) const {
    std::vector<Casamento> r;
    std::size_t pos = 0;
    while (pos <= texto.size()) {
        auto m = procurar(texto, pos);
        if (!m) break;
        const std::size_t ini = m->inicio(), fim = m->fim();
        r.push_back(std::move(*m));
        if (fim == ini) {
            // An empty match must move on by a whole character or it would be found again forever.
            // x* on "ab" matches at 0, 1 and 2, the last allowed by the <= above, and then stops
            // here.
            if (fim >= texto.size()) break;
            pos = avancar_um(texto, fim);
        } else {
            pos = fim;
        }
    }
    return r;
}

std::string Padrao::substituir(std::string_view texto, std::string_view substituto) const {
    std::string saida;
    std::size_t copiado = 0;
    // The substitute goes in literally, with no group references: x* replaced by "-" turns "ab"
    // into "-a-b-".
    for (const auto& m : todos(texto)) {
        saida.append(texto.substr(copiado, m.inicio() - copiado));
        saida.append(substituto);
        copiado = m.fim();
    }
    saida.append(texto.substr(copiado));
    return saida;
}

}  // namespace certidoes::base
