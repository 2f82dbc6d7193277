#include "base/indice_certidoes.h"

#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/sha256.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>

namespace certidoes::base {

namespace {

// An index holds a few hundred bytes per record: far below this for any book.
constexpr std::uintmax_t LIMITE_BYTES_INDICE = 256ull << 20;
// A record file is a few kilobytes; a larger file is nobody's record.
constexpr std::uintmax_t LIMITE_BYTES_CERTIDAO = 16ull << 20;
// Names of ignored members kept for the warning.
constexpr std::size_t MAX_IGNORADOS_CITADOS = 3;

std::optional<EntradaIndice> entrada_de(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto p = v.find("paginas");
    const auto h = v.find("sha256");
    if (p == v.end() || h == v.end() || !p->is_array() || !h->is_string()) return std::nullopt;
    EntradaIndice e;
    e.sha256 = h->get<std::string>();
    for (const auto& id : *p) {
        if (!id.is_string()) return std::nullopt;
        e.paginas.push_back(id.get<std::string>());
    }
    return e;
}

// The names of the top-level members of a JSON object, in file order. A book
// has tens of thousands of records: an order-keeping DOM (whose members are
// looked up one by one) would take quadratic time to read them, so the values
// go into a sorted DOM and this pass keeps the order.
class OrdemDasChaves : public nlohmann::json_sax<nlohmann::json> {
  public:
    std::vector<std::string> chaves;

