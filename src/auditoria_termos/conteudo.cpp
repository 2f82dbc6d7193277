#include "auditoria_termos/conteudo.h"

#include "auditoria_termos/citacao.h"
#include "auditoria_termos/comum.h"
#include "auditoria_termos/lacunas.h"
#include "base/texto.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace certidoes::auditoria_termos {

namespace {

struct CamposDoTipo {
    std::string_view tipo;
    std::vector<std::string_view> esperados;
    std::vector<std::string_view> vazio_permitido;
};

// The audit's own copy of each book type's content columns.
const std::array<CamposDoTipo, 3> CAMPOS_POR_TIPO = {{
    {"casamento",
     {"Data_Registro", "Livro", "Folha", "Termo", "Nome_Noivo_Solteiro", "Novo_Nome_Noivo", "Sexo_Noivo",
      "Nome_Noiva_Solteira", "Novo_Nome_Noiva", "Sexo_Noiva", "Data_Casamento"},
     {}},
    {"nascimento",
     {"DATA REGISTRO", "LIVRO", "FOLHAS", "TERMO", "NOME", "SEXO", "FILIAÇÃO 1", "SEXO 1", "FILIAÇÃO 2", "SEXO 2",
      "DATA DO NASCIMENTO"},
     {}},
    {"obito",
     {"DATA REGISTRO", "LIVRO", "FOLHAS", "TERMO", "NOME DO OBITUADO", "SEXO", "FILIAÇÃO 1", "SEXO 1", "FILIAÇÃO 2",
      "SEXO 2", "DATA DO ÓBITO", "COR DA PELE", "INDIGENTE"},
     {"INDIGENTE", "FILIAÇÃO 1", "FILIAÇÃO 2"}},
}};

const CamposDoTipo* campos_do_tipo(std::string_view tipo) {
    for (const CamposDoTipo& c : CAMPOS_POR_TIPO)
        if (c.tipo == tipo) return &c;
    return nullptr;
}

// The non-empty header names, each once, in header order.
std::vector<std::string> colunas_do_cabecalho(const std::vector<std::string>& cabecalho) {
    std::vector<std::string> colunas;
    for (const std::string& c : cabecalho)
        if (!c.empty() && !contem(colunas, c)) colunas.push_back(c);
    return colunas;
}

// Year of a date cell: the first run of exactly four digits.
std::optional<int> ano_de(std::string_view texto) {
    std::size_t i = 0;
    while (i < texto.size()) {
        if (!digito(texto[i])) {
            ++i;
            continue;
        }
        std::size_t fim = i;
        while (fim < texto.size() && digito(texto[fim]))
            ++fim;
        if (fim - i == 4) {
            int ano = 0;
            std::from_chars(texto.data() + i, texto.data() + fim, ano);
            return ano;
        }
        i = fim;
    }
    return std::nullopt;
}

// Reference year among the neighbours: the most frequent, when it occurs at
// least twice. When several years are equally frequent, the one nearest to the
// row's own year wins (the earlier of two equally near): a row is flagged only
// when it is far from every year that dominates its neighbourhood.
std::optional<int> ano_de_referencia(const std::vector<int>& vizinhos, int proprio) {
    std::map<int, int> contagem;
    int maximo = 0;
    for (const int a : vizinhos)
        maximo = std::max(maximo, ++contagem[a]);
    if (maximo < 2) return std::nullopt;
    std::optional<int> melhor;
    for (const auto& [ano, n] : contagem)  // ascending years: the earlier wins a tie in distance
        if (n == maximo && (!melhor || std::abs(ano - proprio) < std::abs(*melhor - proprio))) melhor = ano;
    return melhor;
}

std::string citada(const base::LinhaCsv& linha, std::string_view coluna) {
    const std::string* v = coluna.empty() ? nullptr : celula(linha, coluna);
    return celula_citada(v ? std::string_view(*v) : std::string_view());
}

using Indice = std::uint32_t;  // of a row, or of a number's rank
constexpr Indice SEM_NUMERO = std::numeric_limits<Indice>::max();
constexpr std::int16_t SEM_ANO = -1;

// What the first visit keeps per row: only its number, its years and, when it
// lacks fields, its missing-field record.
struct Linhas {
    std::vector<Indice> numeros;                            // per row: rank of its number
    std::vector<std::vector<std::int16_t>> anos;            // per date column, per row
    std::vector<std::pair<Indice, CampoAusente>> ausentes;  // file row, record
};

Linhas primeira_visita(const FonteCsv& fonte, std::string_view coluna_termo, const std::vector<Termo>& distintos,
                       const std::vector<std::string>& esperadas, const std::vector<std::string>& colunas_data) {
    Linhas l;
    l.anos.resize(colunas_data.size());
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        if (l.numeros.size() >= SEM_NUMERO - 1) throw std::length_error("CSV com linhas demais");
        const auto i = static_cast<Indice>(l.numeros.size());
        const std::string* c = celula(linha, coluna_termo);
        Indice rank = SEM_NUMERO;
        if (const auto n = c ? _extrair_ordem(*c) : std::nullopt) {
            const auto it = std::lower_bound(distintos.begin(), distintos.end(), *n);
            if (it != distintos.end() && *it == *n) rank = static_cast<Indice>(it - distintos.begin());
        }
        l.numeros.push_back(rank);
        for (std::size_t k = 0; k < colunas_data.size(); ++k) {
            const std::string* v = celula(linha, colunas_data[k]);
            const auto ano = v ? ano_de(*v) : std::nullopt;
            l.anos[k].push_back(ano ? static_cast<std::int16_t>(*ano) : SEM_ANO);
        }
        if (linha_de_erro(linha, fonte.cabecalho())) return;  // reported as an extraction error
        CampoAusente a;
        for (const std::string& e : esperadas) {
            const std::string* v = celula(linha, e);
            if (!v || base::em_branco(*v)) a.campos.push_back(e);
        }
        if (a.campos.empty()) return;
        a.termo = celula_citada(c ? std::string_view(*c) : std::string_view());
        a.arquivo = citada(linha, COLUNA_ARQUIVO);
        l.ausentes.emplace_back(i, std::move(a));
    });
    return l;
}

