/*
 * Finds record numbers that break the run of their neighbours and corrects those that look like a
 * simple misreading. A first pass decides on the numbers as read, so one correction cannot
 * influence the next decision. A second pass then rewrites the start marker, moves the file,
 * updates the index and finally changes the list entry. It needs the record files already on disk,
 * and what it cannot correct it reports in the log.
 */
#include "transcription/sequencia.h"

#include "base/arquivos.h"
#include "base/indice_certidoes.h"
#include "base/texto.h"
#include "transcription/marcadores.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <set>

namespace certidoes::transcription {

namespace {

// Keeps out partial readings and also a leading minus sign, which `from_chars` would accept.
bool so_digitos(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

struct Agendada {
    std::size_t indice;  // into resultado
    long long esperado;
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
                                                            const std::filesystem::path& pasta_txt,
                                                            const shell::LogExecucao& log) {
    // Numbered records: position p -> index in the list, value, offset.
    std::vector<std::size_t> indice;
    std::vector<long long> valor;
    for (std::size_t i = 0; i < resultado.size(); ++i) {
        const std::string& m = resultado[i].matricula;
        long long v = 0;
        // Records without a usable number, or with one too large for the type, are skipped and
        // take no position, so the offsets after them shift.
        if (!so_digitos(m) || std::from_chars(m.data(), m.data() + m.size(), v).ec != std::errc()) continue;
        indice.push_back(i);
        valor.push_back(v);
    }
    const long long n = static_cast<long long>(valor.size());
    if (n < 3) return resultado;
    // Constant along an unbroken run. The numbers 180, 181, 152, 183 at positions 0 to 3 have
    // offsets 180, 180, 150, 180, which singles out the third and gives 180 + 2 = 182 as its
    // expected value.
    const auto desvio = [&](long long p) { return valor[static_cast<std::size_t>(p)] - p; };
    const std::set<long long> usados(valor.begin(), valor.end());

    // Decision pass: on the numbers as read.
    std::vector<Agendada> agendadas;
    for (long long p = 0; p < n; ++p) {
        std::vector<long long> vizinhos;  // nearest first, left before right
        for (long long dist = 1; dist <= JANELA_SEQUENCIA; ++dist)
            for (long long q : {p - dist, p + dist})
                if (q >= 0 && q < n) vizinhos.push_back(q);
        std::map<long long, int> frequencia;
        bool cabe = false;
        for (long long q : vizinhos) {
            ++frequencia[desvio(q)];
            // One neighbour within three positions sharing the offset is enough to leave the
            // number alone.
            if (desvio(q) == desvio(p)) cabe = true;
        }
        if (cabe) continue;
        int maior = 0;
        for (const auto& [d, c] : frequencia)
            maior = std::max(maior, c);
        // At least two neighbours must agree on an offset before it counts as evidence.
        if (maior < 2) continue;
        // Equally frequent offsets: the one of the nearest neighbour wins.
        long long escolhido = 0;
        for (long long q : vizinhos) {
            if (frequencia[desvio(q)] == maior) {
                escolhido = desvio(q);
                break;
            }
        }
        const long long esperado = escolhido + p;
        const CertidaoGravada& c = resultado[indice[static_cast<std::size_t>(p)]];
        // The value compared in decimal: a reading such as 0182 is 182.
        const std::string lido = std::to_string(valor[static_cast<std::size_t>(p)]);
        // A number already read on another record is not assigned again, since that would give two
        // entries the same number.
        if (esperado > 0 && !usados.count(esperado) && _leitura_confundivel(lido, std::to_string(esperado))) {
            agendadas.push_back({indice[static_cast<std::size_t>(p)], esperado});
        } else {
            _t_log(log,
                   fmt::format("⚠️ TERMO FORA DA SEQUÊNCIA — {}: lido {}, vizinhas indicam {}. NÃO corrigido "
                               "automaticamente — confira a imagem ({}).",
                               c.arquivo_txt, lido, esperado, base::juntar(c.paginas, ", ")));
        }
    }

    // Correction pass.
    std::set<std::string> nomes;
    for (const auto& c : resultado)
        nomes.insert(c.arquivo_txt);
    base::IndiceCertidoes indice_livro(base::pasta_do_livro(pasta_txt));
    try {
        for (const Agendada& a : agendadas) {
            CertidaoGravada& c = resultado[a.indice];
            const std::string esperado = std::to_string(a.esperado);
            const std::string novo = base::nome_certidao(base::tronco_certidao(esperado, ""));
            const auto antigo = pasta_txt / c.arquivo_txt;
            std::error_code ec;
            // The corrected record takes the plain name or none: a name held by another entry of
            // the batch is not evaded with a suffix.
            const char* motivo = nomes.count(novo)                      ? "nome já usado no lote"
                                 : !std::filesystem::exists(antigo, ec) ? "arquivo não encontrado"
                                                                        : nullptr;
            std::string lido;
            if (!motivo) {
                lido = base::ler_texto_utf8(antigo);
                // A person's version is not renumbered behind their back.
                if (indice_livro.editada(c.arquivo_txt, base::ler_bytes(antigo))) motivo = "versão editada mantida";
            }
            if (motivo) {
                _t_log(log,
                       fmt::format("⚠️ TERMO FORA DA SEQUÊNCIA — {}: lido {}, esperado {}; não renomeado ({}).",
                                   c.arquivo_txt, c.matricula, esperado, motivo));
                continue;
            }
            std::vector<std::string> linhas = base::linhas_certidao(lido);
            // The first start marker among the first three lines is replaced. The body keeps the
            // number as transcribed, and a file without such a marker is still renamed.
            for (std::size_t i = 0; i < linhas.size() && i < 3; ++i) {
                if (RX_MARCA_INICIO.casa_inteiro(base::aparar_view(linhas[i]))) {
                    linhas[i] = base::marcador_matricula(esperado);
                    break;
                }
            }
            // Corrected in place, then moved in one rename: a kill at any moment leaves
            // the record under one name or the other, never two files for one entry.
            // When an earlier run left exactly this corrected record, it stays as it
            // was (its date tells stage 2 the record did not change); when a person
            // edited that corrected record since, their version stays.
            const std::string corrigido = base::juntar(linhas, base::QUEBRA_LINHA);
            const std::optional<std::string> no_destino = std::filesystem::exists(pasta_txt / novo, ec)
                                                              ? std::optional(base::ler_bytes(pasta_txt / novo))
                                                              : std::nullopt;
            // A file under the new name that is neither edited nor identical to the corrected text
            // is replaced by the rename below.
            const bool editada = no_destino && *no_destino != corrigido && indice_livro.editada(novo, *no_destino);
            if (editada || no_destino == corrigido) {
                std::filesystem::remove(antigo);
            } else {
                base::gravar_atomico(antigo, corrigido);
                std::filesystem::rename(antigo, pasta_txt / novo);
            }
            // `corrigido` is not registered for an edited file, because that file holds different
            // text.
            if (editada) {
                indice_livro.remover(c.arquivo_txt);
                indice_livro.atualizar_paginas(novo, c.paginas);
            } else {
                indice_livro.renomear(c.arquivo_txt, novo);
                indice_livro.registrar(novo, c.paginas, corrigido);
            }
            nomes.erase(c.arquivo_txt);
            nomes.insert(novo);
            _t_log(log,
                   fmt::format(
                       "CORREÇÃO PELA SEQUÊNCIA — matrícula lida {} → {} ({} → {}; páginas {}). "
                       "Confira a imagem.{}",
                       c.matricula, esperado, c.arquivo_txt, novo, base::juntar(c.paginas, ", "),
                       editada ? fmt::format(" {}: {} (não foi regravado).", novo, base::MANTIDA_VERSAO_EDITADA) : ""));
            // The entry changes after the file steps, so a failure in them leaves its old number
            // and name. The reading must be saved before `matricula` is overwritten.
            c.matricula_lida = c.matricula;
            c.matricula = esperado;
            c.arquivo_txt = novo;
        }
    } catch (const std::exception& e) {
        _t_log(log, fmt::format("⚠️ Correção pela sequência não executada: {}", base::prefixo(e.what(), 150)));
    }
    // Outside the first `try`, so that corrections finished before an error still reach the saved
    // index.
    try {
        if (indice_livro.alterado()) indice_livro.salvar();
    } catch (const std::exception& e) {
        _t_log(log, fmt::format("⚠️ Índice das certidões não gravado ({}): {}", base::ARQUIVO_INDICE,
                                base::prefixo(e.what(), 150)));
    }
    return resultado;
}

}  // namespace certidoes::transcription
