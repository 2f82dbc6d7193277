#include "qualidade/qualidade.h"

#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/indice_certidoes.h"
#include "base/relogio.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "extraction/diario.h"
#include "extraction/valores_modelo.h"
#include "qualidade/distancia.h"
#include "revisao/arquivo_revisao.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <set>

namespace certidoes::qualidade {

namespace {

using json = nlohmann::ordered_json;
using Chaves = std::set<std::string, std::less<>>;

// One file of a checked record as it is now.
struct Arquivo {
    std::string nome;
    std::string conteudo;
    std::string sha256;
};

// A checked record compared with the machine's version.
struct Comparacao {
    std::string chave;
    bool sem_maquina = false;                 // the machine's row is not known
    bool aguardando = false;                  // the clerk's row is not known yet
    std::vector<std::optional<bool>> campos;  // per column: left as the machine wrote it; none when not compared
    std::optional<double> cer;
};

// The journals of a folder, read for the records compared.
struct Diarios {
    extraction::DiariosDaPasta lidos;
    bool nenhum = true;  // the folder has no journal at all (an older version's)
};

bool tem_diario(const fs::path& pasta) {
    try {
        for (const fs::path& p : base::listar_pasta(pasta)) {
            const std::string nome = p.filename().string();
            if (nome.starts_with(extraction::PREFIXO_DIARIO) && nome.ends_with(extraction::EXTENSAO_DIARIO))
                return true;
        }
    } catch (const std::exception&) {
    }
    return false;
}

Diarios ler_diarios(const fs::path& pasta, const Chaves& hashes) {
    return {extraction::DiariosDaPasta::ler_conteudos(pasta, hashes), !tem_diario(pasta)};
}

// The record's files as they are now, when every one of them is marked
// conferida with this content; nothing otherwise.
std::optional<std::vector<Arquivo>> arquivos_conferidos(const Populacao& p, const revisao::ArquivoRevisao& r,
                                                        const std::string& chave) {
    // Only names found in arquivos/ become paths.
    const auto it = p.arquivos.find(chave);
    if (it == p.arquivos.end()) return std::nullopt;
    std::vector<Arquivo> arquivos;
    for (const std::string& nome : it->second) {
        Arquivo a{nome, "", ""};
        try {
            a.conteudo = base::ler_bytes(p.pasta / base::T_PASTA_SAIDA / nome, extraction::MAX_BYTES_ARQUIVO_CERTIDAO,
                                         base::Links::recusar);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (r.estado(nome, a.conteudo) != revisao::Estado::conferida) return std::nullopt;
        a.sha256 = base::sha256_hex(a.conteudo);
        arquivos.push_back(std::move(a));
    }
    return arquivos;
}

// What the machine's version is read from.
struct Maquina {
    const base::IndiceCertidoes& indice;
    const Diarios& diarios;
    bool mesma_pasta = true;
};

// The hashes of what stage 1 wrote for each file; none when one is not known.
std::optional<std::vector<std::string>> hashes_da_maquina(const Maquina& m, const std::vector<Arquivo>& arquivos) {
    std::vector<std::string> r;
    for (const Arquivo& a : arquivos) {
        const base::EntradaIndice* e = m.indice.entrada(a.nome);
        if (!e) return std::nullopt;
        r.push_back(e->sha256);
    }
    return r;
}

std::vector<std::string> hashes_de(const std::vector<Arquivo>& arquivos) {
    std::vector<std::string> r;
    for (const Arquivo& a : arquivos)
        r.push_back(a.sha256);
    return r;
}

// A row and the columns in it that its run asked for.
struct Linha {
    base::LinhaCsv valores;
    Chaves colunas;
};

Linha linha_do_diario(const shell::PerfilCertidao& perfil, const extraction::EntradaDiario& e) {
    Linha l{*e.linha, {}};
    for (const std::string& c : e.pedido.campos)
        l.colunas.insert(perfil.coluna_de(c));
    return l;
}

class Comparador {
  public:
    Comparador(const shell::PerfilCertidao& perfil, const Populacao& p, const revisao::ArquivoRevisao& r,
               const Maquina& m, const Diarios& livro)
        : perfil_(perfil), p_(p), r_(r), m_(m), livro_(livro) {}

    Comparacao comparar(const std::string& chave, const std::vector<Arquivo>& arquivos,
                        std::vector<std::string>& avisos) const {
        Comparacao c;
        c.chave = chave;
        const auto hashes_maquina = hashes_da_maquina(m_, arquivos);
        c.cer = cer(arquivos, hashes_maquina);
        const std::vector<std::string> hashes_atuais = hashes_de(arquivos);
        const bool intacta = hashes_maquina == hashes_atuais;
        const std::optional<Linha> maquina =
            hashes_maquina ? linha_da_maquina(chave, *hashes_maquina, intacta) : std::nullopt;
        if (!maquina) {
            c.sem_maquina = true;
            return c;
        }
        std::optional<base::LinhaCsv> conferida;
        if (intacta && m_.mesma_pasta) {
            conferida = maquina->valores;
        } else if (const auto* e = livro_.lidos.extraida_de(hashes_atuais, p_.tipo, p_.campos)) {
            conferida = *e->linha;
        }
        if (!conferida) {
            c.aguardando = true;
            return c;
        }
        (*conferida)["Arquivo"] = chave;
        for (std::string& a : r_.aplicar_correcoes(*conferida, p_.tipo, p_.colunas))
            avisos.push_back(std::move(a));
        for (const std::string& coluna : p_.colunas) {
            if (!maquina->colunas.contains(coluna)) {
                c.campos.emplace_back();
                continue;
            }
            const auto valor = [&](const base::LinhaCsv& l) {
                const auto it = l.find(coluna);
                return it == l.end() ? std::string() : base::aparar(it->second);
            };
            c.campos.emplace_back(valor(maquina->valores) == valor(*conferida));
        }
        return c;
    }

  private:
    // The machine's row: the journal's row extracted from what stage 1 wrote; in a
    // folder without journals, the CSV's row of a record nobody edited.
    std::optional<Linha> linha_da_maquina(const std::string& chave, const std::vector<std::string>& hashes,
                                          bool intacta) const {
        if (const auto* e = m_.diarios.lidos.extraida_de(hashes, p_.tipo, p_.campos))
            return linha_do_diario(perfil_, *e);
        if (m_.diarios.nenhum && intacta && m_.mesma_pasta)
            return Linha{p_.linhas.find(chave)->second, Chaves(p_.colunas.begin(), p_.colunas.end())};
        return std::nullopt;
    }

    // The error rate of the record's text, when what stage 1 wrote is known: the
    // text the index keeps, or the file itself while it is unedited.
    std::optional<double> cer(const std::vector<Arquivo>& arquivos,
                              const std::optional<std::vector<std::string>>& hashes_maquina) const {
        if (!hashes_maquina) return std::nullopt;
        std::vector<std::string> maquina, conferido;
        for (std::size_t i = 0; i < arquivos.size(); ++i) {
            auto t = m_.indice.texto_etapa1(arquivos[i].nome);
            if (!t && m_.mesma_pasta && (*hashes_maquina)[i] == arquivos[i].sha256) t = arquivos[i].conteudo;
            if (!t) return std::nullopt;
            maquina.push_back(std::move(*t));
            conferido.push_back(arquivos[i].conteudo);
        }
        return taxa_erro_caracteres(texto_comparavel(maquina), texto_comparavel(conferido));
    }

    const shell::PerfilCertidao& perfil_;
    const Populacao& p_;
    const revisao::ArquivoRevisao& r_;
    const Maquina& m_;
    const Diarios& livro_;
};

Figuras somar(const std::vector<const Comparacao*>& comparacoes, const std::vector<std::string>& colunas) {
    Figuras f;
    f.conferidas = comparacoes.size();
    for (const std::string& c : colunas)
        f.por_campo.push_back({c, {}});
    double soma_cer = 0;
    for (const Comparacao* c : comparacoes) {
        if (c->cer) {
            ++f.cer_certidoes;
            soma_cer += *c->cer;
            if (f.cer_certidoes == 1 || *c->cer > f.cer_pior) {
                f.cer_pior = *c->cer;
                f.cer_pior_certidao = c->chave;
            }
        }
        f.sem_versao_da_maquina += c->sem_maquina;
        f.aguardando_reextracao += c->aguardando;
        bool comparada = false, intacta = true;
        for (std::size_t i = 0; i < c->campos.size(); ++i) {
            if (!c->campos[i]) continue;
            comparada = true;
            intacta = intacta && *c->campos[i];
            ++f.por_campo[i].valores.total;
            ++f.campos.total;
            f.por_campo[i].valores.acertos += *c->campos[i];
            f.campos.acertos += *c->campos[i];
        }
        if (comparada) {
            ++f.certidoes.total;
            f.certidoes.acertos += intacta;
        }
    }
    if (f.cer_certidoes > 0) f.cer_media = soma_cer / static_cast<double>(f.cer_certidoes);
    return f;
}

SituacaoAmostra situacao(const Populacao& p, const std::optional<revisao::Amostra>& a) {
    SituacaoAmostra s;
    if (!a) return s;
    s.existe = true;
    s.de_outro_tipo = a->tipo != p.tipo;
    s.csv = a->csv;
    s.sorteada_em = a->sorteada_em;
    s.semente = a->semente;
    s.sorteadas = a->sorteadas.size();
    s.quadro = a->quadro.size();
    if (s.de_outro_tipo) return s;
    const Chaves quadro(a->quadro.begin(), a->quadro.end());
    for (const std::string& k : a->sorteadas)
        s.ausentes += !p.contem(k);
    for (const std::string& k : p.chaves)
        s.novas += !quadro.contains(k);
    return s;
}

// Every warning once, in the order first given.
void acrescentar_sem_repetir(std::vector<std::string>& destino, std::vector<std::string> avisos) {
    for (std::string& a : avisos)
        if (std::find(destino.begin(), destino.end(), a) == destino.end()) destino.push_back(std::move(a));
}

// The warnings of corrections that apply to no value of the CSV.
std::vector<std::string> avisos_de_correcoes(const Populacao& p, const revisao::ArquivoRevisao& r) {
    std::vector<std::string> avisos = r.correcoes_sem_certidao(p.existentes);
    for (const std::string& chave : r.chaves_corrigidas()) {
        const auto it = p.linhas.find(chave);
        if (it == p.linhas.end()) continue;
        base::LinhaCsv copia = it->second;
        acrescentar_sem_repetir(avisos, r.aplicar_correcoes(copia, p.tipo, p.colunas));
    }
    return avisos;
}

// The machine's folder as seen from the book's: "." for the book's own.
std::string pasta_relativa(const fs::path& maquina, const fs::path& livro) {
    const fs::path r = maquina.lexically_relative(livro);
    return r.empty() ? maquina.string() : r.string();
}

json json_da_proporcao(const Proporcao& p) {
    json j = {{"acertos", p.acertos}, {"total", p.total}};
    if (const auto ic = p.ic95()) {
        j["fracao"] = p.valor();
        j["ic95"] = {ic->inferior, ic->superior};
    } else {
        j["fracao"] = nullptr;
        j["ic95"] = nullptr;
    }
    return j;
}

json json_das_figuras(const Figuras& f) {
    json por_campo = json::array();
    for (const FiguraDoCampo& c : f.por_campo)
        por_campo.push_back({{"coluna", c.coluna}, {"valores", json_da_proporcao(c.valores)}});
    json cer = {{"certidoes", f.cer_certidoes}};
    if (f.cer_certidoes > 0) {
        cer["media"] = f.cer_media;
        cer["pior"] = f.cer_pior;
        cer["pior_certidao"] = f.cer_pior_certidao;
    }
    return {{"conferidas", f.conferidas},
            {"sem_versao_da_maquina", f.sem_versao_da_maquina},
            {"aguardando_reextracao", f.aguardando_reextracao},
            {"campos", json_da_proporcao(f.campos)},
            {"por_campo", std::move(por_campo)},
            {"certidoes", json_da_proporcao(f.certidoes)},
            {"cer", std::move(cer)}};
}

json json_do_custo(const FigurasDaMaquina& m) {
    const Custo& c = m.custo;
    json j = {
        {"execucoes", c.execucoes},
        {"execucoes_sem_preco", c.sem_preco},
        {"tokens", {{"entrada", c.entrada}, {"saida", c.saida}, {"raciocinio", c.raciocinio}, {"total", c.total}}}};
    j["dolares"] = c.dolares ? json(*c.dolares) : json(nullptr);
    j["dolares_por_mil_campos_corretos"] = m.por_mil_campos_corretos ? json(*m.por_mil_campos_corretos) : json(nullptr);
    return j;
}

}  // namespace

std::string json_da_qualidade(const Qualidade& q) {
    json amostra = nullptr;
    if (q.amostra.existe) {
        const SituacaoAmostra& a = q.amostra;
        amostra = {{"csv", a.csv},
                   {"sorteada_em", a.sorteada_em},
                   {"semente", a.semente},
                   {"de_outro_tipo", a.de_outro_tipo},
                   {"quadro", a.quadro},
                   {"sorteadas", a.sorteadas},
                   {"conferidas", a.conferidas},
                   {"ausentes", a.ausentes},
                   {"novas", a.novas}};
    }
    const json j = {{"versao", 1},
                    {"tipo", q.tipo},
                    {"gerado_em", q.gerado_em},
                    {"csv", q.csv},
                    {"certidoes", q.certidoes},
                    {"colunas", q.colunas},
                    {"amostra", std::move(amostra)},
                    {"maquina",
                     {{"pasta", pasta_relativa(q.maquina.pasta, q.pasta)},
                      {"figuras_da_amostra", json_das_figuras(q.maquina.amostra)},
                      {"figuras_das_conferidas", json_das_figuras(q.maquina.todas)},
                      {"custo", json_do_custo(q.maquina)}}},
                    {"avisos", q.avisos}};
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void gravar_qualidade(const Qualidade& q) {
    base::gravar_atomico(q.pasta / ARQUIVO_QUALIDADE, json_da_qualidade(q));
}

Qualidade calcular_qualidade(const shell::PerfilCertidao& perfil, const fs::path& pasta,
                             const fs::path& pasta_maquina) {
    const fs::path origem = pasta_maquina.empty() ? pasta : pasta_maquina;
    const bool mesma_pasta = pasta_maquina.empty() || pasta_maquina == pasta;
    const base::IndiceCertidoes indice(pasta);
    const std::optional<base::IndiceCertidoes> outro_indice =
        mesma_pasta ? std::nullopt : std::optional<base::IndiceCertidoes>(origem);
    const base::IndiceCertidoes& indice_maquina = mesma_pasta ? indice : *outro_indice;
    const Populacao p = ler_populacao(perfil, pasta, indice);
    const revisao::ArquivoRevisao r(pasta);

    Qualidade q;
    q.tipo = perfil.PROGRAMA_CODIGO;
    q.pasta = pasta;
    q.csv = p.csv.filename().string();
    q.gerado_em = base::agora_local("%Y-%m-%d %H:%M:%S");
    q.certidoes = p.chaves.size();
    q.colunas = p.colunas;
    q.amostra = situacao(p, r.amostra());
    q.maquina.pasta = origem;
    q.maquina.custo = custo_das_execucoes(origem);
    if (p.csv.empty()) return q;
    q.avisos = avisos_de_correcoes(p, r);

    // The records checked: every file of theirs marked conferida, unchanged since.
    Chaves sorteadas;
    if (q.amostra.existe && !q.amostra.de_outro_tipo)
        sorteadas.insert(r.amostra()->sorteadas.begin(), r.amostra()->sorteadas.end());
    std::vector<std::pair<std::string, std::vector<Arquivo>>> conferidas;
    Chaves hashes_maquina, hashes_atuais;
    for (const std::string& chave : r.chaves_conferidas()) {
        if (!p.contem(chave)) continue;
        auto arquivos = arquivos_conferidos(p, r, chave);
        if (!arquivos) continue;
        for (const Arquivo& a : *arquivos) {
            hashes_atuais.insert(a.sha256);
            if (const base::EntradaIndice* e = indice_maquina.entrada(a.nome)) hashes_maquina.insert(e->sha256);
        }
        conferidas.emplace_back(chave, std::move(*arquivos));
    }

    Chaves filtro = hashes_atuais;
    if (mesma_pasta) filtro.insert(hashes_maquina.begin(), hashes_maquina.end());
    const Diarios do_livro = ler_diarios(pasta, filtro);
    const std::optional<Diarios> da_outra =
        mesma_pasta ? std::nullopt : std::optional(ler_diarios(origem, hashes_maquina));
    const Maquina maquina{indice_maquina, mesma_pasta ? do_livro : *da_outra, mesma_pasta};
    const Comparador comparador(perfil, p, r, maquina, do_livro);

    std::vector<Comparacao> comparacoes;
    comparacoes.reserve(conferidas.size());
    std::vector<std::string> avisos;
    for (const auto& [chave, arquivos] : conferidas)
        comparacoes.push_back(comparador.comparar(chave, arquivos, avisos));
    acrescentar_sem_repetir(q.avisos, std::move(avisos));

    std::vector<const Comparacao*> todas, da_amostra;
    for (const Comparacao& c : comparacoes) {
        todas.push_back(&c);
        if (sorteadas.contains(c.chave)) da_amostra.push_back(&c);
    }
    q.amostra.conferidas = da_amostra.size();
    q.maquina.amostra = somar(da_amostra, p.colunas);
    q.maquina.todas = somar(todas, p.colunas);

    const Proporcao& base = q.maquina.amostra.campos.total > 0 ? q.maquina.amostra.campos : q.maquina.todas.campos;
    const double corretos = base.valor() * static_cast<double>(q.certidoes * q.colunas.size());
    if (q.maquina.custo.dolares && base.total > 0 && corretos > 0)
        q.maquina.por_mil_campos_corretos = *q.maquina.custo.dolares / corretos * 1000;
    return q;
}

}  // namespace certidoes::qualidade