// Audit order: rows with a number ascending (ties in file order), then the others.
// (A row without a number has the largest rank, so it sorts after all others.)
std::vector<Indice> ordem_de_auditoria(const std::vector<Indice>& numeros) {
    std::vector<Indice> ordem(numeros.size());
    for (std::size_t i = 0; i < ordem.size(); ++i)
        ordem[i] = static_cast<Indice>(i);
    std::stable_sort(ordem.begin(), ordem.end(), [&](Indice a, Indice b) { return numeros[a] < numeros[b]; });
    return ordem;
}

// The missing-field records in audit order.
std::vector<CampoAusente> em_ordem(std::vector<std::pair<Indice, CampoAusente>> ausentes,
                                   const std::vector<Indice>& ordem) {
    std::vector<Indice> posicao(ordem.size());
    for (std::size_t p = 0; p < ordem.size(); ++p)
        posicao[ordem[p]] = static_cast<Indice>(p);
    std::stable_sort(ausentes.begin(), ausentes.end(),
                     [&](const auto& a, const auto& b) { return posicao[a.first] < posicao[b.first]; });
    std::vector<CampoAusente> r;
    for (auto& [_, a] : ausentes)
        r.push_back(std::move(a));
    return r;
}

struct Discrepancia {
    std::size_t coluna, linha;
    int ano, referencia, diferenca;
};

// By column, then in audit order.
std::vector<Discrepancia> discrepancias(const std::vector<std::vector<std::int16_t>>& anos,
                                        const std::vector<Indice>& ordem) {
    std::vector<Discrepancia> r;
    for (std::size_t k = 0; k < anos.size(); ++k) {
        const auto ano_na = [&](std::size_t p) { return anos[k][ordem[p]]; };
        for (std::size_t p = 0; p < ordem.size(); ++p) {
            if (ano_na(p) == SEM_ANO) continue;
            std::vector<int> vizinhos;
            const std::size_t de = p >= JANELA_VIZINHOS ? p - JANELA_VIZINHOS : 0;
            const std::size_t ate = std::min(ordem.size() - 1, p + JANELA_VIZINHOS);
            for (std::size_t q = de; q <= ate; ++q)
                if (q != p && ano_na(q) != SEM_ANO) vizinhos.push_back(ano_na(q));
            if (vizinhos.size() < MIN_VIZINHOS_COM_ANO) continue;
            const auto referencia = ano_de_referencia(vizinhos, ano_na(p));
            if (!referencia) continue;
            const int diferenca = std::abs(ano_na(p) - *referencia);
            if (diferenca <= LIMIAR_ANOS_DISCREPANCIA) continue;
            r.push_back({k, ordem[p], ano_na(p), *referencia, diferenca});
        }
    }
    return r;
}

