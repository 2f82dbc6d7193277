#include "transcription/segmentacao.h"

#include "base/arquivos.h"
#include "base/indice_certidoes.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "transcription/folhas.h"
#include "transcription/marcadores.h"

#include <fmt/format.h>

#include <algorithm>

namespace certidoes::transcription {

namespace {

using base::aparar;
using base::citar;
using base::comprimento;
using base::prefixo;

std::optional<long long> inteiro(std::string_view s) {
    return base::ler_numero<long long>(s);
}

std::string ou_interrogacao(const std::string& s) {
    return s.empty() ? "?" : s;
}

// A transcribed line kept for the stream, with its origin.
struct LinhaMantida {
    std::string texto;  // as transcribed, untrimmed
    const std::string* arq;
    std::size_t n_ln;
};

struct Posicao {
    std::string arq = "?";
    std::size_t n_ln = 0;
};

// The kept lines of every page, in reading order; logs the pages that are
// empty or had markers glued into their lines.
std::vector<LinhaMantida> coletar_linhas(const std::vector<std::string>& arquivos,
                                         const std::map<std::string, std::string>& transcricoes,
                                         const shell::LogExecucao& log) {
    std::vector<LinhaMantida> r;
    for (const std::string& arq : arquivos) {
        const auto it = transcricoes.find(arq);
        const std::string bruto = it == transcricoes.end() ? std::string() : it->second;
        // Only for a marker taken out of a line: a final line break that the
        // normalisation drops is no embedded marker.
        bool isolou = false;
        const std::string texto = normalizar_marcadores(bruto, &isolou);
        if (isolou)
            _t_log(log,
                   fmt::format(
                       "SEGMENTAÇÃO — {}: marcador(es) embutido(s) no meio da linha isolado(s) em linha própria", arq));
        bool tem_texto = false;
        std::size_t n = 0;
        for (std::string& linha : base::dividir_linhas(texto)) {
            ++n;
            const std::string_view t = base::aparar_view(linha);
            if (t.empty() || RX_PAGINA_VAZIA.casa_inteiro(t)) continue;
            if (!RX_MARCA_FOLHA.casa_inteiro(t) && !RX_MARCA_LIVRO.casa_inteiro(t)) tem_texto = true;
            r.push_back({std::move(linha), &arq, n});
        }
        if (!tem_texto)
            _t_log(log, fmt::format("SEGMENTAÇÃO — {}: página vazia/ilegível (sem texto; a folha dela, se houver, "
                                    "apenas avança a contagem)",
                                    arq));
    }
    return r;
}

class Segmentador {
  public:
    Segmentador(const fs::path& pasta_txt, const shell::LogExecucao& log)
        : pasta_txt_(pasta_txt), log_(log), indice_(base::pasta_do_livro(pasta_txt)) {}

    std::vector<CertidaoGravada> executar(const std::vector<std::string>& arquivos,
                                          const std::map<std::string, std::string>& transcricoes,
                                          const TestaParada& parar) {
        const std::vector<LinhaMantida> linhas = coletar_linhas(arquivos, transcricoes, log_);
        avisar_ignorados();
        refazer_indice_grande_demais(arquivos.size());
        std::optional<Posicao> ultima;
        try {
            for (std::size_t k = 0; k < linhas.size(); ++k) {
                if (parar && parar()) break;
                const LinhaMantida& linha = linhas[k];
                const Posicao anterior = posicao(k > 0 ? linhas[k - 1] : linha);
                const auto [tipo, numero] = _tipo_de_linha(linha.texto);
                if (!linha_de_pagina(linha, tipo, numero, anterior) && !em_outro_)
                    linha_de_certidao(linha, tipo, numero, anterior);
                ultima = posicao(linha);
            }
            fim_do_fluxo(ultima.value_or(Posicao{}));
        } catch (...) {
            salvar_indice();  // the files written before the failure stay, and so do their entries
            throw;
        }
        salvar_indice();
        return std::move(resultado_);
    }

  private:
    static Posicao posicao(const LinhaMantida& l) { return {*l.arq, l.n_ln}; }

