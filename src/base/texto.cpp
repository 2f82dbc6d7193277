/*
 * Text helpers that work on UTF-8 by code point. Most of them walk the text with proximo, which
 * turns a bad byte into U+FFFD and moves on, and write through anexar, so malformed input is
 * repaired or counted rather than refused. Functions that return pieces of the input, such as
 * aparar_view and dividir_linhas, copy or view its bytes as they are. The last part turns text
 * into escaped forms for logs and quoted literals, and reads such a literal back.
 */
#include "base/texto.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace certidoes::base {

namespace {

constexpr char32_t SUBSTITUTO = 0xFFFD;

// Decodes one code point at texto[pos]; advances pos. Invalid bytes give U+FFFD
// and advance by one byte.
char32_t proximo(std::string_view texto, std::size_t& pos) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data() + pos);
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(texto.size() - pos), &cp);
    // Advancing by one byte even on failure is what lets the loops built on this function end.
    // Callers keep pos below the size of the text.
    if (n <= 0) {
        pos += 1;
        return SUBSTITUTO;
    }
    pos += static_cast<std::size_t>(n);
    return static_cast<char32_t>(cp);
}

void anexar(std::string& saida, char32_t c) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    // The encoder gives 0 for a value beyond U+10FFFF. U+FFFD itself encodes, so the recursion
    // goes one level deep at most.
    if (n <= 0) {
        anexar(saida, SUBSTITUTO);
        return;
    }
    saida.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Maps one code point to exactly one code point, so the case functions built on it cannot expand a
// letter: "ß" never becomes "SS".
template <typename F>
std::string mapear(std::string_view texto, F f) {
    std::string saida;
    saida.reserve(texto.size());
    std::size_t pos = 0;
    while (pos < texto.size())
        anexar(saida, f(proximo(texto, pos)));
    return saida;
}

bool imprimivel(char32_t c) {
    // The plain space is let through before the switch because its category, ZS, is rejected
    // there. Other spaces, such as U+00A0, count as not printable.
    if (c == U' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS: return false;
        default: return true;
    }
}

}  // namespace

std::u32string decodificar(std::string_view texto) {
    std::u32string saida;
    saida.reserve(texto.size());
    std::size_t pos = 0;
    while (pos < texto.size())
        saida.push_back(proximo(texto, pos));
    return saida;
}

std::string codificar(std::u32string_view texto) {
    std::string saida;
    saida.reserve(texto.size());
    for (char32_t c : texto)
        anexar(saida, c);
    return saida;
}

std::string codificar(char32_t c) {
    std::string saida;
    anexar(saida, c);
    return saida;
}

// Calls the decoder directly instead of proximo, whose U+FFFD for a bad byte would look the same
// as a genuine U+FFFD in the text, which is valid.
bool utf8_valido(std::string_view texto) {
    std::size_t pos = 0;
    while (pos < texto.size()) {
        const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(texto.data() + pos);
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(texto.size() - pos), &cp);
        if (n <= 0) return false;
        pos += static_cast<std::size_t>(n);
    }
    return true;
}

std::string corrigir_utf8(std::string_view texto) {
    if (utf8_valido(texto)) return std::string(texto);
    // The identity mapping is enough, since decoding already puts in the replacement: the bytes 61
    // FF 62 become "a", U+FFFD, "b", 5 bytes in all.
    return mapear(texto, [](char32_t c) { return c; });
}

// The range ends at U+200A, so the zero-width space U+200B is not blank. Neither are U+001C to
// U+001E, although dividir_linhas breaks lines at them.
bool e_espaco(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view aparar_view(std::string_view texto) {
    // Find the first and last non-blank code points by byte offset.
    std::size_t pos = 0;
    // The text size serves as "no non-blank seen yet", a value no real start can have. For "  ab c
    // " the start becomes 2 and the end finishes at 6, so the inner blank stays. The view returned
    // points into the caller's buffer and must not outlive it.
    std::size_t inicio = texto.size();
    std::size_t fim = 0;
    while (pos < texto.size()) {
        const std::size_t antes = pos;
        const char32_t c = proximo(texto, pos);
        if (!e_espaco(c)) {
            if (inicio == texto.size()) inicio = antes;
            fim = pos;
        }
    }
    if (inicio == texto.size()) return {};
    return texto.substr(inicio, fim - inicio);
}

std::string aparar(std::string_view texto) {
    return std::string(aparar_view(texto));
}

bool em_branco(std::string_view texto) {
    return aparar_view(texto).empty();
}

std::string maiusculas(std::string_view texto) {
    return mapear(texto,
                  [](char32_t c) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))); });
}

