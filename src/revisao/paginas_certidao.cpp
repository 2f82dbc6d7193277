#include "revisao/paginas_certidao.h"

#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/padroes.h"
#include "base/texto.h"
#include "transcription/folhas.h"
#include "transcription/fotos.h"
#include "transcription/paginas.h"
#include "transcription/paginas_brutas.h"

#include <algorithm>
#include <exception>

namespace certidoes::revisao {

namespace {

// A raw page file's name as stage 1 makes it from the page identifier.
const base::Padrao RX_PAGINA_BRUTA(R"(([0-9]+V?\.jpg)__(esquerda|direita|inteira)_\.txt)");
const base::Padrao RX_LADO(R"(\[(esquerda|direita|inteira)\]\z)");
// Raw pages are a few kilobytes of text each.
constexpr std::uintmax_t LIMITE_BYTES_PAGINA = 4ull << 20;
// A line this short (a bare number, "Testemunhas:") says little about where it is.
constexpr std::size_t MIN_CARACTERES_BUSCA = 12;

std::string lado_do_id(std::string_view id) {
    const auto m = RX_LADO.procurar(id);
    return m ? std::string(m->grupo(1)) : "inteira";
}

// The text lines of a record, header and marker lines left out.
std::vector<std::string> linhas_de_texto(std::string_view conteudo) {
    std::vector<std::string> r;
    for (const std::string& l : base::linhas_certidao(conteudo)) {
        std::string t = base::aparar(l);
        if (!t.empty() && !t.starts_with("<<<")) r.push_back(std::move(t));
    }
    return r;
}

// The line to look for: the first (or last) one long enough to be telling.
std::optional<std::string> linha_de_busca(const std::vector<std::string>& linhas, bool do_fim) {
    if (linhas.empty()) return std::nullopt;
    for (std::size_t k = 0; k < linhas.size(); ++k) {
        const std::string& l = do_fim ? linhas[linhas.size() - 1 - k] : linhas[k];
        if (base::comprimento(l) >= MIN_CARACTERES_BUSCA) return l;
    }
    return do_fim ? linhas.back() : linhas.front();
}

}  // namespace

std::optional<long> ordem_da_pagina(std::string_view id) {
    const auto m = transcription::RX_DESIGNACAO_ARQUIV.no_inicio(id);
    if (!m) return std::nullopt;
    const auto meia = transcription::_folha_para_meia(m->grupo(1));
    if (!meia) return std::nullopt;
    return *meia;
}

std::string descrever_pagina(const PaginaDaCertidao& p) {
    const auto m = transcription::RX_DESIGNACAO_ARQUIV.no_inicio(p.id);
    std::string r = m ? "Folha " + std::string(m->grupo(1)) : p.id;
    r += p.lado == "esquerda" ? " · página esquerda" : p.lado == "direita" ? " · página direita" : " · foto inteira";
    std::string fotos;
    for (const fs::path& f : p.fotos)
        fotos += (fotos.empty() ? "" : " + ") + f.filename().string();
    if (!fotos.empty()) r += " · foto " + fotos;
    return r;
}

LocalizadorDePaginas::LocalizadorDePaginas(const fs::path& pasta)
    : pasta_(pasta), indice_(pasta), manifesto_(pasta / transcription::PASTA_PAGINAS) {
    try {
        aberturas_ = transcription::agrupar_fotos_complementares(transcription::listar_fotos(pasta));
    } catch (const std::exception&) {
        // a folder that cannot be listed has no photo to show
    }
}

const std::vector<LocalizadorDePaginas::PaginaBruta>& LocalizadorDePaginas::paginas_brutas() const {
    if (brutas_) return *brutas_;
    brutas_.emplace();
    std::vector<fs::path> arquivos;
    try {
        arquivos = base::listar_pasta(pasta_ / transcription::PASTA_PAGINAS);
    } catch (const std::exception&) {
        return *brutas_;
    }
    for (const fs::path& p : arquivos) {
        const std::string nome = p.filename().string();
        const auto m = RX_PAGINA_BRUTA.inteiro(nome);
        if (!m) continue;
        const std::string id = std::string(m->grupo(1)) + " [" + std::string(m->grupo(2)) + "]";
        const auto meia = ordem_da_pagina(id);
        if (!meia) continue;
        PaginaBruta b{id, *meia, {}};
        try {
            for (const std::string& l : base::dividir_linhas(base::ler_texto_tolerante(p, LIMITE_BYTES_PAGINA))) {
                std::string t = base::aparar(l);
                if (!t.empty()) b.linhas.push_back(std::move(t));
            }
        } catch (const std::exception&) {
            continue;  // an unreadable page holds nothing to find
        }
        brutas_->push_back(std::move(b));
    }
    std::stable_sort(brutas_->begin(), brutas_->end(),
                     [](const PaginaBruta& a, const PaginaBruta& b) { return a.ordem < b.ordem; });
    return *brutas_;
}

std::optional<long> LocalizadorDePaginas::primeira_meia() const {
    // The first page of the batch is the left page of the first opening, or
    // its right designation when that opening was sent whole.
    std::optional<long> menor;
    for (const PaginaBruta& b : paginas_brutas()) {
        const long m = lado_do_id(b.id) == "esquerda" ? b.ordem : b.ordem - 1;
        if (!menor || m < *menor) menor = m;
    }
    return menor;
}

PaginaDaCertidao LocalizadorDePaginas::pagina(const std::string& id) const {
    PaginaDaCertidao p{id, lado_do_id(id), {}};
    if (const auto identidade = manifesto_.identidade(id)) {
        for (const auto& f : identidade->fotos)
            if (fs::path(f.nome).filename() == fs::path(f.nome)) p.fotos.push_back(pasta_ / f.nome);
        if (!identidade->lado.empty()) p.lado = identidade->lado;
        if (!p.fotos.empty()) return p;
    }
    // Without the manifest: the opening the designation falls on, counted from the batch's first page.
    const auto meia = ordem_da_pagina(id);
    const auto primeira = meia ? primeira_meia() : std::nullopt;
    if (!meia || !primeira || *meia < *primeira) return p;
    const long k = (*meia - *primeira) / 2;
    if (k >= 0 && static_cast<std::size_t>(k) < aberturas_.size())
        for (const std::string& f : aberturas_[static_cast<std::size_t>(k)])
            p.fotos.push_back(pasta_ / f);
    return p;
}

PaginasDaCertidao LocalizadorDePaginas::paginas_de(const std::string& nome, std::string_view conteudo) const {
    PaginasDaCertidao r;
    if (const base::EntradaIndice* e = indice_.entrada(nome)) {
        for (const std::string& id : e->paginas)
            r.paginas.push_back(pagina(id));
        return r;
    }
    r.pelo_texto = true;
    const std::vector<std::string> linhas = linhas_de_texto(conteudo);
    const auto primeira = linha_de_busca(linhas, false);
    const auto ultima = linha_de_busca(linhas, true);
    if (!primeira) return r;
    const auto& brutas = paginas_brutas();
    const auto tem = [](const PaginaBruta& b, const std::string& procurada) {
        return std::any_of(b.linhas.begin(), b.linhas.end(),
                           [&](const std::string& l) { return l.find(procurada) != std::string::npos; });
    };
    std::size_t inicio = 0;
    while (inicio < brutas.size() && !tem(brutas[inicio], *primeira))
        ++inicio;
    if (inicio == brutas.size()) return r;
    std::size_t fim = inicio;
    // A record runs over to the next page or two at most.
    for (std::size_t k = inicio; k < brutas.size() && k <= inicio + 2; ++k)
        if (tem(brutas[k], *ultima)) fim = k;
    for (std::size_t k = inicio; k <= fim; ++k)
        r.paginas.push_back(pagina(brutas[k].id));
    return r;
}

}  // namespace certidoes::revisao
