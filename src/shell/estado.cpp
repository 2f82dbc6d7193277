/*
 * Keeps one remembered folder path in a JSON object on disk. A failed read gives an empty object,
 * which the getter sees as nothing remembered. The setter reads the object, changes its one key
 * and writes everything back, so other keys survive in their order.
 */
#include "shell/estado.h"

#include "base/arquivos.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "shell/pastas.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace certidoes::shell {

namespace {

constexpr char ARQUIVO_ESTADO[] = "estado_certidoes.json";
constexpr char CHAVE_ULTIMA_PASTA[] = "ultima_pasta";
// The file holds one path: anything larger is not ours.
constexpr std::uintmax_t MAX_BYTES_ESTADO = 64 * 1024;

nlohmann::ordered_json ler_estado() {
    try {
        auto j = nlohmann::ordered_json::parse(base::ler_bytes(caminho_estado(), MAX_BYTES_ESTADO));
        // An array or a number parses too, but setting a key on it would throw.
        if (j.is_object()) return j;
    } catch (const std::exception&) {
        // Missing or unreadable: nothing remembered.
    }
    return nlohmann::ordered_json::object();
}

}  // namespace

std::filesystem::path caminho_estado() {
    return get_base_dir() / ARQUIVO_ESTADO;
}

std::optional<std::string> ultima_pasta_livro() {
    const auto j = ler_estado();
    const auto it = j.find(CHAVE_ULTIMA_PASTA);
    // get<std::string> throws on another type, and nothing here would catch it.
    if (it == j.end() || !it->is_string()) return std::nullopt;
    std::string pasta = base::aparar(it->get<std::string>());
    if (pasta.empty()) return std::nullopt;
    return pasta;
}

void lembrar_pasta_livro(const std::string& pasta) {
    try {
        auto j = ler_estado();
        // A blank path is stored as "", which ultima_pasta_livro reads as none.
        j[CHAVE_ULTIMA_PASTA] = base::corrigir_utf8(base::aparar(pasta));
        base::gravar_atomico(caminho_estado(),
                             j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } catch (const std::exception& e) {
        diag::aviso(fmt::format("Falha ao gravar {}: {}", ARQUIVO_ESTADO, e.what()));
    }
}

}  // namespace certidoes::shell
