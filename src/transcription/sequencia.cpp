#include "transcription/sequencia.h"

#include "base/arquivos.h"
#include "base/indice_certidoes.h"
#include "base/texto.h"
#include "transcription/marcadores.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <optional>
#include <set>

namespace certidoes::transcription {

namespace fs = std::filesystem;

namespace {

// Keeps out partial readings and also a leading minus sign, which `from_chars` would accept.
bool so_digitos(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The records whose number is all digits, by position p: their index in the
// list and their value.
struct Numeradas {
    std::vector<std::size_t> indice;
    std::vector<long long> valor;

    long long tamanho() const { return static_cast<long long>(valor.size()); }
    long long lido(long long p) const { return valor[static_cast<std::size_t>(p)]; }
    long long desvio(long long p) const { return lido(p) - p; }
};

Numeradas numeradas(const std::vector<CertidaoGravada>& resultado) {
    Numeradas n;
    for (std::size_t i = 0; i < resultado.size(); ++i) {
        const std::string& m = resultado[i].matricula;
        long long v = 0;
        if (!so_digitos(m) || std::from_chars(m.data(), m.data() + m.size(), v).ec != std::errc()) continue;
        n.indice.push_back(i);
        n.valor.push_back(v);
    }
    return n;
}

// The offset most neighbours of `p` share (among equally frequent ones, the
// nearest neighbour's); nothing when `p` shares a neighbour's offset or no two
// neighbours agree.
std::optional<long long> desvio_das_vizinhas(const Numeradas& n, long long p) {
    std::vector<long long> vizinhos;  // nearest first, left before right
    for (long long dist = 1; dist <= JANELA_SEQUENCIA; ++dist)
        for (long long q : {p - dist, p + dist})
            if (q >= 0 && q < n.tamanho()) vizinhos.push_back(q);
    std::map<long long, int> frequencia;
    bool cabe = false;
    for (long long q : vizinhos) {
        ++frequencia[n.desvio(q)];
        if (n.desvio(q) == n.desvio(p)) cabe = true;
    }
    if (cabe) return std::nullopt;
    int maior = 0;
    for (const auto& [d, c] : frequencia)
        maior = std::max(maior, c);
    if (maior < 2) return std::nullopt;
    long long escolhido = 0;
    for (long long q : vizinhos) {
        if (frequencia[n.desvio(q)] == maior) {
            escolhido = n.desvio(q);
            break;
        }
    }
    return escolhido;
}

struct Agendada {
    std::size_t indice;  // into resultado
    long long esperado;
};

// Decision pass, on the numbers as read: a record out of sequence is renamed
// when its reading could be the expected number misread and that number is
// free; any other gets a warning only.
std::vector<Agendada> agendar(const std::vector<CertidaoGravada>& resultado, const Numeradas& n,
                              const shell::LogExecucao& log) {
    const std::set<long long> usados(n.valor.begin(), n.valor.end());
    std::vector<Agendada> agendadas;
    for (long long p = 0; p < n.tamanho(); ++p) {
        const std::optional<long long> desvio = desvio_das_vizinhas(n, p);
        if (!desvio) continue;
        const long long esperado = *desvio + p;
        const std::size_t indice = n.indice[static_cast<std::size_t>(p)];
        // The value compared in decimal: a reading such as 0182 is 182.
        const std::string lido = std::to_string(n.lido(p));
        if (esperado > 0 && !usados.count(esperado) && _leitura_confundivel(lido, std::to_string(esperado))) {
            agendadas.push_back({indice, esperado});
        } else {
            const CertidaoGravada& c = resultado[indice];
            _t_log(log,
                   fmt::format("⚠️ TERMO FORA DA SEQUÊNCIA — {}: lido {}, vizinhas indicam {}. NÃO corrigido "
                               "automaticamente — confira a imagem ({}).",
                               c.arquivo_txt, lido, esperado, base::juntar(c.paginas, ", ")));
        }
    }
    return agendadas;
}

// A record's text with the number of its start marker (in its first three
// lines) set to `matricula`.
std::string com_matricula(const std::string& texto, const std::string& matricula) {
    std::vector<std::string> linhas = base::linhas_certidao(texto);
    for (std::size_t i = 0; i < linhas.size() && i < 3; ++i) {
        if (RX_MARCA_INICIO.casa_inteiro(base::aparar_view(linhas[i]))) {
            linhas[i] = base::marcador_matricula(matricula);
            break;
        }
    }
    return base::juntar(linhas, base::QUEBRA_LINHA);
}

// Correction pass: renames the scheduled records in the folder and in the
// book's index of record files.
class Renumeracao {
  public:
    Renumeracao(std::vector<CertidaoGravada>& resultado, const fs::path& pasta_txt, const shell::LogExecucao& log)
        : resultado_(resultado), pasta_txt_(pasta_txt), log_(log), indice_livro_(base::pasta_do_livro(pasta_txt)) {
        for (const auto& c : resultado)
            nomes_.insert(c.arquivo_txt);
    }

    // Renames one record to its expected number, unless the name is taken, its
    // file is gone or a person edited it. Fails when a file cannot be read or moved.
    void corrigir(const Agendada& a) {
        CertidaoGravada& c = resultado_[a.indice];
        const std::string esperado = std::to_string(a.esperado);
        const std::string novo = base::nome_certidao(base::tronco_certidao(esperado, ""));
        const fs::path antigo = pasta_txt_ / c.arquivo_txt;
        std::string lido;
        if (const char* motivo = motivo_para_manter(c, novo, lido)) {
            _t_log(log_,
                   fmt::format("⚠️ TERMO FORA DA SEQUÊNCIA — {}: lido {}, esperado {}; não renomeado ({}).",
                               c.arquivo_txt, c.matricula, esperado, motivo));
            return;
        }
        const std::string corrigido = com_matricula(lido, esperado);
        const bool editada = mover(antigo, novo, corrigido);
        if (editada) {
            indice_livro_.remover(c.arquivo_txt);
            indice_livro_.atualizar_paginas(novo, c.paginas);
        } else {
            indice_livro_.renomear(c.arquivo_txt, novo);
            indice_livro_.registrar(novo, c.paginas, corrigido);
        }
        nomes_.erase(c.arquivo_txt);
        nomes_.insert(novo);
        _t_log(log_,
               fmt::format(
                   "CORREÇÃO PELA SEQUÊNCIA — matrícula lida {} → {} ({} → {}; páginas {}). "
                   "Confira a imagem.{}",
                   c.matricula, esperado, c.arquivo_txt, novo, base::juntar(c.paginas, ", "),
                   editada ? fmt::format(" {}: {} (não foi regravado).", novo, base::MANTIDA_VERSAO_EDITADA) : ""));
        c.matricula_lida = c.matricula;
        c.matricula = esperado;
        c.arquivo_txt = novo;
    }

    // Saves the index when a renaming changed it. Never fails: a run-log line says so.
    void salvar_indice() {
        try {
            if (indice_livro_.alterado()) indice_livro_.salvar();
        } catch (const std::exception& e) {
            _t_log(log_, fmt::format("⚠️ Índice das certidões não gravado ({}): {}", base::ARQUIVO_INDICE,
                                     base::prefixo(e.what(), 150)));
        }
    }

  private:
    // Why the record keeps its name, or null; `lido` gets its text when it does not.
    const char* motivo_para_manter(const CertidaoGravada& c, const std::string& novo, std::string& lido) const {
        const fs::path antigo = pasta_txt_ / c.arquivo_txt;
        std::error_code ec;
        if (nomes_.count(novo)) return "nome já usado no lote";
        if (!fs::exists(antigo, ec)) return "arquivo não encontrado";
        lido = base::ler_texto_utf8(antigo);
        // A person's version is not renumbered behind their back.
        if (indice_livro_.editada(c.arquivo_txt, base::ler_bytes(antigo))) return "versão editada mantida";
        return nullptr;
    }

    // Corrected in place, then moved in one rename: a kill at any moment leaves
    // the record under one name or the other, never two files for one entry.
    // When an earlier run left exactly this corrected record, it stays as it
    // was (its date tells stage 2 the record did not change); when a person
    // edited that corrected record since, their version stays. Returns whether
    // it did.
    bool mover(const fs::path& antigo, const std::string& novo, const std::string& corrigido) const {
        std::error_code ec;
        const std::optional<std::string> no_destino =
            fs::exists(pasta_txt_ / novo, ec) ? std::optional(base::ler_bytes(pasta_txt_ / novo)) : std::nullopt;
        const bool editada = no_destino && *no_destino != corrigido && indice_livro_.editada(novo, *no_destino);
        if (editada || no_destino == corrigido) {
            fs::remove(antigo);
        } else {
            base::gravar_atomico(antigo, corrigido);
            fs::rename(antigo, pasta_txt_ / novo);
        }
        return editada;
    }

    std::vector<CertidaoGravada>& resultado_;
    const fs::path& pasta_txt_;
    const shell::LogExecucao& log_;
    base::IndiceCertidoes indice_livro_;
    std::set<std::string> nomes_;  // the batch's record file names
};

}  // namespace

// True for exactly one differing digit or one swapped neighbouring pair: 152 and 182 qualify, and
// so do 128 and 182. Equal numbers do not, nor do numbers of different length such as 99 and 100.
bool _leitura_confundivel(std::string_view lido, std::string_view esperado) {
    if (lido.size() != esperado.size() || lido == esperado) return false;
    std::vector<std::size_t> diferentes;
    for (std::size_t i = 0; i < lido.size(); ++i)
        if (lido[i] != esperado[i]) diferentes.push_back(i);
    if (diferentes.size() == 1) return true;
    if (diferentes.size() == 2) {
        const std::size_t i = diferentes[0], j = diferentes[1];
        return j == i + 1 && lido[i] == esperado[j] && lido[j] == esperado[i];
    }
    return false;
}

std::vector<CertidaoGravada>& corrigir_sequencia_matriculas(std::vector<CertidaoGravada>& resultado,
                                                            const fs::path& pasta_txt, const shell::LogExecucao& log) {
    const Numeradas n = numeradas(resultado);
    if (n.tamanho() < 3) return resultado;
    const std::vector<Agendada> agendadas = agendar(resultado, n, log);
    Renumeracao renumeracao(resultado, pasta_txt, log);
    try {
        for (const Agendada& a : agendadas)
            renumeracao.corrigir(a);
    } catch (const std::exception& e) {
        _t_log(log, fmt::format("⚠️ Correção pela sequência não executada: {}", base::prefixo(e.what(), 150)));
    }
    renumeracao.salvar_indice();
    return resultado;
}

}  // namespace certidoes::transcription