std::string minusculas(std::string_view texto) {
    return mapear(texto,
                  [](char32_t c) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); });
}

std::string sem_acentos(std::string_view texto) {
    // utf8proc_map gives an error on invalid UTF-8, so the text is repaired first. If the mapping
    // still fails, this repaired text is returned with its accents.
    const std::string entrada = corrigir_utf8(texto);
    utf8proc_uint8_t* bruto = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(entrada.data()),
                                static_cast<utf8proc_ssize_t>(entrada.size()), &bruto,
                                static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
    // utf8proc allocates the result with malloc, so it is released with free.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> saida(bruto, &std::free);
    if (n < 0) return entrada;
    const std::string_view decomposto(reinterpret_cast<const char*>(saida.get()), static_cast<std::size_t>(n));
    std::string resultado;
    resultado.reserve(decomposto.size());
    std::size_t pos = 0;
    while (pos < decomposto.size()) {
        const char32_t c = proximo(decomposto, pos);
        // Decomposition splits "ç" into "c" and a cedilla whose combining class is not 0; dropping
        // such marks turns "ação" into "acao". The compatibility option also replaces some
        // characters by plain ones, such as the ligature "ﬁ" by "fi".
        if (utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->combining_class == 0) anexar(resultado, c);
    }
    return resultado;
}

// Counts code points, with a bad byte as one: "ação" has 6 bytes and gives 4. A letter followed by
// a separate combining mark gives 2.
std::size_t comprimento(std::string_view texto) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < texto.size()) {
        proximo(texto, pos);
        ++n;
    }
    return n;
}

std::string prefixo(std::string_view texto, std::size_t n) {
    std::size_t pos = 0;
    std::size_t contados = 0;
    while (pos < texto.size() && contados < n) {
        proximo(texto, pos);
        ++contados;
    }
    // The cut falls between code points, never inside a sequence: 3 code points of "ação" end at
    // byte 5, giving "açã". Repair comes after the cut, so only the part kept is processed.
    return corrigir_utf8(texto.substr(0, pos));
}

std::vector<std::string> dividir_linhas(std::string_view texto) {
    std::vector<std::string> linhas;
    std::size_t pos = 0;
    std::size_t inicio = 0;
    while (pos < texto.size()) {
        const std::size_t antes = pos;
        const char32_t c = proximo(texto, pos);
        const bool quebra = c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
                            c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!quebra) continue;
        linhas.emplace_back(texto.substr(inicio, antes - inicio));
        // "\r\n" counts as one break. In "a\r\nb" the position is 2 after the "\r", and stepping
        // over the "\n" starts the next line at 3; without this an empty line would appear between
        // the two.
        if (c == U'\r' && pos < texto.size() && texto[pos] == '\n') ++pos;
        inicio = pos;
    }
    // Text that ends in a break adds no empty last line: "a\n" gives one line, while "a\n\nb"
    // gives three, the middle one empty.
    if (inicio < texto.size()) linhas.emplace_back(texto.substr(inicio));
    return linhas;
}

std::string juntar(const std::vector<std::string>& partes, std::string_view separador) {
    std::string saida;
    for (std::size_t i = 0; i < partes.size(); ++i) {
        if (i) saida.append(separador);
        saida.append(partes[i]);
    }
    return saida;
}

