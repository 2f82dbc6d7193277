#pragma once

// What the archive index holds of one record, and which columns of a book
// type's profile it takes: every name column (the person, the parents, the
// spouses' names before and after) and every date column.

#include "shell/perfis.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::busca {

namespace fs = std::filesystem;

using ColunaValor = std::pair<std::string, std::string>;

struct CertidaoDoAcervo {
    std::string tipo;     // the profile's PROGRAMA_CODIGO
    fs::path pasta;       // the book folder
    std::string arquivo;  // the record file's name (its first file when it has parts)
    bool em_arquivos_n = false;
    std::string livro;  // book number
    std::string folha;
    std::string termo;                 // record number
    std::vector<ColunaValor> nomes;    // every name column of the type, in its order
    std::vector<ColunaValor> datas;    // every date column of the type, in its order
    std::vector<std::string> paginas;  // the raw pages its text came from, in reading order

    // The record file: the book folder's arquivos/ or arquivos_N/ and its name.
    fs::path caminho() const;
    // The date a result shows: the event's (the last date column) when it has
    // one, else the registration's.
    std::string data() const;
    bool operator==(const CertidaoDoAcervo&) const = default;
};

// The CSV columns of the profile's name fields (NOME..., NOVO_NOME...,
// FILIACAO...) and date fields (DATA_...), in CAMPOS_EXTRACAO order.
std::vector<std::string> colunas_de_nome(const shell::PerfilCertidao& perfil);
std::vector<std::string> colunas_de_data(const shell::PerfilCertidao& perfil);

// The year a date holds (a four-digit year from 1500 to 2099: "27/04/1894",
// "1894"); none otherwise.
std::optional<int> ano_de(std::string_view data);

// The pieces of a text between the separators (an empty text is one empty piece).
std::vector<std::string_view> partes(std::string_view texto, char separador);

// Several values of a record (its names, dates, pages) as one text column of
// the index, and back: separated by U+001F, which a value never keeps.
std::string juntar_valores(const std::vector<std::string>& valores);
std::vector<std::string> separar_valores(std::string_view texto);

// A book or record number as a filter compares it: trimmed, upper-case and
// accent-free, leading zeros dropped from an all-digit number ("031" = "31").
std::string chave_de_numero(std::string_view numero);

}  // namespace certidoes::busca
