/*
 * Filters the entries of a folder first by name, then by file type, and returns bare file names
 * without the folder, in natural order, so 2.jpg comes before 10.jpg.
 */
#include "transcription/fotos.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "transcription/paginas.h"

#include <algorithm>

namespace certidoes::transcription {

namespace fs = std::filesystem;

namespace {

bool com_nome_de_foto(const fs::path& p) {
    const std::string nome = p.filename().string();
    if (nome.empty() || nome.front() == '.') return false;
    // Lower-cased because T_EXTENSOES_IMG holds lower-case endings: IMG.JPG passes as .jpg.
    const std::string ext = base::minusculas(p.extension().string());
    return std::find(T_EXTENSOES_IMG.begin(), T_EXTENSOES_IMG.end(), ext) != T_EXTENSOES_IMG.end();
}

}  // namespace

std::vector<std::string> listar_fotos(const fs::path& pasta) {
    std::vector<std::string> nomes;
    for (const fs::path& p : base::listar_pasta(pasta)) {
        if (!com_nome_de_foto(p)) continue;
        // The entry itself, not what a link points to: a photo is a file of the folder.
        std::error_code ec;
        // With ec a failed query does not throw; its status is neither link nor regular file, so
        // the entry drops out.
        const fs::file_status st = fs::symlink_status(p, ec);
        if (fs::is_symlink(st)) {
            shell::diag::aviso(base::aviso_link_ignorado(p));
            continue;
        }
        if (fs::is_regular_file(st)) nomes.push_back(p.filename().string());
    }
    ordenar_natural(nomes);
    return nomes;
}

}  // namespace certidoes::transcription
