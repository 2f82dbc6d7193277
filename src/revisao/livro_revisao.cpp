#include "revisao/livro_revisao.h"

#include "auditoria_termos/auditoria.h"
#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/padroes.h"
#include "base/texto.h"
#include "extraction/csv_arquivos_n.h"
#include "extraction/etapa2.h"
#include "extraction/grupos.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <tuple>

namespace certidoes::revisao {

namespace {

namespace audit = auditoria_termos;

// Only the header lines are needed, and a record file is a few kilobytes.
constexpr std::uintmax_t LIMITE_BYTES_CERTIDAO = 16ull << 20;

const base::Padrao RX_MARCADOR_CABECALHO(R"(\s*<<<\s*(MATR[IÍ]CULA|FOLHA|LIVRO)\s+([^<>]*?)\s*>>>\s*)",
                                         base::Padrao::ignorar_caixa);
const base::Padrao RX_PARTES(R"( \(\+[0-9]+ parte\(s\)\)\z)");

// The first file of a CSV's Arquivo cell: "x.txt (+1 parte(s))" gives x.txt.
std::string primeiro_arquivo(std::string_view celula) {
    std::string c = base::aparar(celula);
    if (const auto m = RX_PARTES.procurar(c)) c.resize(m->inicio());
    return c;
}

void ler_cabecalho(ItemRevisao& item) {
    item.termo.clear();
    item.folha.clear();
    item.livro.clear();
    try {
        const std::string conteudo = base::ler_texto_tolerante(item.caminho, LIMITE_BYTES_CERTIDAO);
        const std::vector<std::string> linhas = base::linhas_certidao(conteudo);
        for (std::size_t i = 0; i < linhas.size() && i < 3; ++i) {
            const auto m = RX_MARCADOR_CABECALHO.inteiro(linhas[i]);
            if (!m) continue;
            const std::string palavra = base::sem_acentos(base::maiusculas(m->grupo(1)));
            std::string& destino = palavra == "FOLHA" ? item.folha : palavra == "LIVRO" ? item.livro : item.termo;
            if (destino.empty()) destino = std::string(m->grupo(2));
        }
    } catch (const std::exception&) {
        // listed without header values; opening it says why
    }
}

// Record-number order: numbered records by number, then the others by name.
struct Ordem {
    bool sem_numero;
    std::string digitos;  // without leading zeros
    std::string nome;
    bool operator<(const Ordem& o) const {
        if (sem_numero != o.sem_numero) return !sem_numero;
        if (digitos.size() != o.digitos.size()) return digitos.size() < o.digitos.size();
        if (digitos != o.digitos) return digitos < o.digitos;
        return nome < o.nome;
    }
};

Ordem ordem_de(const ItemRevisao& i) {
    std::string numero = !i.termo.empty() ? i.termo : i.numero_ausente;
    const auto fim = numero.find_first_not_of("0123456789");
    if (fim != std::string::npos) numero.resize(fim);
    const auto primeiro = numero.find_first_not_of('0');
    numero = primeiro == std::string::npos ? "" : numero.substr(primeiro);
    return {numero.empty(), numero, i.arquivo.empty() ? i.chave : i.arquivo};
}

struct Tabela {
    std::vector<std::string> colunas;
    std::map<std::string, base::LinhaCsv, std::less<>> linhas;
};

Tabela ler_tabela(const fs::path& csv) {
    Tabela t;
    base::TabelaCsv lida = base::ler_csv(csv);
    t.colunas = std::move(lida.cabecalho);
    for (base::LinhaCsv& l : lida.linhas) {
        const auto a = l.find("Arquivo");
        if (a == l.end()) continue;
        std::string nome = primeiro_arquivo(a->second);
        if (!nome.empty()) t.linhas.insert_or_assign(std::move(nome), std::move(l));
    }
    return t;
}

std::vector<std::string> listar_txt_ou_nada(const fs::path& pasta) {
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return {};
    try {
        return extraction::listar_txt(pasta);
    } catch (const std::exception&) {
        return {};
    }
}

fs::file_time_type quando(const fs::path& p) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return ec ? fs::file_time_type{} : t;
}

}  // namespace

