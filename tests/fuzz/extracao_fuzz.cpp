// libFuzzer entry point for the stage-2 text readers: the model's answer
// parser, the date normaliser, the record file's marker reader and the
// written-out number reader. The first byte picks the reader (low two bits)
// and the book type (the rest, modulo 3); the other bytes are its input.
// Besides not crashing, each result must keep the promises its callers rely on.

#include "base/texto.h"
#include "extraction/marcadores_txt.h"
#include "extraction/normalizacao.h"
#include "extraction/prompt_extracao.h"
#include "shell/perfis.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace certidoes;

void exigir(bool condicao) {
    if (!condicao) std::abort();
}

bool so_digitos(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

void resposta(const shell::PerfilCertidao& perfil, std::string_view entrada) {
    for (const auto& [campo, valor] : extraction::parsear_resposta_pipe(perfil, entrada)) {
        exigir(perfil.MAPA_IA_CSV.contains(campo));
        exigir(base::utf8_valido(valor));
        exigir(base::aparar(valor) == valor);
        exigir(base::dividir_linhas(valor).size() <= 1);
    }
}

// A date comes back as DD/MM/ and at least four year digits, or untouched;
// normalising again changes nothing.
void data(std::string_view entrada) {
    const std::string r = extraction::normalizar_data(entrada);
    if (r != entrada) {
        exigir(r.size() >= 10 && r[2] == '/' && r[5] == '/');
        exigir(so_digitos(r.substr(0, 2)) && so_digitos(r.substr(3, 2)) && so_digitos(r.substr(6)));
    }
    exigir(extraction::normalizar_data(r) == r);
}

void marcadores(const shell::PerfilCertidao& perfil, std::string_view entrada) {
    const auto valores = extraction::ler_marcadores_do_txt(perfil, entrada);
    for (const auto& [coluna, valor] : valores) {
        exigir(coluna == perfil.COLUNA_FOLHA || coluna == perfil.COLUNA_LIVRO || coluna == perfil.COLUNA_TERMO);
        exigir(!valor.empty() && base::utf8_valido(valor));
    }
    if (const auto it = valores.find(perfil.COLUNA_TERMO); it != valores.end())
        exigir(so_digitos(it->second) && it->second.size() <= 10);
    if (const auto it = valores.find(perfil.COLUNA_FOLHA); it != valores.end()) {
        const std::string_view f = it->second;
        exigir(so_digitos(perfil.MARCADOR_FOLHA_VERSO && f.ends_with('V') ? f.substr(0, f.size() - 1) : f));
    }
    if (const auto it = valores.find(perfil.COLUNA_LIVRO); it != valores.end()) {
        if (!perfil.MARCADOR_LIVRO_ALFANUMERICO) exigir(so_digitos(it->second));
        exigir(base::aparar(it->second) == it->second);
    }
}

void numero(std::string_view entrada) {
    if (const auto n = extraction::_extenso_para_numero(entrada)) exigir(*n >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho == 0) return 0;
    const std::uint8_t escolha = dados[0];
    const std::string_view entrada(reinterpret_cast<const char*>(dados + 1), tamanho - 1);
    const auto& perfil = shell::perfil_por_codigo(shell::APPS_INTERNOS[(escolha >> 2) % 3]);
    switch (escolha & 3) {
        case 0: resposta(perfil, entrada); break;
        case 1: data(entrada); break;
        case 2: marcadores(perfil, entrada); break;
        case 3: numero(entrada); break;
    }
    return 0;
}
