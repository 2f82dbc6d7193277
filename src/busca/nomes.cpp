#include "busca/nomes.h"

#include "base/texto.h"
#include "busca/registro.h"

#include <algorithm>
#include <array>
#include <utility>

namespace certidoes::busca {

namespace {

bool vogal(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

bool consoante(char c) {
    return c >= 'a' && c <= 'z' && !vogal(c);
}

bool e_ou_i(char c) {
    return c == 'e' || c == 'i' || c == 'y';
}

// Superscript letters of abbreviations (Mª, Antº, Joaqᵐ): they make a word an
// abbreviation, and their compatibility decomposition is the plain letter.
bool sobrescrito(char32_t c) {
    return c == U'\u00AA' || c == U'\u00BA' || (c >= U'\u02B0' && c <= U'\u02B8') || (c >= U'\u1D2C' && c <= U'\u1D6A');
}

// Whether a code point belongs to a word: letters, digits and combining marks
// (a decomposed accent); blanks, ASCII punctuation and the punctuation and
// symbol blocks end a word.
bool de_palavra(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (base::e_espaco(c)) return false;
    if (sobrescrito(c)) return true;
    if ((c >= 0xA0 && c <= 0xBF) || c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // general punctuation, arrows, symbols
    if (c >= 0x3000 && c <= 0x303F) return false;
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    return true;
}

// Lower-case ASCII letters of a text's accent-free form.
std::string so_letras(std::string_view texto) {
    std::string r;
    for (const char c : base::sem_acentos(texto))
        if (c >= 'a' && c <= 'z') r += c;
    return r;
}

// Abbreviations of given names in old books, by the accent-free form of the
// abbreviated word (Mª and Ma. are both "ma"), in order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> ABREVIATURAS = {{
    {"alexe", "Alexandre"},  {"anta", "Antônia"},      {"anto", "Antônio"},   {"bdo", "Bernardo"},
    {"benedto", "Benedito"}, {"dgos", "Domingos"},     {"fca", "Francisca"},  {"fco", "Francisco"},
    {"franca", "Francisca"}, {"franco", "Francisco"},  {"frca", "Francisca"}, {"frco", "Francisco"},
    {"jo", "João"},          {"joaqm", "Joaquim"},     {"jqm", "Joaquim"},    {"jze", "José"},
    {"ma", "Maria"},         {"manl", "Manoel"},       {"mel", "Manoel"},     {"migl", "Miguel"},
    {"sebam", "Sebastião"},  {"sebasto", "Sebastião"}, {"vte", "Vicente"},
}};
static_assert(std::is_sorted(ABREVIATURAS.begin(), ABREVIATURAS.end()));

// A key shorter than this is no prefix of others ("Aaa" is "a").
constexpr std::size_t MINIMO_PREFIXO_CHAVE = 3;

constexpr std::array<std::string_view, 7> PARTICULAS = {"d", "da", "das", "de", "do", "dos", "e"};

// Estevam and Estevão, Manoel and Manuel, Joaquim and Joaquin; then doubled letters once.
std::string com_finais_e_sem_dobras(std::string r) {
    if (r.ends_with("am")) {
        r.replace(r.size() - 2, 2, "ao");
    } else if (r.ends_with("oel")) {
        r.replace(r.size() - 3, 3, "uel");
    } else if (r.ends_with('m')) {
        r.back() = 'n';
    }
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

}  // namespace

std::string_view nome_da_qualidade(Qualidade q) {
    switch (q) {
        case Qualidade::exato: return "exato";
        case Qualidade::sem_acento: return "sem_acento";
        case Qualidade::fonetico: return "fonetico";
        case Qualidade::prefixo: return "prefixo";
    }
    return "";
}

std::string chave_fonetica(std::string_view palavra) {
    // ç is an s; it must go before the accents do, which would leave a c.
    std::u32string minuscula = base::decodificar(base::minusculas(palavra));
    std::replace(minuscula.begin(), minuscula.end(), U'ç', U's');
    const std::string s = so_letras(base::codificar(minuscula));

    std::string r;
    const auto em = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char depois = em(i + 1);
        const char antes = i > 0 ? s[i - 1] : '\0';
        switch (c) {
            case 'p':
                if (depois == 'h') {
                    r += 'f';
                    ++i;
                } else if (depois == 't' || ((antes == 'm' || antes == 'n') && depois == 's')) {
                    // Baptista, Assumpção: a p nobody says
                } else {
                    r += 'p';
                }
                break;
            case 't':
                r += 't';
                if (depois == 'h') ++i;
                break;
            case 'c':
                if (depois == 'h') {
                    // Christina, Chrysostomo: a learned ch before a consonant is a k; otherwise as x.
                    r += consoante(em(i + 2)) ? 'k' : 'x';
                    ++i;
                } else if (depois == 't' || depois == 'k') {
                    // Victor, Benedicto: a c nobody says
                } else {
                    r += e_ou_i(depois) ? 's' : 'k';
                }
                break;
            case 's':
                if (depois == 'h') {
                    r += 'x';
                    ++i;
                } else {
                    r += 's';
                }
                break;
            case 'l':
            case 'n':
                r += c;
                if (depois == 'h') ++i;
                break;
            case 'g':
                if (depois == 'u' && e_ou_i(em(i + 2))) {
                    r += 'g';
                    ++i;
                } else if (depois == 'n') {
                    // Ignez, Ignacio
                } else {
                    r += e_ou_i(depois) ? 'j' : 'g';
                }
                break;
            case 'q':
                r += 'k';
                if (depois == 'u' && e_ou_i(em(i + 2))) ++i;
                break;
            case 'k': r += 'k'; break;
            case 'y': r += 'i'; break;
            case 'w': r += 'v'; break;
            case 'z': r += 's'; break;
            case 'h': break;  // silent
            case 'm': r += consoante(depois) ? 'n' : 'm'; break;
            default: r += c;
        }
    }
    return com_finais_e_sem_dobras(std::move(r));
}

std::optional<std::string_view> expandir_abreviatura(std::string_view sem_acento) {
    const auto it = std::lower_bound(ABREVIATURAS.begin(), ABREVIATURAS.end(), sem_acento,
                                     [](const auto& e, std::string_view x) { return e.first < x; });
    if (it == ABREVIATURAS.end() || it->first != sem_acento) return std::nullopt;
    return it->second;
}

namespace {

// A word as written, before it is normalised.
struct Bruta {
    std::u32string letras;
    bool abreviada = false;
    bool digito = false;
};

std::vector<Bruta> brutas_de(std::string_view nome) {
    std::vector<Bruta> brutas;
    Bruta atual;
    const auto fechar = [&](char32_t seguinte) {
        if (atual.letras.empty()) return;
        if (seguinte == U'.') atual.abreviada = true;
        brutas.push_back(std::move(atual));
        atual = {};
    };
    for (const char32_t c : base::decodificar(nome)) {
        if (!de_palavra(c)) {
            fechar(c);
            continue;
        }
        if (sobrescrito(c)) atual.abreviada = true;
        if (c >= U'0' && c <= U'9') atual.digito = true;
        atual.letras += c;
    }
    fechar(U'\0');
    return brutas;
}

// The word, or none for a word with a digit or without a Latin letter.
std::optional<PalavraNome> palavra_de(const Bruta& b) {
    if (b.digito) return std::nullopt;
    PalavraNome p;
    p.exata = base::minusculas(base::codificar(b.letras));
    p.sem_acento = so_letras(p.exata);
    if (p.sem_acento.empty()) return std::nullopt;
    const auto anotar = [&](std::string chave) {
        if (!chave.empty() && std::find(p.chaves.begin(), p.chaves.end(), chave) == p.chaves.end())
            p.chaves.push_back(std::move(chave));
    };
    anotar(chave_fonetica(p.exata));
    if (b.abreviada)
        if (const auto nome_inteiro = expandir_abreviatura(p.sem_acento)) anotar(chave_fonetica(*nome_inteiro));
    return p;
}

bool particula(const Bruta& b, const PalavraNome& p) {
    return !b.abreviada && std::find(PARTICULAS.begin(), PARTICULAS.end(), p.sem_acento) != PARTICULAS.end();
}

}  // namespace

std::vector<PalavraNome> palavras_de(std::string_view nome) {
    std::vector<PalavraNome> todas, sem_particulas;
    for (const Bruta& b : brutas_de(nome)) {
        auto p = palavra_de(b);
        if (!p) continue;
        if (!particula(b, *p)) sem_particulas.push_back(*p);
        todas.push_back(std::move(*p));
    }
    return sem_particulas.empty() ? todas : sem_particulas;
}

std::optional<Qualidade> comparar(const PalavraNome& digitada, const PalavraNome& escrita) {
    if (digitada.exata == escrita.exata) return Qualidade::exato;
    if (digitada.sem_acento == escrita.sem_acento) return Qualidade::sem_acento;
    for (const std::string& k : digitada.chaves)
        if (std::find(escrita.chaves.begin(), escrita.chaves.end(), k) != escrita.chaves.end())
            return Qualidade::fonetico;
    if (escrita.sem_acento.starts_with(digitada.sem_acento)) return Qualidade::prefixo;
    for (const std::string& k : digitada.chaves)
        for (const std::string& e : escrita.chaves)
            if (k.size() >= MINIMO_PREFIXO_CHAVE && e.starts_with(k)) return Qualidade::prefixo;
    return std::nullopt;
}

namespace {

constexpr char DIGITOS_HEX[] = "0123456789abcdef";

// The token of a word's written form.
std::string token_escrito(const PalavraNome& p) {
    if (p.exata == p.sem_acento) return p.exata;
    std::string r = "8";
    for (const unsigned char c : p.exata) {
        r += DIGITOS_HEX[c >> 4];
        r += DIGITOS_HEX[c & 0xF];
    }
    return r;
}

std::string de_hex(std::string_view hex) {
    const auto valor = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string r;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        r += static_cast<char>(valor(hex[i]) * 16 + valor(hex[i + 1]));
    return r;
}

std::string citado(std::string_view token) {
    return "\"" + std::string(token) + "\"";
}

}  // namespace

std::string texto_indexado(const std::vector<std::string>& nomes) {
    return MemoDePalavras().texto_indexado(nomes);
}

std::string MemoDePalavras::texto_indexado(const std::vector<std::string>& nomes) {
    std::string r;
    for (std::size_t c = 0; c < nomes.size(); ++c) {
        if (c > 0) r += ';';
        // Each word's tokens, remembered by the word as written.
        std::vector<const Tokens*> palavras;
        bool so_particulas = true;
        for (const Bruta& b : brutas_de(nomes[c])) {
            std::string chave = base::codificar(b.letras);
            if (b.abreviada) chave += '.';
            auto it = memo_.find(chave);
            if (it == memo_.end()) {
                if (memo_.size() >= MAXIMO) memo_.clear();
                Tokens t;
                if (const auto p = palavra_de(b)) {
                    t.texto = token_escrito(*p);
                    if (p->exata != p->sem_acento) t.texto += " 7" + p->sem_acento;
                    for (const std::string& k : p->chaves)
                        t.texto += " 9" + k;
                    t.particula = particula(b, *p);
                }
                it = memo_.emplace(std::move(chave), std::move(t)).first;
            }
            if (it->second.texto.empty()) continue;
            palavras.push_back(&it->second);
            if (!it->second.particula) so_particulas = false;
        }
        bool primeira = true;
        for (const Tokens* t : palavras) {
            if (t->particula && !so_particulas) continue;
            if (!primeira) r += ',';
            primeira = false;
            r += t->texto;
        }
    }
    return r;
}

std::vector<std::vector<PalavraNome>> ler_texto_indexado(std::string_view texto) {
    std::vector<std::vector<PalavraNome>> r;
    for (const std::string_view coluna : partes(texto, ';')) {
        auto& palavras = r.emplace_back();
        if (coluna.empty()) continue;
        for (const std::string_view palavra : partes(coluna, ',')) {
            PalavraNome p;
            for (const std::string_view token : partes(palavra, ' ')) {
                if (token.empty()) continue;
                if (token[0] == '9') {
                    p.chaves.emplace_back(token.substr(1));
                } else if (token[0] == '7') {
                    p.sem_acento = token.substr(1);
                } else if (token[0] == '8') {
                    p.exata = de_hex(token.substr(1));
                } else {
                    p.exata = p.sem_acento = token;
                }
            }
            palavras.push_back(std::move(p));
        }
    }
    return r;
}

std::string consulta_fts(const std::vector<PalavraNome>& digitadas, Qualidade ate) {
    std::string r;
    for (const PalavraNome& p : digitadas) {
        std::vector<std::string> termos;
        if (ate == Qualidade::exato) {
            termos.push_back(citado(token_escrito(p)));
        } else {
            // A prefix query also finds the word itself.
            const std::string prefixo = ate == Qualidade::prefixo ? "*" : "";
            termos.push_back(citado(p.sem_acento) + prefixo);
            termos.push_back(citado("7" + p.sem_acento) + prefixo);
            if (ate != Qualidade::sem_acento)
                for (const std::string& k : p.chaves)
                    termos.push_back(citado("9" + k) + (k.size() >= MINIMO_PREFIXO_CHAVE ? prefixo : ""));
        }
        if (!r.empty()) r += " AND ";
        r += "(" + base::juntar(termos, " OR ") + ")";
    }
    return r;
}

}  // namespace certidoes::busca
