#include "revisao/arquivo_revisao.h"

#include "base/arquivos.h"
#include "base/indice_certidoes.h"
#include "base/sha256.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>

namespace certidoes::revisao {

namespace {

constexpr int VERSAO = 1;
constexpr std::uintmax_t LIMITE_BYTES = 64ull << 20;

std::optional<Estado> estado_de(std::string_view nome) {
    for (Estado e : {Estado::pendente, Estado::alterada, Estado::conferida})
        if (nome_do_estado(e) == nome) return e;
    return std::nullopt;
}

}  // namespace

std::string_view nome_do_estado(Estado e) {
    switch (e) {
        case Estado::pendente: return "pendente";
        case Estado::alterada: return "alterada";
        case Estado::conferida: return "conferida";
    }
    return "pendente";
}

std::string chave_de_termo(std::string_view numero) {
    return fmt::format("TERMO {}", numero);
}

ArquivoRevisao::ArquivoRevisao(const fs::path& pasta) : caminho_(pasta / ARQUIVO_REVISAO) {
    std::error_code ec;
    if (!fs::is_regular_file(caminho_, ec)) return;
    try {
        const auto j = nlohmann::json::parse(base::ler_bytes(caminho_, LIMITE_BYTES));
        const auto certidoes = j.find("certidoes");
        if (!j.is_object() || certidoes == j.end() || !certidoes->is_object()) return;
        for (const auto& [chave, valor] : certidoes->items()) {
            if (!valor.is_object() || !valor.contains("estado") || !valor["estado"].is_string()) continue;
            const auto e = estado_de(valor["estado"].get<std::string>());
            if (!e) continue;
            Marca m{*e, ""};
            if (valor.contains("sha256") && valor["sha256"].is_string()) m.sha256 = valor["sha256"].get<std::string>();
            marcas_[chave] = std::move(m);
        }
    } catch (const std::exception&) {
        marcas_.clear();  // as if there were none; the next save replaces it
    }
}

Estado ArquivoRevisao::estado(std::string_view chave, std::optional<std::string_view> conteudo) const {
    const auto it = marcas_.find(chave);
    if (it == marcas_.end()) return Estado::pendente;
    const Marca& m = it->second;
    if (m.estado == Estado::conferida && conteudo && !m.sha256.empty() && m.sha256 != base::sha256_hex(*conteudo))
        return Estado::alterada;
    return m.estado;
}

void ArquivoRevisao::marcar(const std::string& chave, Estado estado, std::optional<std::string_view> conteudo) {
    if (estado == Estado::pendente) {
        marcas_.erase(chave);
        return;
    }
    marcas_[chave] = {estado, estado == Estado::conferida && conteudo ? base::sha256_hex(*conteudo) : ""};
}

void ArquivoRevisao::renomear(const std::string& antigo, const std::string& novo) {
    const auto it = marcas_.find(antigo);
    if (it == marcas_.end() || antigo == novo) return;
    Marca m = std::move(it->second);
    marcas_.erase(it);
    marcas_[novo] = std::move(m);
}

void ArquivoRevisao::limpar_alteradas() {
    std::erase_if(marcas_, [](const auto& par) { return par.second.estado == Estado::alterada; });
}

std::size_t ArquivoRevisao::conferidas() const {
    std::size_t n = 0;
    for (const auto& [chave, m] : marcas_)
        n += m.estado == Estado::conferida;
    return n;
}

void ArquivoRevisao::salvar() const {
    nlohmann::ordered_json certidoes = nlohmann::ordered_json::object();
    for (const auto& [chave, m] : marcas_) {
        nlohmann::ordered_json v = {{"estado", nome_do_estado(m.estado)}};
        if (!m.sha256.empty()) v["sha256"] = m.sha256;
        certidoes[chave] = std::move(v);
    }
    const nlohmann::ordered_json j = {{"versao", VERSAO}, {"certidoes", std::move(certidoes)}};
    base::gravar_atomico(caminho_, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace certidoes::revisao