const ItemRevisao* LivroRevisao::item(std::string_view chave) const {
    for (const ItemRevisao& i : itens)
        if (i.chave == chave) return &i;
    return nullptr;
}

const base::LinhaCsv* LivroRevisao::linha_de(const ItemRevisao& i) const {
    if (i.arquivo.empty()) return nullptr;
    if (i.em_arquivos_n) {
        const auto it = linhas_n.find(i.arquivo);
        return it == linhas_n.end() ? nullptr : &it->second;
    }
    const auto g = grupo_de.find(i.arquivo);
    const auto it = linhas.find(g == grupo_de.end() ? i.arquivo : g->second);
    return it == linhas.end() ? nullptr : &it->second;
}

const std::vector<std::string>& LivroRevisao::colunas_de(const ItemRevisao& i) const {
    return i.em_arquivos_n ? colunas_n : colunas;
}

std::optional<fs::path> csv_mais_recente(const shell::PerfilCertidao& perfil, const fs::path& pasta) {
    const std::string prefixo = fmt::format("certidoes_{}_", perfil.PROGRAMA_CODIGO);
    std::optional<std::pair<fs::path, fs::file_time_type>> r;
    std::vector<fs::path> entradas;
    try {
        entradas = base::listar_pasta(pasta);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const fs::path& p : entradas) {
        const std::string nome = p.filename().string();
        std::error_code ec;
        if (!nome.starts_with(prefixo) || !nome.ends_with(".csv") || !fs::is_regular_file(p, ec)) continue;
        const auto t = fs::last_write_time(p, ec);
        if (!ec && (!r || t > r->second || (t == r->second && p > r->first))) r.emplace(p, t);
    }
    if (!r) return std::nullopt;
    return r->first;
}