    bool key(string_t& k) override {
        if (profundidade_ == 1) chaves.push_back(k);
        return true;
    }
    bool start_object(std::size_t) override { return ++profundidade_, true; }
    bool end_object() override { return --profundidade_, true; }
    bool start_array(std::size_t) override { return ++profundidade_, true; }
    bool end_array() override { return --profundidade_, true; }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    int profundidade_ = 0;
};

std::optional<std::string> ler_certidao(const fs::path& caminho, Links links = Links::seguir) {
    try {
        return ler_bytes(caminho, LIMITE_BYTES_CERTIDAO, links);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A name that is a lower-case SHA-256 in hex, and nothing else: only such names
// become paths in the texts' folder.
bool e_sha256(std::string_view h) {
    return h.size() == 64 &&
           std::all_of(h.begin(), h.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path pasta_dos_textos(const fs::path& indice) {
    return indice.parent_path() / PASTA_TEXTOS_ETAPA1;
}

std::mutex& trava_de_atualizacao() {
    static std::mutex trava;
    return trava;
}

}  // namespace

bool e_nome_de_certidao(std::string_view nome) {
    constexpr std::string_view EXTENSAO = ".txt";
    if (nome.size() <= EXTENSAO.size() || nome.size() > 255 || nome.front() == '.') return false;
    if (std::any_of(nome.begin(), nome.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F || c == '/' || c == '\\';
        }))
        return false;
    const std::string_view fim = nome.substr(nome.size() - EXTENSAO.size());
    return std::equal(fim.begin(), fim.end(), EXTENSAO.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

fs::path pasta_do_livro(const fs::path& pasta_txt) {
    fs::path pasta = pasta_txt;
    if (pasta.filename().empty()) pasta = pasta.parent_path();  // a trailing separator
    if (pasta.filename() == T_PASTA_SAIDA || pasta.filename() == T_PASTA_SAIDA_N) return pasta.parent_path();
    return pasta;
}

IndiceCertidoes::IndiceCertidoes(const fs::path& pasta) : caminho_(pasta / PASTA_INDICE / ARQUIVO_INDICE) {
    std::error_code ec;
    // A linked paginas_brutas, or a linked index, leads out of the book: not read.
    if (e_link_simbolico(caminho_.parent_path()) || !fs::is_regular_file(caminho_, ec)) return;
    try {
        const std::string bytes = ler_bytes(caminho_, LIMITE_BYTES_INDICE, Links::recusar);
        const auto j = nlohmann::json::parse(bytes);
        lido_ = true;
        if (!j.is_object()) return;
        OrdemDasChaves ordem;
        nlohmann::json::sax_parse(bytes, &ordem);
        for (const std::string& nome : ordem.chaves) {
            if (!e_nome_de_certidao(nome)) {
                // Not a record file of this book: it becomes no path, and the next save drops it.
                if (ignorados_.primeiros.size() < MAX_IGNORADOS_CITADOS) ignorados_.primeiros.push_back(nome);
                ++ignorados_.total;
                alterado_ = true;
                continue;
            }
            const auto valor = j.find(nome);
            if (valor == j.end() || entradas_.count(nome)) continue;
            if (auto e = entrada_de(*valor)) {
                ordem_.push_back(nome);
                entradas_.emplace(nome, std::move(*e));
            }
        }
    } catch (const std::exception&) {
        // Unreadable or malformed: as if there were none; the next save replaces it.
        ordem_.clear();
        entradas_.clear();
        ignorados_ = {};
        alterado_ = false;
    }
}

const EntradaIndice* IndiceCertidoes::entrada(std::string_view nome) const {
    const auto it = entradas_.find(std::string(nome));
    return it == entradas_.end() ? nullptr : &it->second;
}

void IndiceCertidoes::registrar(const std::string& nome, std::vector<std::string> paginas, std::string_view conteudo) {
    EntradaIndice nova{std::move(paginas), sha256_hex(conteudo)};
    std::error_code ec;
    if (!textos_novos_.count(nova.sha256) && !fs::exists(pasta_dos_textos(caminho_) / (nova.sha256 + ".txt"), ec)) {
        textos_novos_.emplace(nova.sha256, conteudo);
        alterado_ = true;
    }
    const auto it = entradas_.find(nome);
    if (it == entradas_.end()) {
        ordem_.push_back(nome);
        entradas_.emplace(nome, std::move(nova));
        alterado_ = true;
    } else if (it->second != nova) {
        it->second = std::move(nova);
        alterado_ = true;
    }
}

void IndiceCertidoes::atualizar_paginas(const std::string& nome, std::vector<std::string> paginas) {
    const auto it = entradas_.find(nome);
    if (it == entradas_.end() || it->second.paginas == paginas) return;
    it->second.paginas = std::move(paginas);
    alterado_ = true;
}

void IndiceCertidoes::renomear(const std::string& antigo, const std::string& novo) {
    if (antigo == novo) return;
    const auto it = entradas_.find(antigo);
    if (it == entradas_.end()) return;
    EntradaIndice e = std::move(it->second);
    entradas_.erase(it);
    if (entradas_.count(novo)) {
        ordem_.erase(std::remove(ordem_.begin(), ordem_.end(), antigo), ordem_.end());
        entradas_[novo] = std::move(e);
    } else {
        std::replace(ordem_.begin(), ordem_.end(), antigo, novo);
        entradas_.emplace(novo, std::move(e));
    }
    alterado_ = true;
}

void IndiceCertidoes::remover(const std::string& nome) {
    if (entradas_.erase(nome) == 0) return;
    ordem_.erase(std::remove(ordem_.begin(), ordem_.end(), nome), ordem_.end());
    alterado_ = true;
}

bool IndiceCertidoes::editada(std::string_view nome, std::string_view conteudo) const {
    const EntradaIndice* e = entrada(nome);
    return e && e->sha256 != sha256_hex(conteudo);
}

std::optional<std::string> IndiceCertidoes::nome_com_conteudo(std::string_view conteudo,
                                                              std::string_view exceto) const {
    const std::string h = sha256_hex(conteudo);
    for (const std::string& nome : ordem_)
        if (nome != exceto && entradas_.at(nome).sha256 == h) return nome;
    return std::nullopt;
}

std::optional<std::string> IndiceCertidoes::texto_etapa1(std::string_view nome) const {
    const EntradaIndice* e = entrada(nome);
    if (!e) return std::nullopt;
    if (const auto it = textos_novos_.find(e->sha256); it != textos_novos_.end()) return it->second;
    return base::texto_etapa1(caminho_.parent_path().parent_path(), e->sha256);
}

void IndiceCertidoes::salvar() {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Appended as they are (the names are unique): the object's own insertion
    // looks each name up among those before it, quadratic in a large book.
    auto& membros =
        static_cast<nlohmann::ordered_json::object_t::Container&>(j.get_ref<nlohmann::ordered_json::object_t&>());
    membros.reserve(ordem_.size());
    for (const std::string& nome : ordem_) {
        const EntradaIndice& e = entradas_.at(nome);
        membros.emplace_back(nome, nlohmann::ordered_json{{"paginas", e.paginas}, {"sha256", e.sha256}});
    }
    criar_pasta_real(caminho_.parent_path());
    gravar_textos();
    gravar_atomico(caminho_, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    lido_ = true;
    alterado_ = false;
}

void IndiceCertidoes::gravar_textos() {
    if (textos_novos_.empty()) return;
    const fs::path pasta = pasta_dos_textos(caminho_);
    try {
        criar_pasta_real(pasta);
    } catch (const std::exception&) {
        return;  // kept in memory; the next save tries again
    }
    std::erase_if(textos_novos_, [&](const auto& par) {
        const fs::path caminho = pasta / (par.first + ".txt");
        try {
            std::error_code ec;
            // Content-addressed: a file of that name already holds these bytes, unless a
            // person replaced it, which the reader's check of the hash finds.
            if (!fs::exists(caminho, ec) && !e_link_simbolico(caminho)) gravar_atomico(caminho, par.second);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

std::optional<std::string> texto_etapa1(const fs::path& pasta, std::string_view sha256) {
    if (!e_sha256(sha256)) return std::nullopt;
    const fs::path textos = pasta / PASTA_INDICE / PASTA_TEXTOS_ETAPA1;
    if (e_link_simbolico(pasta / PASTA_INDICE) || e_link_simbolico(textos)) return std::nullopt;
    const auto texto = ler_certidao(textos / (std::string(sha256) + ".txt"), Links::recusar);
    if (!texto || sha256_hex(*texto) != sha256) return std::nullopt;
    return texto;
}

void atualizar_indice(const fs::path& pasta, const std::function<void(IndiceCertidoes&)>& mudar) {
    std::lock_guard l(trava_de_atualizacao());
    IndiceCertidoes indice(pasta);
    mudar(indice);
    if (indice.alterado()) indice.salvar();
}

std::optional<fs::path> localizar_certidao(const fs::path& pasta_txt, std::string_view nome) {
    if (!e_nome_de_certidao(nome)) return std::nullopt;
    const fs::path pasta_n = pasta_arquivos_n(pasta_txt);
    const bool problema = RX_TXT_PROBLEMA_N.contem(nome);
    std::error_code ec;
    for (const fs::path& pasta : problema ? std::array{pasta_n, pasta_txt} : std::array{pasta_txt, pasta_n}) {
        if (e_link_simbolico(pasta)) continue;
        if (fs::is_regular_file(fs::symlink_status(pasta / nome, ec))) return pasta / nome;
    }
    return std::nullopt;
}

std::optional<VersaoEditada> versao_editada(const IndiceCertidoes& indice, const fs::path& pasta_txt,
                                            const std::string& nome, std::string_view conteudo) {
    const auto editada_em = [&](const std::string& n) -> std::optional<VersaoEditada> {
        const auto caminho = localizar_certidao(pasta_txt, n);
        if (!caminho) return std::nullopt;
        const auto atual = ler_certidao(*caminho);
        // An unreadable file is not replaced either: what it holds is unknown.
        if (atual && (*atual == conteudo || !indice.editada(n, *atual))) return std::nullopt;
        if (!atual && !indice.entrada(n)) return std::nullopt;
        return VersaoEditada{n, *caminho, caminho->parent_path().filename() == T_PASTA_SAIDA_N};
    };
    if (auto v = editada_em(nome)) return v;
    if (const auto outro = indice.nome_com_conteudo(conteudo, nome)) return editada_em(*outro);
    return std::nullopt;
}

}  // namespace certidoes::base