    void salvar_indice() {
        if (!indice_.alterado()) return;
        try {
            indice_.salvar();
        } catch (const std::exception& e) {
            log(fmt::format("⚠️ Índice das certidões não gravado ({}): {}", base::ARQUIVO_INDICE,
                            prefixo(e.what(), 150)));
        }
    }

    // Members of the index that name no record file of this book: left out, and said.
    void avisar_ignorados() const {
        const base::IgnoradosDoIndice& ignorados = indice_.ignorados();
        if (ignorados.total == 0) return;
        std::vector<std::string> citados;
        for (const std::string& nome : ignorados.primeiros)
            citados.push_back(citar(prefixo(nome, 80)));
        log(fmt::format(
            "⚠️ ÍNDICE DAS CERTIDÕES — {} entrada(s) de {}/{} ignorada(s): não são nomes de arquivo de "
            "certidão deste livro ({}{})",
            ignorados.total, base::PASTA_INDICE, base::ARQUIVO_INDICE, base::juntar(citados, ", "),
            ignorados.total > citados.size() ? ", ..." : ""));
    }

    // An index far larger than the batch is not this book's: only the entries of
    // record files in the book stay (a person's edit stays theirs), and the run
    // adds what it writes.
    void refazer_indice_grande_demais(std::size_t paginas) {
        const std::size_t limite = base::limite_do_indice(paginas);
        const std::size_t antes = indice_.tamanho();
        if (antes <= limite) return;
        const std::size_t removidas = indice_.manter_so_as_do_livro(pasta_txt_);
        log(fmt::format(
            "⚠️ ÍNDICE DAS CERTIDÕES — {}/{} tem {} entradas para {} página(s) (mais de {}): refeito "
            "com as certidões desta execução; {} entrada(s) de arquivos que não estão no livro removida(s)",
            base::PASTA_INDICE, base::ARQUIVO_INDICE, antes, paginas, limite, removidas));
    }

    bool numerada() const { return em_certidao_; }
    bool aberta() const { return em_certidao_ || !buffer_.empty(); }
    void log(const std::string& mensagem) const { _t_log(log_, mensagem); }

    // Sheet, book and administrative-block markers: they set the page context
    // and apply inside blocks too. Answers whether the line was one of them.
    bool linha_de_pagina(const LinhaMantida& linha, TipoLinha tipo, const std::string& numero,
                         const Posicao& anterior) {
        const std::string& arq = *linha.arq;
        switch (tipo) {
            case TipoLinha::folha:
                folha_pagina_ = numero;
                if (numerada() && folha_certidao_.empty() && arq == pagina_abertura_) folha_certidao_ = numero;
                log(fmt::format("SEGMENTAÇÃO — folha {} em {}:{} (metadado de página)", numero, arq, linha.n_ln));
                return true;
            case TipoLinha::livro:
                livro_pagina_ = numero;
                if (livro_certidao_.empty()) livro_certidao_ = numero;
                log(fmt::format("SEGMENTAÇÃO — livro {} em {}:{} (propaga para as certidões seguintes do lote)", numero,
                                arq, linha.n_ln));
                return true;
            case TipoLinha::outro_inicio:
                if (aberta()) gravar(anterior, "bloco administrativo a seguir");
                em_outro_ = true;
                log(
                    fmt::format("SEGMENTAÇÃO — bloco administrativo iniciado em {}:{} (termo de livro/capa/índice — "
                                "fora dos TXT)",
                                arq, linha.n_ln));
                return true;
            case TipoLinha::outro_fim:
                em_outro_ = false;
                log(fmt::format("SEGMENTAÇÃO — bloco administrativo encerrado em {}:{}", arq, linha.n_ln));
                return true;
            default: return false;
        }
    }