// Second visit: the cells of the rows with a discrepancy.
std::vector<DataDiscrepante> citar(const FonteCsv& fonte, std::string_view coluna_termo,
                                   const std::vector<std::string>& colunas_data,
                                   const std::vector<Discrepancia>& discrepancias) {
    struct Celulas {
        std::string termo, arquivo;
        std::vector<std::string> datas;
    };
    std::map<std::size_t, Celulas> celulas;
    for (const Discrepancia& d : discrepancias)
        celulas.emplace(d.linha, Celulas{});
    std::size_t i = 0;
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        const auto it = celulas.find(i++);
        if (it == celulas.end()) return;
        it->second.termo = citada(linha, coluna_termo);
        it->second.arquivo = citada(linha, COLUNA_ARQUIVO);
        for (const std::string& c : colunas_data)
            it->second.datas.push_back(citada(linha, c));
    });
    std::vector<DataDiscrepante> r;
    for (const Discrepancia& d : discrepancias) {
        const Celulas& c = celulas.at(d.linha);
        // The file may have changed between the visits; a row now missing reports empty cells.
        const std::string data = d.coluna < c.datas.size() ? c.datas[d.coluna] : std::string();
        r.push_back({c.termo, c.arquivo, colunas_data[d.coluna], data, d.ano, d.referencia, d.diferenca});
    }
    return r;
}

}  // namespace

std::string _tipo_certidao(const std::vector<std::string>& cabecalho) {
    const auto algum = [&](std::initializer_list<std::string_view> colunas) {
        return std::any_of(colunas.begin(), colunas.end(), [&](std::string_view c) { return contem(cabecalho, c); });
    };
    if (algum({"Nome_Noivo_Solteiro", "Nome_Noiva_Solteira", "Data_Casamento"})) return "casamento";
    if (algum({"NOME DO OBITUADO", "DATA DO ÓBITO"})) return "obito";
    if (algum({"DATA DO NASCIMENTO", "NOME"})) return "nascimento";
    return {};
}

bool linha_de_erro(const base::LinhaCsv& linha, const std::vector<std::string>& cabecalho) {
    const std::string* arquivo = celula(linha, COLUNA_ARQUIVO);
    if (!arquivo || base::em_branco(*arquivo)) return false;
    bool outra = false;
    for (const std::string& c : cabecalho) {
        if (c.empty() || c == COLUNA_ARQUIVO) continue;
        outra = true;
        if (const std::string* v = celula(linha, c); v && !base::em_branco(*v)) return false;
    }
    return outra;
}

std::vector<ErroExtracao> _erros_de_extracao(const FonteCsv& fonte) {
    std::vector<ErroExtracao> r;
    fonte.percorrer([&](const base::LinhaCsv& linha) {
        if (!linha_de_erro(linha, fonte.cabecalho())) return;
        const std::string& arquivo = *celula(linha, COLUNA_ARQUIVO);
        const auto n = termo_do_arquivo(arquivo);
        r.push_back({n ? n->texto() : std::string(), celula_citada(arquivo)});
    });
    return r;
}

std::vector<std::string> colunas_esperadas(const std::vector<std::string>& cabecalho) {
    const std::vector<std::string> colunas = colunas_do_cabecalho(cabecalho);
    std::vector<std::string> esperadas;
    if (const CamposDoTipo* t = campos_do_tipo(_tipo_certidao(cabecalho))) {
        for (const std::string_view c : t->esperados)
            if (contem(colunas, c) &&
                std::find(t->vazio_permitido.begin(), t->vazio_permitido.end(), c) == t->vazio_permitido.end())
                esperadas.emplace_back(c);
    } else {
        for (const std::string& c : colunas)
            if (chave_controle(c) != "arquivo") esperadas.push_back(c);
    }
    return esperadas;
}

// Each row holds the rank of its number among `distintos` instead of the number.
ConteudoCsv auditar_conteudo(const FonteCsv& fonte, std::string_view coluna_termo,
                             const std::vector<Termo>& distintos) {
    ConteudoCsv r;
    r.tipo = _tipo_certidao(fonte.cabecalho());
    std::vector<std::string> colunas_data;
    for (const std::string& c : colunas_do_cabecalho(fonte.cabecalho()))
        if (chave_controle(c).starts_with("data")) colunas_data.push_back(c);

    Linhas linhas = primeira_visita(fonte, coluna_termo, distintos, colunas_esperadas(fonte.cabecalho()), colunas_data);
    const std::vector<Indice> ordem = ordem_de_auditoria(linhas.numeros);
    linhas.numeros = {};
    r.campos_ausentes = em_ordem(std::move(linhas.ausentes), ordem);
    const std::vector<Discrepancia> d = discrepancias(linhas.anos, ordem);
    if (!d.empty()) r.datas_discrepantes = citar(fonte, coluna_termo, colunas_data, d);
    return r;
}

ConteudoCsv _auditar_conteudo_csv(const FonteCsv& fonte, std::string_view coluna_termo) {
    return auditar_conteudo(fonte, coluna_termo, _ler_ordens_do_csv(fonte, coluna_termo));
}

}  // namespace certidoes::auditoria_termos
