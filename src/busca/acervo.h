#pragma once

// Where the archive is and where its index lives. The archive is one or more
// folders holding book folders (local or on a network share), named by the
// setting CERTIDOES_ACERVO; the index is a cache on the local disk, in the
// user's data folder, never inside a book folder.

#include <filesystem>
#include <string_view>
#include <vector>

namespace certidoes::busca {

namespace fs = std::filesystem;

inline constexpr std::string_view CHAVE_ACERVO = "CERTIDOES_ACERVO";
inline constexpr std::string_view ARQUIVO_INDICE_ACERVO = "acervo.sqlite";
// Between the folders of CERTIDOES_ACERVO: not ":", which mounted shares'
// paths hold (gvfs: smb-share:server=...).
inline constexpr char SEPARADOR_ACERVO = ';';

// The user's data folder: $XDG_DATA_HOME/certidoes when that is an absolute
// path, else ~/.local/share/certidoes. Not created here.
fs::path pasta_dados();
// The index file: pasta_dados() / acervo.sqlite.
fs::path caminho_indice_padrao();

// The folders of a CERTIDOES_ACERVO value: split at ";", trimmed, empty
// pieces dropped, in the order given.
std::vector<fs::path> separar_raizes(std::string_view valor);
// The folders of the setting, read with the shell's settings reader.
std::vector<fs::path> raizes_do_acervo();

// A folder as the index names it: absolute and lexically normal, without a
// final separator.
fs::path pasta_normalizada(const fs::path& pasta);

}  // namespace certidoes::busca