    // Record starts and ends, bare record numbers and text, outside blocks.
    void linha_de_certidao(const LinhaMantida& linha, TipoLinha tipo, const std::string& numero,
                           const Posicao& anterior) {
        const std::string& arq = *linha.arq;
        const bool no_inicio_da_certidao =
            numerada() && linhas_desde_ini_ <= JANELA_REPETICAO && arq == pagina_abertura_;
        switch (tipo) {
            case TipoLinha::inicio:
                if (no_inicio_da_certidao &&
                    (numero.empty() || numero == matricula_atual_ || numero == parcial_atual_)) {
                    log(fmt::format(
                        "SEGMENTAÇÃO — marcador {} repetido em {}:{} (mesma página, mesmo número) — ignorado",
                        numero.empty() ? "????" : numero, arq, linha.n_ln));
                    return;
                }
                if (aberta()) gravar(anterior, "nova matrícula (marcador da IA)");
                abrir(linha, numero, "marcador da IA");
                return;
            case TipoLinha::fim:
                if (aberta()) gravar(posicao(linha), "fim marcado pela IA");
                return;
            case TipoLinha::matricula:
                if (no_inicio_da_certidao && (matricula_atual_.empty() || matricula_atual_ == numero)) {
                    if (matricula_atual_.empty()) {
                        matricula_atual_ = numero;
                        ultima_completa_ = numero;
                        log(fmt::format("SEGMENTAÇÃO — matrícula {} confirmada pela linha do livro em {}:{}", numero,
                                        arq, linha.n_ln));
                    }
                    acrescentar(linha.texto, arq);
                    ++linhas_desde_ini_;
                    return;
                }
                if (_matricula_plausivel(numero, ultima_completa_)) {
                    if (aberta()) gravar(anterior, fmt::format("nova matrícula {} (número isolado)", numero));
                    abrir(linha, numero, "número isolado no texto");
                    acrescentar(linha.texto, arq);
                    linhas_desde_ini_ = 1;
                    return;
                }
                log(
                    fmt::format("SEGMENTAÇÃO — número isolado {} em {}:{} IGNORADO como delimitador (fora da "
                                "sequência após {})",
                                numero, arq, linha.n_ln, ultima_completa_));
                break;
            default: break;
        }
        texto(linha);
    }

    // Ordinary text, and bare numbers that are no delimiter.
    void texto(const LinhaMantida& linha) {
        const std::string& arq = *linha.arq;
        std::string limpa = aparar(RX_MARCA_INICIO.substituir(linha.texto, " "));
        if (limpa.empty()) limpa = linha.texto;
        if (!aberta()) {
            folha_certidao_ = folha_pagina_;
            livro_certidao_ = livro_pagina_;
            pagina_abertura_ = arq;
            log(
                fmt::format("SEGMENTAÇÃO — texto antes da 1ª matrícula em {}:{} (continuação de registro anterior?) "
                            "→ certidão _N [folha {}]",
                            arq, linha.n_ln, ou_interrogacao(folha_pagina_)));
        }
        acrescentar(std::move(limpa), arq);
        if (numerada()) ++linhas_desde_ini_;
    }

    void acrescentar(std::string linha, const std::string& arq) {
        buffer_.push_back(std::move(linha));
        if (std::find(paginas_.begin(), paginas_.end(), arq) == paginas_.end()) paginas_.push_back(arq);
    }

    std::size_t caracteres_sem_separador() const {
        std::string tudo;
        for (const auto& l : buffer_)
            tudo += l;
        return comprimento(base::aparar_view(tudo));
    }

    // End of the stream (also after a stop).
    void fim_do_fluxo(const Posicao& ultima) {
        if (buffer_.empty()) return;
        if (!numerada() && caracteres_sem_separador() < MIN_CHARS_RESTO) {
            log(fmt::format("SEGMENTAÇÃO — resto insignificante descartado ({})",
                            citar(prefixo(base::juntar(buffer_, "; "), 60))));
            return;
        }
        gravar(ultima, "fim dos arquivos JPG");
    }

    // Writes the current record, unless it is empty or a short number-less
    // fragment, and closes it.
    void gravar(const Posicao& fim, const std::string& motivo) {
        if (!buffer_.empty()) {
            const std::size_t n = caracteres_sem_separador();
            if (matricula_atual_.empty() && parcial_atual_.empty() && n < MIN_CHARS_CERTIDAO_SEM_MATRICULA) {
                log(fmt::format("SEGMENTAÇÃO — página sem registro descartada (folha {}, {} caractere(s)): {}",
                                ou_interrogacao(folha_certidao_), n, citar(prefixo(base::juntar(buffer_, " "), 60))));
            } else {
                escrever(fim, motivo);
            }
        }
        limpar_certidao();
    }

