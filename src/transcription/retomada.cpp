/*
 * Remembers, in a JSON file beside the raw pages, which photos, side, model and prompt fingerprint
 * produced each page, so that its text can be reused later. The constructor loads the entries into
 * memory, registrar adds one and rewrites the whole file, and the lookups read the memory copy
 * under the same mutex. Text is handed back only when the identity equals the recorded one and the
 * raw file still hashes to the recorded value.
 */
#include "transcription/retomada.h"

#include "base/arquivos.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "transcription/prompts.h"

#include <fmt/format.h>

#include <map>

namespace certidoes::transcription {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Written by registrar and compared on loading: a manifest with another number counts as empty, so
// raising it discards every recorded page.
constexpr int VERSAO = 1;

// JSON holds UTF-8 only, and one name that is not (a photo named on another
// system) would make every later write of the manifest fail: such bytes are
// kept as U+FFFD, in what is written and in what is compared with it.
json para_json(const IdentidadePagina& i) {
    json fotos = json::array();
    for (const auto& f : i.fotos)
        fotos.push_back({{"nome", base::corrigir_utf8(f.nome)}, {"tamanho", f.tamanho}, {"sha256", f.sha256}});
    return {{"fotos", fotos},
            {"lado", base::corrigir_utf8(i.lado)},
            {"modelo", base::corrigir_utf8(i.modelo)},
            {"prompt", base::corrigir_utf8(i.prompt)}};
}

// Must read the same keys that para_json writes. One missing key or wrong type makes the whole
// entry unusable, not just that field.
std::optional<IdentidadePagina> de_json(const json& j) {
    try {
        IdentidadePagina i;
        for (const auto& f : j.at("fotos"))
            i.fotos.push_back({f.at("nome").get<std::string>(), f.at("tamanho").get<std::uintmax_t>(),
                               f.at("sha256").get<std::string>()});
        i.lado = j.at("lado").get<std::string>();
        i.modelo = j.at("modelo").get<std::string>();
        i.prompt = j.at("prompt").get<std::string>();
        return i;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The raw file's text as this program wrote it (LF line breaks).
std::string sem_quebra_plataforma(std::string texto) {
    if (base::QUEBRA_LINHA == "\n") return texto;
    std::string r;
    r.reserve(texto.size());
    // Drops a '\r' only when '\n' follows directly: "a\r\nb\r" becomes "a\nb\r".
    for (std::size_t i = 0; i < texto.size(); ++i)
        if (!(texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n')) r.push_back(texto[i]);
    return r;
}

}  // namespace

FotoIdentificada identificar_foto(const fs::path& caminho) {
    // Size and hash come from the same bytes, read once, so they cannot describe two different
    // states of the photo.
    const std::string bytes = base::ler_bytes(caminho, 0, base::Links::recusar);
    return {caminho.filename().string(), bytes.size(), base::sha256_hex(bytes)};
}

std::string impressao_do_prompt(shell::VariantePrompt tipo, std::size_t fotos, bool revisao) {
    std::string todos = fotos > 1 ? PROMPT_FOTOS_COMPLEMENTARES : "";
    todos += _prompt_transcricao(tipo);
    // The NUL keeps the prompts apart, so text moved from the end of one to the start of the next
    // still changes the hash.
    todos += '\0';
    todos += _prompt_metadados(tipo);
    // An empty transcription leaves out the part that varies by page, so the fingerprint depends
    // only on the fixed wording.
    if (revisao) todos += '\0' + _prompt_revisao(tipo, "");
    return base::sha256_hex(todos);
}

Manifesto::Manifesto(fs::path pasta_brutas) : pasta_(std::move(pasta_brutas)) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as present and reaches
    // the read below. A manifest that is simply absent returns here without a warning.
    if (!fs::exists(fs::symlink_status(pasta_ / ARQUIVO_MANIFESTO, ec))) return;
    try {
        base::exigir_pasta_real(pasta_);
        const json j = json::parse(base::ler_texto_utf8(pasta_ / ARQUIVO_MANIFESTO, base::Links::recusar));
        if (j.value("versao", 0) == VERSAO && j.contains("paginas") && j["paginas"].is_object())
            paginas_ = j["paginas"];
    } catch (const std::exception& e) {
        shell::diag::aviso(fmt::format("Manifesto de páginas ilegível, ignorado: {}", e.what()));
    }
}

std::optional<std::string> Manifesto::reaproveitavel(const std::string& id, const IdentidadePagina& identidade) const {
    std::string arquivo, hash;
    {
        // The lock covers only the lookup in memory; the raw file is read and hashed after it is
        // released, so other threads need not wait for the disk.
        std::lock_guard l(trava_);
        const auto it = paginas_.find(base::corrigir_utf8(id));
        if (it == paginas_.end() || !it->is_object()) return std::nullopt;
        const auto registrada = de_json(*it);
        // The identity goes through JSON and back to get the same U+FFFD replacements as the
        // recorded one; compared directly, a photo name that is not UTF-8 would never match.
        if (!registrada || !(*registrada == *de_json(para_json(identidade)))) return std::nullopt;
        arquivo = it->value("arquivo", "");
        hash = it->value("sha256_texto", "");
    }
    // The raw file is what the operator may look at and even edit: only the
    // text that was written counts.
    if (arquivo.empty() || fs::path(arquivo).filename() != fs::path(arquivo)) return std::nullopt;
    try {
        base::exigir_pasta_real(pasta_);
        std::string texto = sem_quebra_plataforma(base::ler_texto_utf8(pasta_ / arquivo, base::Links::recusar));
        // The hash was taken from the text given to registrar, before any line break conversion,
        // hence the conversion back above.
        if (texto.empty() || base::sha256_hex(texto) != hash) return std::nullopt;
        return texto;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Manifesto::registrar(const std::string& id, const IdentidadePagina& identidade, const std::string& arquivo,
                          const std::string& texto) {
    // Held through the write as well, so that a thread with an older set of pages cannot overwrite
    // a newer manifest.
    std::lock_guard l(trava_);
    json entrada = para_json(identidade);
    entrada["arquivo"] = base::corrigir_utf8(arquivo);
    entrada["sha256_texto"] = base::sha256_hex(texto);
    // Replaces an earlier entry of the same id. Memory is updated before the file, so a page whose
    // write failed is still included in the next successful one.
    paginas_[base::corrigir_utf8(id)] = std::move(entrada);
    try {
        const json todo = {{"versao", VERSAO}, {"paginas", paginas_}};
        base::exigir_pasta_real(pasta_);
        base::gravar_atomico(pasta_ / ARQUIVO_MANIFESTO, todo.dump(2));
    } catch (const std::exception& e) {
        shell::diag::aviso(fmt::format("Falha ao gravar o manifesto de páginas: {}", e.what()));
    }
}

std::optional<IdentidadePagina> Manifesto::identidade(const std::string& id) const {
    std::lock_guard l(trava_);
    const auto it = paginas_.find(base::corrigir_utf8(id));
    if (it == paginas_.end() || !it->is_object()) return std::nullopt;
    return de_json(*it);
}

std::size_t Manifesto::candidatas(const fs::path& pasta_fotos) const {
    // The folder's files by name as the manifest writes names.
    std::map<std::string, std::uintmax_t> tamanhos;
    try {
        for (const fs::path& p : base::listar_pasta(pasta_fotos)) {
            std::error_code ec;
            const auto tamanho = fs::file_size(p, ec);
            if (!ec) tamanhos.emplace(base::corrigir_utf8(p.filename().string()), tamanho);
        }
    } catch (const std::exception&) {
        return 0;
    }
    std::lock_guard l(trava_);
    std::size_t n = 0;
    for (const auto& [id, entrada] : paginas_.items()) {
        const auto identidade = de_json(entrada);
        // A page without photos would pass the loop below untested and be counted.
        if (!identidade || identidade->fotos.empty()) continue;
        bool presentes = true;
        for (const auto& f : identidade->fotos) {
            const auto it = tamanhos.find(f.nome);
            // One missing or resized photo rules out the page. Hash, model and prompt are not
            // compared, so reaproveitavel may still refuse a page counted here.
            presentes = presentes && it != tamanhos.end() && it->second == f.tamanho;
        }
        n += presentes;
    }
    return n;
}

}  // namespace certidoes::transcription