std::string repetir(std::string_view simbolo, std::size_t n) {
    std::string r;
    r.reserve(simbolo.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        r += simbolo;
    return r;
}

std::string com_quebra_plataforma(std::string_view texto) {
    if (QUEBRA_LINHA == "\n") return std::string(texto);
    std::string saida;
    saida.reserve(texto.size() + texto.size() / 16);
    // Going byte by byte is enough, because no byte of a multi-byte UTF-8 sequence equals '\n'.
    for (char c : texto) {
        if (c == '\n')
            saida.append(QUEBRA_LINHA);
        else
            saida.push_back(c);
    }
    return saida;
}

// Escapes control characters and the two Unicode line separators. A tab passes unchanged, a "\n"
// passes only when quebras is true, and a "\r" is escaped in both cases. Text that needs no change
// is found by a first pass and returned as a copy.
std::string para_log(std::string_view texto, bool quebras) {
    const auto controle = [](char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029; };
    bool limpo = utf8_valido(texto);
    if (limpo) {
        std::size_t pos = 0;
        while (limpo && pos < texto.size()) {
            const char32_t c = proximo(texto, pos);
            limpo = !controle(c) || c == U'\t' || (quebras && c == U'\n');
        }
        if (limpo) return std::string(texto);
    }
    std::string saida;
    saida.reserve(texto.size() + 16);
    std::size_t pos = 0;
    while (pos < texto.size()) {
        const char32_t c = proximo(texto, pos);
        if (!controle(c) || c == U'\t' || (quebras && c == U'\n')) {
            anexar(saida, c);
        } else if (c == U'\n') {
            saida.append("\\n");
        } else if (c == U'\r') {
            saida.append("\\r");
        } else if (c < 0x100) {
            // Two digits suffice below 0x100: the escape character 0x1B is written \x1b. Of the
            // characters controle accepts, only U+2028 and U+2029 lie above and take the
            // four-digit form.
            saida.append(fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c)));
        } else {
            saida.append(fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c)));
        }
    }
    return saida;
}

std::string citar(std::string_view texto) {
    const bool tem_simples = texto.find('\'') != std::string_view::npos;
    const bool tem_dupla = texto.find('"') != std::string_view::npos;
    // Double quotes are chosen only when they save escaping: it's becomes "it's", while a text
    // holding both kinds is put in single quotes with its single quotes escaped.
    const char aspa = (tem_simples && !tem_dupla) ? '"' : '\'';
    std::string saida(1, aspa);
    std::size_t pos = 0;
    while (pos < texto.size()) {
        const char32_t c = proximo(texto, pos);
        if (c == U'\\' || c == static_cast<char32_t>(aspa)) {
            saida.push_back('\\');
            // Narrowing to char loses nothing, as c is a backslash or a quote here, both ASCII.
            saida.push_back(static_cast<char>(c));
        } else if (c == U'\n') {
            saida.append("\\n");
        } else if (c == U'\r') {
            saida.append("\\r");
        } else if (c == U'\t') {
            saida.append("\\t");
        } else if (c < 0x20 || c == 0x7F) {
            saida.append(fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c)));
        } else if (!imprimivel(c)) {
            const auto v = static_cast<std::uint32_t>(c);
            if (v < 0x100)
                saida.append(fmt::format("\\x{:02x}", v));
            else if (v < 0x10000)
                saida.append(fmt::format("\\u{:04x}", v));
            else
                saida.append(fmt::format("\\U{:08x}", v));
        } else {
            anexar(saida, c);
        }
    }
    saida.push_back(aspa);
    return saida;
}

// Gives nullopt unless the text is one literal between matching quotes. Only \n, \t, an escaped
// backslash and the escaped enclosing quote are decoded; another escape keeps its backslash, so
// \x41 yields those four characters.
std::optional<std::string> ler_citacao(std::string_view literal) {
    if (literal.size() < 2 || (literal.front() != '\'' && literal.front() != '"') || literal.back() != literal.front())
        return std::nullopt;
    const char aspa = literal.front();
    const std::string_view dentro = literal.substr(1, literal.size() - 2);
    std::string r;
    for (std::size_t i = 0; i < dentro.size(); ++i) {
        const char c = dentro[i];
        if (c == aspa) return std::nullopt;  // the literal ended before the end
        if (c != '\\') {
            r.push_back(c);
            continue;
        }
        // A backslash as the last inner byte has escaped the closing quote, so the literal has no
        // end.
        if (++i == dentro.size()) return std::nullopt;
        const char e = dentro[i];
        if (e == 'n')
            r.push_back('\n');
        else if (e == 't')
            r.push_back('\t');
        else if (e == '\\' || e == aspa)
            r.push_back(e);
        else
            r.append({'\\', e});
    }
    return r;
}

}  // namespace certidoes::base