    void escrever(const Posicao& fim, const std::string& motivo) {
        CertidaoGravada c;
        c.matricula = matricula_atual_;
        c.parcial = parcial_atual_;
        c.folha = folha_certidao_;
        c.livro = livro_certidao_;
        c.paginas = paginas_;
        c.arquivo_txt = _nome_txt(matricula_atual_, parcial_atual_, nomes_usados_);
        for (const auto& l : buffer_)
            c.chars += comprimento(l) + 1;

        // Rewritten only when it changed: an unchanged record keeps its date, which
        // is how stage 2 knows it may reuse what it extracted from it.
        const std::string conteudo = base::conteudo_certidao({c.matricula, c.folha, c.livro}, buffer_);
        const fs::path caminho = pasta_txt_ / c.arquivo_txt;
        const fs::path em_n = pasta_txt_.parent_path() / T_PASTA_SAIDA_N / c.arquivo_txt;
        const bool problema = RX_TXT_PROBLEMA_N.contem(c.arquivo_txt);
        if (const auto editada = base::versao_editada(indice_, pasta_txt_, c.arquivo_txt, conteudo)) {
            manter_editada(std::move(c), *editada);
            return;
        }
        if (problema && base::mesmo_conteudo(em_n, conteudo)) {
            // Already set apart as it is now; a copy of that name in arquivos (a
            // failed move of an earlier run) must not be moved over it.
            std::error_code ec;
            fs::remove(caminho, ec);
        } else {
            base::gravar_se_diferente(caminho, conteudo);
        }
        indice_.registrar(c.arquivo_txt, c.paginas, conteudo);
        resultado_.push_back(c);

        const std::string matricula = !c.matricula.empty() ? c.matricula : ou_interrogacao(c.parcial) + " [parcial]";
        log(
            fmt::format("TXT GRAVADO → arquivos/{} (matrícula {} | folha {} | livro {} | páginas {} | fim em {}:{} "
                        "| motivo: {})",
                        c.arquivo_txt, matricula, ou_interrogacao(c.folha), ou_interrogacao(c.livro),
                        base::juntar(c.paginas, ", "), fim.arq, fim.n_ln, motivo));
        if (c.folha.empty())
            log(
                fmt::format("⚠️ SEM FOLHA — {}: nenhuma página desta certidão trouxe <<<FOLHA n>>>. Confira a "
                            "transcrição bruta da página em 'paginas_brutas'.",
                            c.arquivo_txt));
        if (problema) base::_mover_txt_problema(caminho, [this](std::string_view l) { _t_log(log_, l); });
    }

    // A person edited this record since stage 1 wrote it: the edited file stays
    // as it is (it is what stage 2 reads) and nothing is written.
    void manter_editada(CertidaoGravada c, const base::VersaoEditada& editada) {
        c.arquivo_txt = editada.nome;
        indice_.atualizar_paginas(editada.nome, c.paginas);
        const std::string matricula = !c.matricula.empty() ? c.matricula : ou_interrogacao(c.parcial) + " [parcial]";
        log(
            fmt::format("TXT MANTIDO → {}/{} (matrícula {} | páginas {}) — {}: o arquivo difere do que a Etapa 1 "
                        "gravou e não foi regravado",
                        editada.em_n ? T_PASTA_SAIDA_N : T_PASTA_SAIDA, editada.nome, matricula,
                        base::juntar(c.paginas, ", "), base::MANTIDA_VERSAO_EDITADA));
        resultado_.push_back(std::move(c));
    }

    void limpar_certidao() {
        buffer_.clear();
        paginas_.clear();
        matricula_atual_.clear();
        parcial_atual_.clear();
        folha_certidao_.clear();
        livro_certidao_.clear();
        pagina_abertura_.clear();
        linhas_desde_ini_ = 0;
        em_certidao_ = false;
    }

