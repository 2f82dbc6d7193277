#pragma once

// UTF-8 text helpers. Every "character" here is a Unicode code point; invalid
// UTF-8 input is read with U+FFFD in place of each bad byte and never crashes.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::base {

// Line break of the text files the program writes (CR LF on Windows).
#ifdef _WIN32
inline constexpr std::string_view QUEBRA_LINHA = "\r\n";
#else
inline constexpr std::string_view QUEBRA_LINHA = "\n";
#endif

// Decodes UTF-8 into code points; each invalid byte becomes U+FFFD.
std::u32string decodificar(std::string_view texto);
// Encodes code points as UTF-8.
std::string codificar(std::u32string_view texto);
std::string codificar(char32_t c);

bool utf8_valido(std::string_view texto);
// The text with every invalid byte replaced by U+FFFD.
std::string corrigir_utf8(std::string_view texto);

// Unicode White_Space property.
bool e_espaco(char32_t c);
// Removes Unicode whitespace at both ends.
std::string aparar(std::string_view texto);
std::string_view aparar_view(std::string_view texto);
bool em_branco(std::string_view texto);

// Simple (one to one) Unicode case mapping.
std::string maiusculas(std::string_view texto);
std::string minusculas(std::string_view texto);

// Compatibility decomposition (NFKD) with the combining marks removed:
// "Certidão" gives "Certidao", "º" gives "o".
std::string sem_acentos(std::string_view texto);

// Length in code points.
std::size_t comprimento(std::string_view texto);
// The first n code points (never cuts inside a sequence).
std::string prefixo(std::string_view texto, std::size_t n);

// Splits at every line boundary: LF, CR LF, CR, VT, FF, U+001C..U+001E, NEL,
// U+2028 and U+2029. A final line break yields no empty last line; an empty
// text yields no line.
std::vector<std::string> dividir_linhas(std::string_view texto);

std::string juntar(const std::vector<std::string>& partes, std::string_view separador);

// `n` copies of a text, typically a multi-byte rule symbol ("═").
std::string repetir(std::string_view simbolo, std::size_t n);

// Replaces every LF with the platform line break.
std::string com_quebra_plataforma(std::string_view texto);

// Quotes a text as a literal: single quotes, or double quotes when the text
// holds a single quote and no double quote; backslash, the enclosing quote and
// non-printable characters are escaped with a backslash.
std::string citar(std::string_view texto);
// A quoted literal of citar read back for a reader: the enclosing quotes
// dropped, \n a line break, \t a tab, \\ and the escaped quote themselves; other
// escapes (control and non-printable characters) stay as written. None when
// `literal` is not one whole such literal.
std::optional<std::string> ler_citacao(std::string_view literal);

// The whole of `texto` read as a number of type T (no spaces, nothing before
// or after it); none when anything else is in it or it does not fit.
template <typename T>
std::optional<T> ler_numero(std::string_view texto) {
    T v{};
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), v);
    if (texto.empty() || erro != std::errc() || fim != texto.data() + texto.size()) return std::nullopt;
    return v;
}

// A text fit for a log line: invalid UTF-8 becomes U+FFFD and control
// characters are shown escaped (\n, \r, \xNN, \u0085...), so a file name or
// an answer can neither break the log's encoding nor forge a line. Tabs stay;
// with `quebras`, line feeds stay too (blocks of several lines).
std::string para_log(std::string_view texto, bool quebras = false);

}  // namespace certidoes::base
