#include "busca/busca.h"

#include "base/texto.h"
#include "busca/acervo.h"
#include "busca/indice.h"
#include "busca/sqlite.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <tuple>

namespace certidoes::busca {

namespace {

// Records ranked per quality at most: beyond them the list says to refine.
constexpr std::size_t MINIMO_POR_QUALIDADE = 1000;

constexpr std::string_view COLUNAS =
    "l.tipo, l.pasta, l.disponivel, c.arquivo, c.em_n, c.numero_livro, c.folha, "
    "c.termo, c.termo_num, c.nomes, c.datas, c.paginas, c.palavras";

std::vector<ColunaValor> emparelhar(const std::vector<std::string>& colunas, const std::string& valores) {
    const std::vector<std::string> v = separar_valores(valores);
    std::vector<ColunaValor> r;
    for (std::size_t i = 0; i < colunas.size(); ++i)
        r.emplace_back(colunas[i], i < v.size() ? v[i] : std::string());
    return r;
}

struct Candidato {
    Resultado resultado;
    int soma = 0;
    std::int64_t termo_num = LLONG_MAX;
};

// A row of COLUNAS as a candidate; none for a type this program does not know.
std::optional<Candidato> candidato_da_linha(const Comando& c) {
    const std::string tipo = c.texto(0);
    if (!shell::e_codigo_conhecido(tipo)) return std::nullopt;
    const shell::PerfilCertidao& perfil = shell::perfil_por_codigo(tipo);
    Candidato k;
    CertidaoDoAcervo& r = k.resultado.certidao;
    r.tipo = tipo;
    r.pasta = c.texto(1);
    k.resultado.disponivel = c.numero(2) != 0;
    r.arquivo = c.texto(3);
    r.em_arquivos_n = c.numero(4) != 0;
    r.livro = c.texto(5);
    r.folha = c.texto(6);
    r.termo = c.texto(7);
    if (!c.nulo(8)) k.termo_num = c.numero(8);
    r.nomes = emparelhar(colunas_de_nome(perfil), c.texto(9));
    r.datas = emparelhar(colunas_de_data(perfil), c.texto(10));
    const std::string paginas = c.texto(11);
    if (!paginas.empty()) r.paginas = separar_valores(paginas);
    return k;
}

// How the typed words match a record's name columns: every word must match.
bool pontuar(const std::vector<PalavraNome>& digitadas, const std::string& palavras, Candidato& k) {
    const std::vector<std::vector<PalavraNome>> colunas = ler_texto_indexado(palavras);
    std::vector<std::size_t> por_coluna(colunas.size(), 0);
    Qualidade pior = Qualidade::exato;
    k.soma = 0;
    for (const PalavraNome& d : digitadas) {
        std::optional<Qualidade> melhor;
        for (std::size_t c = 0; c < colunas.size(); ++c) {
            bool nesta = false;
            for (const PalavraNome& e : colunas[c]) {
                const auto q = comparar(d, e);
                if (!q) continue;
                nesta = true;
                if (!melhor || *q < *melhor) melhor = q;
            }
            if (nesta) ++por_coluna[c];
        }
        if (!melhor) return false;
        pior = std::max(pior, *melhor);
        k.soma += static_cast<int>(*melhor);
    }
    k.resultado.qualidade = pior;
    k.resultado.palavras_no_mesmo_nome =
        por_coluna.empty() ? 0 : *std::max_element(por_coluna.begin(), por_coluna.end());
    return true;
}

bool antes(const Candidato& a, const Candidato& b) {
    const auto chave = [](const Candidato& k) {
        return std::make_tuple(
            k.resultado.qualidade.value_or(Qualidade::exato), -static_cast<long>(k.resultado.palavras_no_mesmo_nome),
            k.soma, std::cref(k.resultado.certidao.pasta), k.termo_num, std::cref(k.resultado.certidao.arquivo));
    };
    return chave(a) < chave(b);
}

// The filters as SQL conditions on c (certidoes) and l (livros), and their
// values, bound from parameter `primeiro` on.
struct Condicoes {
    struct Valor {
        std::string texto;
        std::optional<std::int64_t> numero;  // a number instead of the text
    };
    std::string sql;
    std::vector<Valor> valores;
    int primeiro = 1;
    void ligar(Comando& c) const {
        int i = primeiro;
        for (const Valor& v : valores)
            v.numero ? c.ligar(i++, *v.numero) : c.ligar(i++, v.texto);
    }
};

Condicoes condicoes(const Filtros& f, int primeiro) {
    Condicoes r;
    r.primeiro = primeiro;
    const auto parametro = [&](Condicoes::Valor v) {
        r.valores.push_back(std::move(v));
        return fmt::format("?{}", r.primeiro + static_cast<int>(r.valores.size()) - 1);
    };
    if (!f.tipo.empty()) r.sql += " AND l.tipo = " + parametro({f.tipo, {}});
    if (f.ano_de) {
        const std::string de = parametro({"", *f.ano_de});
        const std::string ate = parametro({"", f.ano_ate.value_or(*f.ano_de)});
        r.sql += fmt::format(" AND (c.ano1 BETWEEN {0} AND {1} OR c.ano2 BETWEEN {0} AND {1})", de, ate);
    }
    if (!f.livro.empty()) r.sql += " AND c.livro_chave = " + parametro({chave_de_numero(f.livro), {}});
    if (!f.termo.empty()) r.sql += " AND c.termo_chave = " + parametro({chave_de_numero(f.termo), {}});
    return r;
}

}  // namespace

std::optional<std::pair<int, int>> ler_anos(std::string_view texto) {
    const std::string t = base::aparar(texto);
    const auto traco = t.find('-');
    const auto ano = [](std::string_view s) { return base::ler_numero<int>(base::aparar(s)); };
    if (traco == std::string::npos) {
        const auto a = ano(t);
        if (!a) return std::nullopt;
        return std::make_pair(*a, *a);
    }
    const auto de = ano(std::string_view(t).substr(0, traco));
    const auto ate = ano(std::string_view(t).substr(traco + 1));
    if (!de || !ate || *de > *ate) return std::nullopt;
    return std::make_pair(*de, *ate);
}

BuscaAcervo::BuscaAcervo(const fs::path& indice) {
    const fs::path caminho = indice.empty() ? caminho_indice_padrao() : indice;
    const EstadoIndice estado = verificar_indice(caminho);
    if (estado != EstadoIndice::pronto) throw ErroIndiceIndisponivel(estado, aviso_de_refazer(estado));
    banco_ = std::make_unique<Banco>(caminho, Banco::Modo::leitura, ESPERA_BANCO_MS);
}

BuscaAcervo::~BuscaAcervo() = default;

RespostaBusca BuscaAcervo::buscar(std::string_view texto, const Filtros& filtros, std::size_t limite) {
    RespostaBusca resposta;
    const std::vector<PalavraNome> digitadas = palavras_de(texto);
    if (limite == 0 || (digitadas.empty() && filtros.vazio())) return resposta;
    std::vector<Candidato> lista;
    try {
        if (digitadas.empty()) {
            const Condicoes cond = condicoes(filtros, 1);
            Comando c(*banco_, fmt::format("SELECT {} FROM certidoes c JOIN livros l ON l.id = c.livro WHERE 1{} "
                                           "ORDER BY l.pasta, c.termo_num IS NULL, c.termo_num, c.arquivo LIMIT {}",
                                           COLUNAS, cond.sql, limite + 1));
            cond.ligar(c);
            while (c.passo())
                if (auto k = candidato_da_linha(c)) lista.push_back(std::move(*k));
        } else {
            const std::size_t teto = std::max(MINIMO_POR_QUALIDADE, 4 * (limite + 1));
            const Condicoes cond = condicoes(filtros, 2);
            Comando c(*banco_, fmt::format("SELECT {} FROM palavras_fts JOIN certidoes c ON c.id = palavras_fts.rowid "
                                           "JOIN livros l ON l.id = c.livro WHERE palavras_fts MATCH ?1{} LIMIT {}",
                                           COLUNAS, cond.sql, teto));
            std::string anterior;
            // One quality at a time, best first, each without the records of the better ones.
            for (const Qualidade q :
                 {Qualidade::exato, Qualidade::sem_acento, Qualidade::fonetico, Qualidade::prefixo}) {
                const std::string consulta = consulta_fts(digitadas, q);
                c.reiniciar();
                c.ligar(1, anterior.empty() ? consulta : fmt::format("({}) NOT ({})", consulta, anterior));
                cond.ligar(c);
                anterior = consulta;
                std::size_t nesta = 0;
                while (c.passo()) {
                    ++nesta;
                    auto k = candidato_da_linha(c);
                    if (k && pontuar(digitadas, c.texto(12), *k)) lista.push_back(std::move(*k));
                }
                if (nesta >= teto) resposta.ha_mais = true;
                if (resposta.ha_mais || lista.size() > limite) break;
            }
        }
    } catch (const ErroSqlite& e) {
        if (e.danificado())
            throw ErroIndiceIndisponivel(EstadoIndice::danificado, aviso_de_refazer(EstadoIndice::danificado));
        throw std::runtime_error(fmt::format("Não foi possível consultar o índice do acervo: {}", e.what()));
    }
    std::stable_sort(lista.begin(), lista.end(), antes);
    if (lista.size() > limite) {
        resposta.ha_mais = true;
        lista.resize(limite);
    }
    for (Candidato& k : lista)
        resposta.resultados.push_back(std::move(k.resultado));
    return resposta;
}

}  // namespace certidoes::busca