    // Opens a numbered record at `linha`; an incomplete `numero` is inferred
    // from the sequence when it can be.
    void abrir(const LinhaMantida& linha, const std::string& numero, const std::string& origem) {
        const std::string& arq = *linha.arq;
        em_certidao_ = true;
        linhas_desde_ini_ = 0;
        const auto designacao = RX_DESIGNACAO_ARQUIV.no_inicio(arq);
        folha_certidao_ = designacao ? std::string(designacao->grupo(1)) : folha_pagina_;
        livro_certidao_ = livro_pagina_;
        pagina_abertura_ = arq;
        if (!numero.empty() && numero.find('?') == std::string::npos) {
            matricula_atual_ = numero;
            parcial_atual_.clear();
            ultima_completa_ = numero;
            log(fmt::format("INÍCIO de certidão — matrícula {} em {}:{} ({})", numero, arq, linha.n_ln, origem));
            return;
        }
        parcial_atual_ = numero;
        const std::string inferida = inferir_matricula(numero, ultima_completa_);
        if (!inferida.empty()) {
            matricula_atual_ = inferida;
            ultima_completa_ = inferida;
            log(fmt::format(
                "INÍCIO de certidão — matrícula parcial '{}' em {}:{}; sequência após {} → INFERIDA {} ({})",
                numero.empty() ? "????" : numero, arq, linha.n_ln, *inteiro(inferida) - 1, inferida, origem));
            return;
        }
        matricula_atual_.clear();
        const std::string leitura = numero.empty() ? "ilegível" : "parcial '" + numero + "'";
        log(fmt::format("INÍCIO de certidão — matrícula {} em {}:{}; sem inferência segura → arquivo _N ({})", leitura,
                        arq, linha.n_ln, origem));
    }

    const fs::path pasta_txt_;
    const shell::LogExecucao& log_;
    base::IndiceCertidoes indice_;

    // Kept across records.
    std::string ultima_completa_, folha_pagina_, livro_pagina_;
    bool em_outro_ = false;
    std::set<std::string> nomes_usados_;
    std::vector<CertidaoGravada> resultado_;

    // The current record.
    std::vector<std::string> buffer_, paginas_;
    std::string matricula_atual_, parcial_atual_, folha_certidao_, livro_certidao_, pagina_abertura_;
    int linhas_desde_ini_ = 0;
    bool em_certidao_ = false;
};

}  // namespace

std::vector<CertidaoGravada> segmentar_e_gravar(const std::vector<std::string>& arquivos,
                                                const std::map<std::string, std::string>& transcricoes,
                                                const fs::path& pasta_txt, const shell::LogExecucao& log,
                                                const TestaParada& parar_flag) {
    return Segmentador(pasta_txt, log).executar(arquivos, transcricoes, parar_flag);
}

bool _matricula_plausivel(std::string_view numero, std::string_view anterior) {
    if (anterior.empty()) return true;
    const auto n = inteiro(numero), a = inteiro(anterior);
    if (!n || !a) return true;
    return *a < *n && *n <= *a + FAIXA_PLAUSIVEL;
}

std::string inferir_matricula(std::string_view parcial, std::string_view anterior) {
    if (anterior.empty() || parcial.empty()) return "";
    const auto a = inteiro(anterior);
    if (!a) return "";
    const std::string leitura = aparar(parcial);
    if (leitura.find_first_not_of('?') == std::string::npos) return "";
    const std::string candidato = std::to_string(*a + 1);
    int iguais = 0, diferentes = 0;
    for (std::size_t i = 0; i < leitura.size() && i < candidato.size(); ++i) {
        if (leitura[i] == '?') continue;
        (leitura[i] == candidato[i] ? iguais : diferentes) += 1;
    }
    if (leitura.size() > candidato.size()) diferentes += static_cast<int>(leitura.size() - candidato.size());
    return iguais >= 1 && diferentes <= 1 ? candidato : "";
}

std::string _nome_txt(std::string_view matricula, std::string_view parcial, std::set<std::string>& usados) {
    const std::string tronco = base::tronco_certidao(matricula, parcial);
    std::string nome = base::nome_certidao(tronco);
    for (int k = 2; usados.count(nome); ++k)
        nome = base::nome_certidao(tronco, k);
    usados.insert(nome);
    return nome;
}

}  // namespace certidoes::transcription
