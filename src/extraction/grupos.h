#pragma once

// Which record files together make one record: stage 1 writes an entry that
// spans a repeated record number as certidao_3227.txt, certidao_3227_2.txt...,
// and stage 2 sends such a group to the model as one record.

#include <filesystem>
#include <string>
#include <vector>

namespace certidoes::extraction {

namespace fs = std::filesystem;

// One group: the base name and its files, base file first, then the parts by
// part number (then by name).
struct GrupoTxt {
    std::string base;
    std::vector<std::string> arquivos;

    bool operator==(const GrupoTxt&) const = default;
};

// Groups file names (without folder). A name is a part of another when it is,
// in any case, some base, "_", one to three digits and ".txt", the file named
// exactly base + ".txt" is in the list, and that base carries a record number
// (a digit): a base without one (certidao.txt, left by an unreadable number)
// takes no parts. Every other name is a base file; its base is the name
// without a final ".txt" (any case). Groups come in plain character order of
// their bases. Pure.
std::vector<GrupoTxt> agrupar_txt_por_certidao(const std::vector<std::string>& nomes);

// The names of a record folder that stage 2 reads: regular files with the
// extension ".txt" in any case whose names do not begin with ".", in plain
// character order. A symbolic link is never one of them, whatever it points
// to: such names go to `links` (when given), for the caller's warning. Fails
// with std::runtime_error when the folder cannot be listed.
std::vector<std::string> listar_txt(const fs::path& pasta, std::vector<std::string>* links = nullptr);

}  // namespace certidoes::extraction