LivroRevisao carregar_livro(const shell::PerfilCertidao& perfil, const fs::path& pasta) {
    LivroRevisao livro;
    livro.pasta = pasta;
    const fs::path txt = pasta / base::T_PASTA_SAIDA;
    const fs::path txt_n = pasta / base::T_PASTA_SAIDA_N;

    std::map<std::string, std::size_t, std::less<>> por_arquivo;  // arquivos/ names
    std::map<std::string, std::size_t, std::less<>> por_arquivo_n;
    const auto acrescentar = [&](const fs::path& dir, const std::string& nome, bool em_n) {
        ItemRevisao i;
        i.chave = nome;
        i.arquivo = nome;
        i.caminho = dir / nome;
        i.em_arquivos_n = em_n;
        ler_cabecalho(i);
        if (i.termo.empty() && !em_n) {
            if (const auto m = extraction::matricula_do_nome(fs::path(nome).stem().string())) i.termo = *m;
        }
        (em_n ? por_arquivo_n : por_arquivo)[nome] = livro.itens.size();
        livro.itens.push_back(std::move(i));
    };
    const std::vector<std::string> nomes = listar_txt_ou_nada(txt);
    for (const std::string& n : nomes)
        acrescentar(txt, n, false);
    for (const extraction::GrupoTxt& g : extraction::agrupar_txt_por_certidao(nomes))
        for (const std::string& f : g.arquivos)
            livro.grupo_de[f] = g.arquivos.front();
    for (const std::string& n : listar_txt_ou_nada(txt_n))
        acrescentar(txt_n, n, true);

    const auto constatar = [&](std::size_t i, TipoConstatacao tipo, std::string texto) {
        auto& c = livro.itens[i].constatacoes;
        if (std::none_of(c.begin(), c.end(), [&](const Constatacao& x) { return x.tipo == tipo; }))
            c.push_back({tipo, std::move(texto)});
    };
    // A finding on a CSV row belongs to its record's first file.
    const auto item_da_linha = [&](std::string_view celula) -> std::optional<std::size_t> {
        const auto it = por_arquivo.find(primeiro_arquivo(celula));
        if (it == por_arquivo.end()) return std::nullopt;
        return it->second;
    };

    const auto csv = csv_mais_recente(perfil, pasta);
    std::set<std::string, std::less<>> com_erro;
    if (!csv) {
        livro.aviso =
            "Ainda não há CSV da Etapa 2 nesta pasta: só as certidões de arquivos_N aparecem como "
            "pendências.";
    } else {
        livro.csv = *csv;
        livro.quando_csv = quando(*csv);
        try {
            Tabela t = ler_tabela(*csv);
            livro.colunas = std::move(t.colunas);
            livro.linhas = std::move(t.linhas);
        } catch (const std::exception& e) {
            livro.aviso = fmt::format("Não foi possível ler o CSV {}: {}", csv->filename().string(), e.what());
        }
        for (const auto& [nome, linha] : livro.linhas) {
            if (!audit::linha_de_erro(linha, livro.colunas)) continue;
            com_erro.insert(nome);
            if (const auto it = por_arquivo.find(nome); it != por_arquivo.end())
                constatar(it->second, TipoConstatacao::erro_extracao,
                          "A extração desta certidão falhou: a resposta do modelo não trouxe os campos. Confira "
                          "o texto e use Reextrair alteradas.");
        }
    }
    const fs::path csv_n = txt_n / extraction::CSV_ARQUIVOS_N;
    if (std::error_code ec; fs::is_regular_file(csv_n, ec)) {
        livro.quando_csv_n = quando(csv_n);
        try {
            Tabela t = ler_tabela(csv_n);
            livro.colunas_n = std::move(t.colunas);
            livro.linhas_n = std::move(t.linhas);
        } catch (const std::exception&) {
            // the rows of arquivos_N are shown empty
        }
    }

    std::vector<ItemRevisao> ausentes;
    if (csv && livro.aviso.empty()) {
        audit::ResultadoAuditoria r;
        try {
            r = audit::auditar_sequencia_termos(*csv, txt_n, perfil.COLUNA_TERMO);
        } catch (const std::exception& e) {
            r.erro = e.what();
        }
        if (!r.erro.empty()) livro.aviso = fmt::format("A auditoria do CSV não pôde ser feita: {}", r.erro);
        for (const audit::Separado& s : r.separados) {
            const auto it = por_arquivo_n.find(s.arquivo);
            if (it == por_arquivo_n.end()) continue;
            std::string texto = fmt::format("Separada em arquivos_N: {}.", s.motivo);
            if (!s.faltando.empty()) texto += fmt::format(" Faltando: {}.", s.faltando);
            constatar(it->second, TipoConstatacao::separada, std::move(texto));
        }
        // The numbered record files in number order, for the neighbours of a missing number.
        const auto menor = [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        };
        std::vector<std::pair<std::string, std::string>> numerados;  // digits, record file
        for (const ItemRevisao& i : livro.itens)
            if (!i.em_arquivos_n && !ordem_de(i).sem_numero) numerados.emplace_back(ordem_de(i).digitos, i.arquivo);
        std::stable_sort(numerados.begin(), numerados.end(),
                         [&](const auto& a, const auto& b) { return menor(a.first, b.first); });
        const auto primeiro_nao_menor = [&](const std::string& n) {
            return std::lower_bound(numerados.begin(), numerados.end(), n,
                                    [&](const auto& e, const std::string& x) { return menor(e.first, x); });
        };
        const auto vizinhos = [&](const std::string& primeiro, const std::string& ultimo) {
            std::pair<std::string, std::string> v;
            if (const auto a = primeiro_nao_menor(primeiro); a != numerados.begin()) v.first = std::prev(a)->second;
            auto b = primeiro_nao_menor(ultimo);
            while (b != numerados.end() && b->first == ultimo)
                ++b;
            if (b != numerados.end()) v.second = b->second;
            return v;
        };
        for (const audit::Lacuna& lacuna : r.faltando_real) {
            std::vector<std::string> numeros = audit::numeros_da_lacuna(lacuna);
            const bool faixa = numeros.empty();
            if (faixa) numeros.push_back(fmt::format("{} a {}", lacuna.primeiro, lacuna.ultimo));
            for (const std::string& n : numeros) {
                // A record file with that number whose row lost it (an error row) stands for it.
                const auto com_arquivo = faixa ? numerados.end() : primeiro_nao_menor(n);
                if (com_arquivo != numerados.end() && com_arquivo->first == n) {
                    const std::size_t i = por_arquivo.at(com_arquivo->second);
                    livro.itens[i].numero_ausente = n;
                    constatar(i, TipoConstatacao::termo_ausente,
                              fmt::format("O termo {} não está no CSV (a linha desta certidão ficou sem ele).", n));
                    continue;
                }
                ItemRevisao a;
                a.chave = chave_de_termo(n);
                a.numero_ausente = n;
                std::tie(a.anterior, a.seguinte) =
                    vizinhos(faixa ? lacuna.primeiro.texto() : n, faixa ? lacuna.ultimo.texto() : n);
                a.constatacoes.push_back(
                    {TipoConstatacao::termo_ausente,
                     faixa ? fmt::format("Termos {} ausentes: nenhuma certidão tem estes números.", n)
                           : fmt::format("Termo {} ausente: nenhuma certidão tem este número. Veja as páginas "
                                         "onde terminam e começam as vizinhas.",
                                         n)});
                ausentes.push_back(std::move(a));
            }
        }
        for (const audit::CampoAusente& c : r.campos_ausentes) {
            const auto i = item_da_linha(c.arquivo);
            if (!i || com_erro.count(primeiro_arquivo(c.arquivo))) continue;
            constatar(*i, TipoConstatacao::campo_ausente,
                      fmt::format("Campo vazio no CSV: {}.", base::juntar(c.campos, ", ")));
        }
        for (const audit::DataDiscrepante& d : r.datas_discrepantes) {
            const auto i = item_da_linha(d.arquivo);
            if (!i) continue;
            livro.itens[*i].constatacoes.push_back(
                {TipoConstatacao::data_discrepante,
                 fmt::format("Data distante das vizinhas: {} = {} (as certidões próximas são de {}).", d.coluna, d.data,
                             d.ano_vizinhos)});
        }
    }
    for (ItemRevisao& i : livro.itens)
        if (i.em_arquivos_n && i.constatacoes.empty())
            i.constatacoes.push_back({TipoConstatacao::separada, "Está em arquivos_N, fora do CSV principal."});
    for (ItemRevisao& a : ausentes)
        livro.itens.push_back(std::move(a));

    std::stable_sort(livro.itens.begin(), livro.itens.end(),
                     [](const ItemRevisao& a, const ItemRevisao& b) { return ordem_de(a) < ordem_de(b); });
    for (std::size_t i = 0; i < livro.itens.size(); ++i)
        if (livro.itens[i].pendente()) livro.pendencias.push_back(i);
    return livro;
}

