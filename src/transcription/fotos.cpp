#include "transcription/fotos.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "transcription/paginas.h"

#include <algorithm>

namespace certidoes::transcription {

namespace fs = std::filesystem;

namespace {

bool e_foto(const fs::directory_entry& e) {
    const std::string nome = e.path().filename().string();
    if (nome.empty() || nome.front() == '.') return false;
    std::error_code ec;
    if (!e.is_regular_file(ec)) return false;
    const std::string ext = base::minusculas(e.path().extension().string());
    return std::find(T_EXTENSOES_IMG.begin(), T_EXTENSOES_IMG.end(), ext) != T_EXTENSOES_IMG.end();
}

}  // namespace

std::vector<std::string> listar_fotos(const fs::path& pasta) {
    std::vector<std::string> nomes;
    for (const fs::path& p : base::listar_pasta(pasta)) {
        const fs::directory_entry entrada(p);
        if (e_foto(entrada)) nomes.push_back(p.filename().string());
    }
    ordenar_natural(nomes);
    return nomes;
}

}  // namespace certidoes::transcription
