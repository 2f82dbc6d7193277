#include "auditoria_termos/conteudo.h"

#include "auditoria_termos/citacao.h"
#include "auditoria_termos/comum.h"
#include "base/texto.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <ranges>
#include <span>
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
std::optional<int> ano_de_referencia(std::span<const int> vizinhos, int proprio) {
    const auto vezes = [&](int ano) { return std::count(vizinhos.begin(), vizinhos.end(), ano); };
    std::ptrdiff_t maximo = 0;
    for (const int a : vizinhos)
        maximo = std::max(maximo, vezes(a));
    if (maximo < 2) return std::nullopt;
    std::optional<int> melhor;
    for (const int a : vizinhos) {
        if (vezes(a) != maximo) continue;
        const int d = std::abs(a - proprio), d_melhor = melhor ? std::abs(*melhor - proprio) : 0;
        if (!melhor || d < d_melhor || (d == d_melhor && a < *melhor)) melhor = a;
    }
    return melhor;
}

std::string citada(const std::string_view* celula) {
    return celula_citada(celula ? *celula : std::string_view());
}

// The rule of an error row, over its Arquivo cell and, through `celula`, the
// cells of the other columns (none when missing): Arquivo filled, at least one
// other column, and every other cell blank.
template <typename Outras, typename Celula>
bool regra_da_linha_de_erro(const std::string_view* arquivo, Outras&& outras, Celula celula) {
    if (!arquivo || celula_em_branco(*arquivo)) return false;
    bool alguma = false;
    for (const auto& coluna : outras) {
        alguma = true;
        if (const std::optional<std::string_view> v = celula(coluna); v && !celula_em_branco(*v)) return false;
    }
    return alguma;
}

constexpr std::int16_t SEM_ANO = -1;

struct Discrepancia {
    std::size_t coluna, linha;
    int ano, referencia, diferenca;
};

// The discrepancies of date column `coluna`, whose years are given in audit order.
void discrepancias(std::size_t coluna, const std::vector<std::int16_t>& anos, const OrdemDeAuditoria& ordem,
                   std::vector<Discrepancia>& r) {
    for (std::size_t p = 0; p < anos.size(); ++p) {
        if (anos[p] == SEM_ANO) continue;
        std::array<int, 2 * JANELA_VIZINHOS> vizinhos{};
        std::size_t n = 0;
        const std::size_t de = p >= JANELA_VIZINHOS ? p - JANELA_VIZINHOS : 0;
        const std::size_t ate = std::min(anos.size() - 1, p + JANELA_VIZINHOS);
        for (std::size_t q = de; q <= ate; ++q)
            if (q != p && anos[q] != SEM_ANO) vizinhos[n++] = anos[q];
        if (n < MIN_VIZINHOS_COM_ANO) continue;
        const auto referencia = ano_de_referencia(std::span<const int>(vizinhos.data(), n), anos[p]);
        if (!referencia) continue;
        const int diferenca = std::abs(anos[p] - *referencia);
        if (diferenca <= LIMIAR_ANOS_DISCREPANCIA) continue;
        r.push_back({coluna, ordem.linha(p), anos[p], *referencia, diferenca});
    }
}