void reler_cabecalho(ItemRevisao& item) {
    if (item.caminho.empty()) return;
    ler_cabecalho(item);
    if (item.termo.empty() && !item.em_arquivos_n)
        if (const auto m = extraction::matricula_do_nome(item.caminho.stem().string())) item.termo = *m;
}

void marcar_conferida(ArquivoRevisao& revisao, const ItemRevisao& item) {
    std::optional<std::string> conteudo;
    if (!item.caminho.empty()) {
        try {
            conteudo = base::ler_bytes(item.caminho, LIMITE_BYTES_CERTIDAO);
        } catch (const std::exception&) {
            // marked without its content: a later change is not noticed
        }
    }
    revisao.marcar(item.chave, Estado::conferida, conteudo);
}

Estado estado_do_item(const ItemRevisao& item, const LivroRevisao& livro, const ArquivoRevisao& revisao) {
    if (revisao.tem(item.chave)) {
        std::optional<std::string> conteudo;
        if (!item.caminho.empty()) {
            try {
                conteudo = base::ler_bytes(item.caminho, LIMITE_BYTES_CERTIDAO);
            } catch (const std::exception&) {
                // gone or unreadable: its mark counts as it is
            }
        }
        const Estado e = revisao.estado(item.chave, conteudo);
        if (e != Estado::pendente) return e;
    }
    if (!item.caminho.empty()) {
        const auto csv = item.em_arquivos_n ? livro.quando_csv_n : livro.quando_csv;
        if (csv != fs::file_time_type{} && quando(item.caminho) > csv) return Estado::alterada;
    }
    return Estado::pendente;
}

}  // namespace certidoes::revisao
