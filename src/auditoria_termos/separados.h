#pragma once

// The records set apart in arquivos_N: each described from its header markers
// and the optional reasons file, with where to look for it in the book.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace certidoes::auditoria_termos {

inline constexpr std::string_view ARQ_MOTIVOS = "_motivos_separacao.csv";

struct Separado {
    std::string arquivo;   // file name in arquivos_N
    std::string termo;     // record number as written, may be empty
    std::string folha;     // may be empty
    std::string livro;     // may be empty
    std::string motivo;    // why it was set apart
    std::string faltando;  // fields reported missing, may be empty
    std::string inicio;    // first text line, at most 90 characters, may be empty
    std::string procurar;  // where to look for it in the book
    bool operator==(const Separado&) const = default;
};

// Words naming the record's principal person, from the header cells.
std::string _nome_principal(const std::vector<std::string>& cabecalho);

// One entry per .txt file of `pasta` (any case), in ascending order of the
// lower-cased names, described from its header markers and the optional
// reasons file. A missing or unreadable folder gives none; an unreadable file
// is listed with empty markers and excerpt. A symbolic link is never read,
// nor a folder that is one: each gets a warning in `ignorados` (when given).
std::vector<Separado> _descrever_arquivos_n(const std::filesystem::path& pasta, std::string_view nome_principal,
                                            std::vector<std::string>* ignorados = nullptr);

// The face after a sheet designation: 5 -> 5V, 5V -> 6, 07 -> 7V; empty when
// the designation is not digits with an optional V.
std::string _proxima_face(std::string_view folha);

}  // namespace certidoes::auditoria_termos