// The cells of the rows with a discrepancy, read again.
std::vector<DataDiscrepante> citar(FonteCsv& fonte, Coluna termo, Coluna arquivo,
                                   const std::vector<std::pair<std::string, Coluna>>& datas,
                                   const std::vector<Discrepancia>& discrepancias) {
    struct Celulas {
        std::string termo, arquivo;
        std::vector<std::string> datas;
    };
    std::map<std::size_t, Celulas> celulas;
    for (const Discrepancia& d : discrepancias)
        celulas.emplace(d.linha, Celulas{});
    std::vector<std::size_t> linhas;
    for (const auto& [linha, _] : celulas)
        linhas.push_back(linha);
    fonte.revisitar(linhas, [&](std::size_t i, const Linha& linha) {
        Celulas& c = celulas[i];
        c.termo = citada(linha.celula(termo));
        c.arquivo = citada(linha.celula(arquivo));
        for (const auto& [_, coluna] : datas)
            c.datas.push_back(citada(linha.celula(coluna)));
    });
    std::vector<DataDiscrepante> r;
    for (const Discrepancia& d : discrepancias) {
        const Celulas& c = celulas.at(d.linha);
        // The file may have changed since the pass; a row now missing reports empty cells.
        const std::string data = d.coluna < c.datas.size() ? c.datas[d.coluna] : std::string();
        r.push_back({c.termo, c.arquivo, datas[d.coluna].first, data, d.ano, d.referencia, d.diferenca});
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
    const std::string_view vista = arquivo ? std::string_view(*arquivo) : std::string_view();
    auto outras =
        cabecalho | std::views::filter([](const std::string& c) { return !c.empty() && c != COLUNA_ARQUIVO; });
    return regra_da_linha_de_erro(arquivo ? &vista : nullptr, outras,
                                  [&](const std::string& coluna) -> std::optional<std::string_view> {
                                      const std::string* v = celula(linha, coluna);
                                      if (!v) return std::nullopt;
                                      return *v;
                                  });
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

LeituraDoConteudo::LeituraDoConteudo(const FonteCsv& fonte, Coluna coluna_termo)
    : tipo_(_tipo_certidao(fonte.cabecalho())), termo_(coluna_termo), arquivo_(fonte.coluna(COLUNA_ARQUIVO)) {
    for (const std::string& c : fonte.cabecalho())
        if (!c.empty() && c != COLUNA_ARQUIVO) outras_.push_back(fonte.coluna(c));
    for (std::string& c : colunas_esperadas(fonte.cabecalho())) {
        const Coluna k = fonte.coluna(c);
        esperadas_.emplace_back(std::move(c), k);
    }
    for (const std::string& c : colunas_do_cabecalho(fonte.cabecalho()))
        if (chave_controle(c).starts_with("data")) datas_.emplace_back(c, fonte.coluna(c));
    anos_.resize(datas_.size());
}

void LeituraDoConteudo::ver(const Linha& linha) {
    const std::size_t i = linhas_++;
    for (std::size_t k = 0; k < datas_.size(); ++k) {
        const std::string_view* v = linha.celula(datas_[k].second);
        const auto ano = v ? ano_de(*v) : std::nullopt;
        anos_[k].push_back(ano ? static_cast<std::int16_t>(*ano) : SEM_ANO);
    }
    const std::string_view* arquivo = linha.celula(arquivo_);
    if (regra_da_linha_de_erro(arquivo, outras_, [&](Coluna coluna) -> std::optional<std::string_view> {
            const std::string_view* v = linha.celula(coluna);
            if (!v) return std::nullopt;
            return *v;
        })) {
        const auto n = termo_do_arquivo(*arquivo);
        erros_.push_back({n ? n->texto() : std::string(), celula_citada(*arquivo)});
        return;  // an extraction error, not a missing-field record
    }
    CampoAusente a;
    for (const auto& [nome, coluna] : esperadas_)
        if (const std::string_view* v = linha.celula(coluna); !v || celula_em_branco(*v)) a.campos.push_back(nome);
    if (a.campos.empty()) return;
    a.termo = citada(linha.celula(termo_));
    a.arquivo = citada(arquivo);
    ausentes_.emplace_back(i, std::move(a));
}

ConteudoCsv LeituraDoConteudo::concluir(FonteCsv& fonte, const NumerosDoCsv& numeros) {
    ConteudoCsv r;
    r.tipo = tipo_;
    const OrdemDeAuditoria ordem = numeros.ordem();
    std::stable_sort(ausentes_.begin(), ausentes_.end(),
                     [&](const auto& a, const auto& b) { return numeros.antes(a.first, b.first); });
    for (auto& [_, a] : ausentes_)
        r.campos_ausentes.push_back(std::move(a));
    ausentes_.clear();
    std::vector<Discrepancia> d;  // by column, then in audit order
    for (std::size_t k = 0; k < anos_.size(); ++k) {
        discrepancias(k, ordem.em_ordem(anos_[k]), ordem, d);
        anos_[k] = {};
    }
    if (!d.empty()) r.datas_discrepantes = citar(fonte, termo_, arquivo_, datas_, d);
    return r;
}

std::vector<ErroExtracao> _erros_de_extracao(FonteCsv& fonte) {
    LeituraDoConteudo conteudo(fonte, std::nullopt);
    fonte.percorrer([&](const Linha& linha) { conteudo.ver(linha); });
    return conteudo.tirar_erros();
}

ConteudoCsv _auditar_conteudo_csv(FonteCsv& fonte, std::string_view coluna_termo) {
    NumerosDoCsv numeros(fonte.coluna(coluna_termo));
    LeituraDoConteudo conteudo(fonte, fonte.coluna(coluna_termo));
    fonte.percorrer([&](const Linha& linha) {
        numeros.ver(linha);
        conteudo.ver(linha);
    });
    return conteudo.concluir(fonte, numeros);
}

}  // namespace certidoes::auditoria_termos
