#pragma once

// Names as old books wrote them: the words of a name, their accent-free form,
// a phonetic key for Brazilian Portuguese names, the abbreviations of given
// names, and how well a typed word matches a written one. What the archive
// index stores for a name and what a search compares come from here only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace certidoes::busca {

// How a typed word matched a written one, best first.
enum class Qualidade { exato, sem_acento, fonetico, prefixo };

// Machine-friendly name of a quality ("exato", "sem_acento", "fonetico", "prefixo").
std::string_view nome_da_qualidade(Qualidade q);

// One word of a name.
struct PalavraNome {
    std::string exata;                // lower-case as written, without an abbreviation's period
    std::string sem_acento;           // lower-case ASCII letters only
    std::vector<std::string> chaves;  // phonetic keys: the word's, and that of the name an abbreviation stands for
    bool operator==(const PalavraNome&) const = default;
};

// The phonetic key of one word (any case, with or without accents): ç, ss
// and sc before e/i alike; ph→f, th→t, y→i, w→v, z→s; a silent h; c and q
// hard or soft by the next letter, g soft before e/i; pt→t, ct→t, gn→n;
// m before a consonant as n; a final "am" as "ão", a final m as n, a final
// "oel" as "uel"; doubled letters once. Empty when nothing is left.
std::string chave_fonetica(std::string_view palavra);

// The given name an abbreviation of old books stands for ("Ma." → "Maria"),
// from the accent-free form of the abbreviated word without its period
// ("ma", "anto"); none when it is not in the table.
std::optional<std::string_view> expandir_abreviatura(std::string_view sem_acento);

// The words of a name: runs of letters, split at blanks, punctuation,
// hyphens and apostrophes. A word followed by a period or written with a
// superscript letter (Mª, Antº) is an abbreviation and also carries the key
// of the name it stands for. Particles (de, da, do, das, dos, e, d') and
// words holding a digit are left out, unless nothing else is left.
std::vector<PalavraNome> palavras_de(std::string_view nome);

// How well `digitada` matches `escrita`: the same letters and accents
// (case aside), the same letters without accents, the same phonetic key, or
// the written word beginning with the typed one (accent-free, or by their
// keys of three letters or more: "Batis" finds "Baptista"); none otherwise.
std::optional<Qualidade> comparar(const PalavraNome& digitada, const PalavraNome& escrita);

// What the archive index keeps of the name columns of one record, one text
// for its full-text table and for ranking: the columns separated by ";",
// their words by ",", each word's tokens by blanks: its written form (the
// accent-free letters when they are all it has, else "8" and the hex of its
// UTF-8), "7" and its accent-free form when that differs, "9" and each key.
std::string texto_indexado(const std::vector<std::string>& nomes);

// texto_indexado for many records: each word's tokens are worked out once
// (names repeat from record to record) and remembered, up to a bound.
class MemoDePalavras {
  public:
    std::string texto_indexado(const std::vector<std::string>& nomes);

  private:
    struct Tokens {
        std::string texto;  // empty: a word left out
        bool particula = false;
    };
    static constexpr std::size_t MAXIMO = 200000;
    std::unordered_map<std::string, Tokens> memo_;
};
// The words of each name column of such a text.
std::vector<std::vector<PalavraNome>> ler_texto_indexado(std::string_view texto);

// The full-text query (FTS5) of the records in which every typed word matches
// some written word at quality `ate` or better. Only tokens as above go into
// it, each quoted: nothing typed is ever query syntax. Empty without words.
std::string consulta_fts(const std::vector<PalavraNome>& digitadas, Qualidade ate);

}  // namespace certidoes::busca
