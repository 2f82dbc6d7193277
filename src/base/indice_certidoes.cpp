#include "base/indice_certidoes.h"

#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/sha256.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_set>

namespace certidoes::base {

namespace {

// An index holds a few hundred bytes per record: far below this for any book.
constexpr std::uintmax_t LIMITE_BYTES_INDICE = 256ull << 20;
// A record file is a few kilobytes; a larger file is nobody's record.
constexpr std::uintmax_t LIMITE_BYTES_CERTIDAO = 16ull << 20;
// Names of ignored members kept for the warning.
constexpr std::size_t MAX_IGNORADOS_CITADOS = 3;

// Reads an index file in one pass, handing each well-formed member (an object
// with "paginas", an array of texts, and "sha256", a text) to `membro` in file
// order; a malformed member is skipped, and a top level that is not an object
// has none. A book has tens of thousands of records and a forged file may have
// millions of members: no document is built, and each member costs the same,
// so the time and the memory grow with the file, not faster.
class LeitorDoIndice : public nlohmann::json_sax<nlohmann::json> {
  public:
    using Membro = std::function<void(std::string nome, EntradaIndice entrada)>;
    explicit LeitorDoIndice(Membro membro) : membro_(std::move(membro)) {}

    bool key(string_t& k) override {
        if (dentro(Papel::raiz)) {
            nome_ = std::move(k);
            valido_ = true;
            tem_paginas_ = tem_sha256_ = false;
            atual_ = {};
            campo_.clear();
        } else if (dentro(Papel::membro)) {
            campo_ = std::move(k);
        }
        return true;
    }
    bool start_object(std::size_t) override { return abrir(true); }
    bool start_array(std::size_t) override { return abrir(false); }
    bool end_object() override { return fechar(); }
    bool end_array() override { return fechar(); }
    bool null() override { return escalar(nullptr); }
    bool boolean(bool) override { return escalar(nullptr); }
    bool number_integer(number_integer_t) override { return escalar(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return escalar(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return escalar(nullptr); }
    bool string(string_t& v) override { return escalar(&v); }
    bool binary(binary_t&) override { return escalar(nullptr); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    // What the innermost open container is.
    enum class Papel { raiz, membro, paginas, ignorado };

    bool dentro(Papel p) const { return !pilha_.empty() && pilha_.back() == p; }

    bool abrir(bool objeto) {
        Papel p = Papel::ignorado;
        if (pilha_.empty()) {
            if (objeto) p = Papel::raiz;
        } else if (dentro(Papel::raiz)) {
            // A member's value: only an object is an entry.
            if (objeto) p = Papel::membro;
            valido_ = valido_ && objeto;
        } else if (dentro(Papel::membro) && campo_ == "paginas") {
            if (!objeto) {
                p = Papel::paginas;
                atual_.paginas.clear();
            }
            valido_ = valido_ && !objeto;
        } else if ((dentro(Papel::membro) && campo_ == "sha256") || dentro(Papel::paginas)) {
            valido_ = false;
        }
        pilha_.push_back(p);
        return true;
    }

    bool fechar() {
        const Papel p = pilha_.back();
        pilha_.pop_back();
        if (p == Papel::paginas) tem_paginas_ = true;
        if (dentro(Papel::raiz) && p != Papel::raiz) terminar();
        return true;
    }

    bool escalar(string_t* texto) {
        if (dentro(Papel::raiz)) {
            valido_ = false;
            terminar();
        } else if (dentro(Papel::paginas)) {
            if (texto)
                atual_.paginas.push_back(std::move(*texto));
            else
                valido_ = false;
        } else if (dentro(Papel::membro) && campo_ == "sha256") {
            if (texto) atual_.sha256 = std::move(*texto);
            valido_ = valido_ && texto;
            tem_sha256_ = true;
        } else if (dentro(Papel::membro) && campo_ == "paginas") {
            valido_ = false;
        }
        return true;
    }

    // The end of a top-level member's value.
    void terminar() {
        if (valido_ && tem_paginas_ && tem_sha256_) membro_(std::move(nome_), std::move(atual_));
    }

    Membro membro_;
    std::vector<Papel> pilha_;
    std::string nome_, campo_;
    EntradaIndice atual_;
    bool valido_ = false, tem_paginas_ = false, tem_sha256_ = false;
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
    // "livro/arquivos/" has an empty filename, so it first becomes "livro/arquivos"; without this
    // step the comparison below would miss it.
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
        LeitorDoIndice leitor([this](std::string nome, EntradaIndice e) {
            if (!e_nome_de_certidao(nome)) {
                // Not a record file of this book: it becomes no path, and the next save drops it.
                if (ignorados_.primeiros.size() < MAX_IGNORADOS_CITADOS) ignorados_.primeiros.push_back(nome);
                ++ignorados_.total;
                return;
            }
            if (!posicao_.contains(nome)) acrescentar(std::move(nome), std::move(e));
        });
        if (!nlohmann::json::sax_parse(bytes, &leitor)) throw std::runtime_error("índice malformado");
        lido_ = true;
        alterado_ = ignorados_.total > 0;
    } catch (const std::exception&) {
        // Unreadable or malformed: as if there were none; the next save replaces it.
        *this = IndiceCertidoes();
        caminho_ = pasta / PASTA_INDICE / ARQUIVO_INDICE;
    }
}

std::vector<std::string> IndiceCertidoes::nomes() const {
    std::vector<std::string> r;
    r.reserve(posicao_.size());
    for (const Membro& m : membros_)
        if (m.vivo) r.push_back(m.nome);
    return r;
}

const EntradaIndice* IndiceCertidoes::entrada(std::string_view nome) const {
    const auto it = posicao_.find(std::string(nome));
    return it == posicao_.end() ? nullptr : &membros_[it->second].entrada;
}

void IndiceCertidoes::acrescentar(std::string nome, EntradaIndice e) {
    const std::size_t i = membros_.size();
    posicao_.emplace(nome, i);
    por_hash_[e.sha256].insert(i);
    membros_.push_back({std::move(nome), std::move(e), true});
}

void IndiceCertidoes::trocar_entrada(std::size_t i, EntradaIndice e) {
    Membro& m = membros_[i];
    if (m.entrada.sha256 != e.sha256) {
        desindexar_hash(i);
        por_hash_[e.sha256].insert(i);
    }
    m.entrada = std::move(e);
}

void IndiceCertidoes::desindexar_hash(std::size_t i) {
    const auto it = por_hash_.find(membros_[i].entrada.sha256);
    if (it == por_hash_.end()) return;
    it->second.erase(i);
    if (it->second.empty()) por_hash_.erase(it);
}

void IndiceCertidoes::apagar(std::size_t i) {
    desindexar_hash(i);
    posicao_.erase(membros_[i].nome);
    membros_[i] = {{}, {}, false};  // a gap keeps the others' places
}

void IndiceCertidoes::registrar(const std::string& nome, std::vector<std::string> paginas, std::string_view conteudo) {
    EntradaIndice nova{std::move(paginas), sha256_hex(conteudo)};
    std::error_code ec;
    if (!textos_novos_.count(nova.sha256) && !fs::exists(pasta_dos_textos(caminho_) / (nova.sha256 + ".txt"), ec)) {
        textos_novos_.emplace(nova.sha256, conteudo);
        alterado_ = true;
    }
    const auto it = posicao_.find(nome);
    if (it == posicao_.end()) {
        acrescentar(nome, std::move(nova));
        alterado_ = true;
    } else if (membros_[it->second].entrada != nova) {
        trocar_entrada(it->second, std::move(nova));
        alterado_ = true;
    }
}

void IndiceCertidoes::atualizar_paginas(const std::string& nome, std::vector<std::string> paginas) {
    const auto it = posicao_.find(nome);
    if (it == posicao_.end() || membros_[it->second].entrada.paginas == paginas) return;
    membros_[it->second].entrada.paginas = std::move(paginas);
    alterado_ = true;
}

void IndiceCertidoes::renomear(const std::string& antigo, const std::string& novo) {
    if (antigo == novo) return;
    const auto it = posicao_.find(antigo);
    if (it == posicao_.end()) return;
    const std::size_t i = it->second;
    if (const auto destino = posicao_.find(novo); destino != posicao_.end()) {
        // The entry of that name takes this record's, in its own place.
        trocar_entrada(destino->second, membros_[i].entrada);
        apagar(i);
    } else {
        posicao_.erase(it);
        posicao_.emplace(novo, i);
        membros_[i].nome = novo;
    }
    alterado_ = true;
}

void IndiceCertidoes::remover(const std::string& nome) {
    const auto it = posicao_.find(nome);
    if (it == posicao_.end()) return;
    apagar(it->second);
    alterado_ = true;
}

std::size_t IndiceCertidoes::manter_so_as_do_livro(const fs::path& pasta_txt) {
    std::unordered_set<std::string> no_livro;
    for (const fs::path& pasta : {pasta_txt, pasta_arquivos_n(pasta_txt)}) {
        if (e_link_simbolico(pasta)) continue;
        try {
            for (const fs::path& p : listar_pasta(pasta))
                if (std::error_code ec; fs::is_regular_file(fs::symlink_status(p, ec)))
                    no_livro.insert(p.filename().string());
        } catch (const std::exception&) {
            // A folder that cannot be listed holds nothing to keep.
        }
    }
    std::size_t removidas = 0;
    for (std::size_t i = 0; i < membros_.size(); ++i) {
        if (!membros_[i].vivo || no_livro.contains(membros_[i].nome)) continue;
        apagar(i);
        ++removidas;
    }
    if (removidas > 0) alterado_ = true;
    return removidas;
}

bool IndiceCertidoes::editada(std::string_view nome, std::string_view conteudo) const {
    const EntradaIndice* e = entrada(nome);
    return e && e->sha256 != sha256_hex(conteudo);
}

std::optional<std::string> IndiceCertidoes::nome_com_conteudo(std::string_view conteudo,
                                                              std::string_view exceto) const {
    const auto it = por_hash_.find(sha256_hex(conteudo));
    if (it == por_hash_.end()) return std::nullopt;
    // Names are unique: at most one of these is `exceto`.
    for (const std::size_t i : it->second)
        if (membros_[i].nome != exceto) return membros_[i].nome;
    return std::nullopt;
}

std::optional<std::string> IndiceCertidoes::texto_etapa1(std::string_view nome) const {
    const EntradaIndice* e = entrada(nome);
    if (!e) return std::nullopt;
    if (const auto it = textos_novos_.find(e->sha256); it != textos_novos_.end()) return it->second;
    return base::texto_etapa1(caminho_.parent_path().parent_path(), e->sha256);
}

void IndiceCertidoes::salvar() {
    criar_pasta_real(caminho_.parent_path());
    gravar_textos();
    gravar_atomico(caminho_, texto_do_indice());
    lido_ = true;
    alterado_ = false;
}

std::string IndiceCertidoes::texto_do_indice() const {
    // Written member by member as a JSON document indented by 2 would be: a
    // document of the whole index would hold it several times over.
    const auto citado = [](const std::string& t) {
        return nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string r = "{";
    const char* separador = "\n";
    for (const Membro& m : membros_) {
        if (!m.vivo) continue;
        r += separador;
        separador = ",\n";
        r += "  " + citado(m.nome) + ": {\n    \"paginas\": [";
        for (std::size_t k = 0; k < m.entrada.paginas.size(); ++k)
            r += (k ? ",\n      " : "\n      ") + citado(m.entrada.paginas[k]);
        r += m.entrada.paginas.empty() ? "],\n" : "\n    ],\n";
        r += "    \"sha256\": " + citado(m.entrada.sha256) + "\n  }";
    }
    return r + (posicao_.empty() ? "}\n" : "\n}\n");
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

// The lock covers the read as well as the save; otherwise two threads could start from the same
// file and the later save would undo the earlier one. The mutex is not recursive, so `mudar` must
// not call this function. If `mudar` throws, nothing is saved.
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
    // Gives the file under `n` only when it must stay. A file already equal to `conteudo`, one
    // that still matches its hash, or a readable one without an entry does not hold back the
    // write.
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
    // Follows a renamed record by its original content: text X written as a.txt, renamed to b.txt
    // and then edited still has X's hash under b.txt, so a new run about to write X as a.txt finds
    // b.txt and keeps it.
    if (const auto outro = indice.nome_com_conteudo(conteudo, nome)) return editada_em(*outro);
    return std::nullopt;
}

}  // namespace certidoes::base
