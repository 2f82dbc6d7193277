#include "transcription/etapa1.h"

#include "ai/gemini.h"
#include "base/arquivos.h"
#include "base/pool.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "transcription/folhas.h"
#include "transcription/log_execucao.h"
#include "transcription/paginas.h"
#include "transcription/sequencia.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <mutex>

namespace certidoes::transcription {

namespace fs = std::filesystem;

namespace {

namespace diag = shell::diag;

// One entry of the page queue: its images live in the spool folder.
struct EntradaFila {
    std::string id;
    std::vector<fs::path> imagens;
    std::string mime = "image/jpeg";
};

// Temporary folder for the page images of a run; removed with the run.
class Spool {
  public:
    Spool() {
        std::string modelo = (fs::temp_directory_path() / "certidoes-paginas-XXXXXX").string();
        if (!::mkdtemp(modelo.data())) throw std::runtime_error(base::mensagem_errno(errno, modelo));
        pasta_ = modelo;
    }
    ~Spool() {
        std::error_code ec;
        fs::remove_all(pasta_, ec);
    }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    fs::path gravar(const std::string& nome, std::string_view bytes) const {
        const fs::path p = pasta_ / nome;
        base::gravar_atomico(p, bytes);
        return p;
    }

  private:
    fs::path pasta_;
};

// The two page images of one photo, or why it could not be split.
struct Divisao {
    fs::path esquerda, direita;
    std::string erro;
};

bool e_foto(const fs::directory_entry& e) {
    const std::string nome = e.path().filename().string();
    if (nome.empty() || nome.front() == '.') return false;
    std::error_code ec;
    if (!e.is_regular_file(ec)) return false;
    const std::string ext = base::minusculas(e.path().extension().string());
    return std::find(T_EXTENSOES_IMG.begin(), T_EXTENSOES_IMG.end(), ext) != T_EXTENSOES_IMG.end();
}

std::string cabecalho(const fs::path& pasta, std::size_t n, const base::Instante& inicio, bool revisao) {
    return fmt::format(
        "ETAPA 1 — TRANSCRIÇÃO E SEGMENTAÇÃO DE CERTIDÕES → TXT\n"
        "Gerado em : {}\n"
        "Pasta     : {}\n"
        "Imagens   : {}\n"
        "Modelo IA : {}  (Etapa 1)\n"
        "Revisão   : {}\n"
        "T_MAX_TOKENS: {}\n"
        "Ordem     : página esquerda → página direita → próximo JPG\n"
        "Método    : cada JPG é DIVIDIDO em 2 páginas ampliadas; a IA\n"
        "            recebe UMA página por chamada (ordem garantida\n"
        "            pelo programa, não pela IA)\n"
        "Delimitador: MATRÍCULA (nova matrícula encerra a anterior)\n"
        "{}\n",
        base::formatar_local(inicio, "%d/%m/%Y %H:%M:%S"), pasta.string(), n, ai::T_GEMINI_MODEL.ler(),
        revisao ? "ATIVA (2 passadas)" : "desligada", ai::T_MAX_TOKENS, std::string(64, '='));
}

// `n` copies of a (multi-byte) symbol.
std::string repetir(std::string_view simbolo, int n) {
    std::string r;
    for (int i = 0; i < n; ++i)
        r += simbolo;
    return r;
}

std::string dica_de_falha(const std::string& erro_api) {
    const std::string minusculo = base::minusculas(erro_api);
    if (erro_api.find("404") != std::string::npos || minusculo.find("not found") != std::string::npos)
        return "\n\n➡ O modelo da Etapa 1 configurado não existe ou não está habilitado para a chave de API em uso. "
               "Corrija a configuração T_GEMINI_MODEL (arquivo .env ao lado do programa); a janela não oferece "
               "escolha de modelo.";
    if (erro_api.find("429") != std::string::npos || minusculo.find("quota") != std::string::npos)
        return "\n\n➡ Cota excedida para este modelo. O Pro tem cota menor que o Flash. Aguarde ou verifique o "
               "faturamento.";
    return "";
}

std::string resumo(std::size_t fotos, const std::vector<CertidaoGravada>& gravadas, const fs::path& pasta_txt,
                   const fs::path& transcricoes) {
    std::size_t com_matricula = 0;
    std::vector<std::string> sem_folha;
    for (const auto& c : gravadas) {
        if (!c.matricula.empty()) ++com_matricula;
        if (c.folha.empty()) sem_folha.push_back(c.arquivo_txt);
    }
    std::string r = "\n" + repetir("═", 64) + "\nRESUMO FINAL\n";
    r += fmt::format("Imagens processadas : {}\n", fotos);
    r += fmt::format("Certidões gravadas  : {}\n", gravadas.size());
    r += fmt::format("  • com matrícula   : {}\n", com_matricula);
    r += fmt::format("  • parciais (_N)   : {}\n", gravadas.size() - com_matricula);
    r += fmt::format("  • SEM folha       : {}", sem_folha.size());
    if (!sem_folha.empty()) r += "  ⚠️ " + base::juntar(sem_folha, ", ");
    r += "\n\n";
    for (const auto& c : gravadas)
        r += fmt::format("  arquivos/{}  (folha {} | livro {} | {} caracteres | páginas {})\n", c.arquivo_txt,
                         c.folha.empty() ? "?" : c.folha, c.livro.empty() ? "?" : c.livro, c.chars,
                         base::juntar(c.paginas, ", "));
    r += fmt::format("\nPasta dos TXT : {}\n", pasta_txt.string());
    r += fmt::format("Transcrições  : {}\n", transcricoes.string());
    return r;
}

}  // namespace

std::vector<std::string> listar_fotos(const fs::path& pasta) {
    std::vector<std::string> nomes;
    for (const fs::path& p : base::listar_pasta(pasta)) {
        const fs::directory_entry e(p);
        if (e_foto(e)) nomes.push_back(p.filename().string());
    }
    ordenar_natural(nomes);
    return nomes;
}

std::string nome_pagina_bruta(std::string_view id_pag) {
    std::string r;
    for (char32_t c : base::decodificar(id_pag)) {
        const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
        const bool letra = cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
        const bool digito = cat == UTF8PROC_CATEGORY_ND;
        if (letra || digito || c == U'_' || c == U'-' || c == U'.')
            r += base::codificar(c);
        else
            r += '_';
    }
    return r + ".txt";
}

ResultadoEtapa1 _t_executar(const shell::PerfilCertidao& perfil, const fs::path& pasta,
                            const Progresso& callback_progresso, const TestaParada& parar_flag,
                            std::string_view folha_dir_inicial, std::string_view /*lado_numerado*/,
                            const ServicosEtapa1& servicos) {
    const auto parar = [&] { return parar_flag && parar_flag(); };
    const auto progresso = [&](int pct, const std::string& m) {
        if (callback_progresso) callback_progresso(pct, m);
    };

    // 1. Listing.
    const std::vector<std::string> fotos = listar_fotos(pasta);
    if (fotos.empty()) return {0, "", "", {"Nenhuma imagem encontrada na pasta."}};

    // 2. Run log.
    const base::Instante inicio = base::agora();
    const std::string ts = base::formatar_local(inicio, "%Y%m%d_%H%M%S");
    const fs::path log = pasta / fmt::format("transcricao_log_{}.txt", ts);
    base::gravar_atomico(log, base::com_quebra_plataforma(cabecalho(pasta, fotos.size(), inicio, REVISAO_ATIVA)));

    // 3. Key check.
    try {
        if (servicos.validar_chave)
            servicos.validar_chave();
        else
            ai::_validar_chave();
    } catch (const std::exception& e) {
        return {0, "", log.string(), {fmt::format("Erro ao inicializar Gemini: {}", e.what())}};
    }

    // 4-5. Splitting and the first page.
    _t_log(log, fmt::format("DIVISÃO — separando {} foto(s) em páginas esquerda/direita (resolução original; fotos "
                            "pequenas ampliadas para {}px)",
                            fotos.size(), LARGURA_MINIMA));
    const PrimeiraFolha primeira = resolver_primeira_folha(folha_dir_inicial);
    if (!primeira.aviso.empty()) _t_log(log, primeira.aviso);

    // 6. Openings and the page queue. Photos are split on a pool of all cores;
    // the queue, the identifiers and the log lines keep the folder's order.
    const Spool spool;
    const auto grupos = agrupar_fotos_complementares(fotos);
    std::vector<std::future<Divisao>> divisoes;
    {
        base::PoolTrabalho divisores(servicos.trabalhadores_divisao ? servicos.trabalhadores_divisao
                                                                    : base::nucleos_da_maquina());
        std::size_t indice = 0;
        for (const auto& grupo : grupos) {
            for (const auto& foto : grupo) {
                auto promessa = std::make_shared<std::promise<Divisao>>();
                divisoes.push_back(promessa->get_future());
                divisores.submeter([&spool, promessa, caminho = (pasta / foto).string(), i = indice++] {
                    Divisao d;
                    try {
                        const auto paginas = dividir_em_paginas(caminho);
                        d.esquerda = spool.gravar(fmt::format("{}_esquerda.jpg", i), paginas[0].jpeg);
                        d.direita = spool.gravar(fmt::format("{}_direita.jpg", i), paginas[1].jpeg);
                    } catch (const std::exception& e) {
                        d.erro = e.what();
                    }
                    liberar_memoria_da_thread();
                    promessa->set_value(std::move(d));
                });
            }
        }
        divisores.aguardar();
    }

    std::vector<EntradaFila> fila;
    std::size_t proxima_divisao = 0;
    std::size_t inteiras = 0;
    for (std::size_t k = 0; k < grupos.size(); ++k) {
        const auto& grupo = grupos[k];
        const long meia = primeira.meia + 2 * static_cast<long>(k);
        const std::string des_esq = _designacao(meia), des_dir = _designacao(meia + 1);
        const std::string fotos_do_grupo = base::juntar(grupo, " + ");
        if (grupo.size() > 1)
            _t_log(log,
                   fmt::format("PAR — {}: fotos complementares do mesmo livro aberto → páginas {}.jpg e {}.jpg, {} "
                               "foto(s) por página",
                               fotos_do_grupo, des_esq, des_dir, grupo.size()));
        EntradaFila esquerda{id_pagina(des_esq, "esquerda"), {}};
        EntradaFila direita{id_pagina(des_dir, "direita"), {}};
        std::string erro;
        for (std::size_t j = 0; j < grupo.size(); ++j) {
            Divisao d = divisoes[proxima_divisao++].get();
            if (!d.erro.empty() && erro.empty()) erro = d.erro;
            esquerda.imagens.push_back(d.esquerda);
            direita.imagens.push_back(d.direita);
        }
        if (erro.empty()) {
            fila.push_back(std::move(esquerda));
            fila.push_back(std::move(direita));
            continue;
        }
        _t_log(log, grupo.size() > 1
                        ? fmt::format("⚠️ DIVISÃO — falha no par {}: {} (fotos serão enviadas inteiras)",
                                      fotos_do_grupo, erro)
                        : fmt::format("⚠️ DIVISÃO — falha em {}: {} (foto será enviada inteira)",
                                      fotos_do_grupo, erro));
        // Sent as stored on disk, with the type of its file ending.
        EntradaFila inteira{id_pagina(des_dir, "inteira"), {}, mime_por_extensao(grupo.front())};
        for (const auto& foto : grupo) {
            const auto [bytes, mime] = _imagem_para_bytes((pasta / foto).string());
            inteira.imagens.push_back(spool.gravar(fmt::format("inteira_{}_{}", inteiras++, foto), bytes));
        }
        fila.push_back(std::move(inteira));
    }

    // 7. The queue.
    std::vector<std::string> primeiros;
    for (std::size_t i = 0; i < fila.size() && i < 4; ++i)
        primeiros.push_back(fila[i].id);
    _t_log(log,
           fmt::format("DIVISÃO — {} página(s) na fila, ordem: {} → ...", fila.size(), base::juntar(primeiros, " → ")));
    _t_log(log,
           fmt::format("TRANSCRIÇÃO — iniciando {} página(s) com {} thread(s)", fila.size(), shell::T_THREAD_WORKERS));

    // 8-9. Transcription on the pool, collected in completion order.
    ConfigTranscricao config;
    config.tipo = perfil.VARIANTE_PROMPT;
    config.chamar = servicos.chamar;
    const std::size_t total = fila.size();
    std::map<std::string, std::string> transcricoes;
    std::mutex trava;
    std::size_t feitas = 0;
    {
        base::FilaBloqueante<std::pair<std::string, std::string>> concluidas;
        base::PoolTrabalho pool(shell::T_THREAD_WORKERS);
        for (const EntradaFila& entrada : fila) {
            pool.submeter([&config, &concluidas, &entrada] {
                // _tarefa: one page; any error becomes an empty page.
                std::string texto;
                try {
                    ai::Imagens imagens;
                    for (const auto& p : entrada.imagens)
                        imagens.push_back(base::ler_bytes(p));
                    texto = transcrever_pagina(config, imagens, entrada.mime, entrada.id);
                } catch (const std::exception& e) {
                    diag::aviso(fmt::format("Falha na transcrição de {}: {}", entrada.id, e.what()));
                    texto.clear();
                }
                concluidas.colocar({entrada.id, std::move(texto)});
            });
        }
        const fs::path brutas = pasta / PASTA_PAGINAS;
        for (std::size_t i = 0; i < total; ++i) {
            auto [id, texto] = concluidas.retirar();
            if (parar()) {
                pool.cancelar_pendentes();
                _t_log(log, "TRANSCRIÇÃO — interrompida pelo usuário.");
                pool.aguardar();
                return {0, "", log.string(), {"Interrompido durante a transcrição."}};
            }
            std::size_t n_feitas;
            {
                std::lock_guard l(trava);
                transcricoes[id] = texto;
                n_feitas = ++feitas;
                progresso(static_cast<int>(n_feitas * PARTE_TRANSCRICAO / total),
                          fmt::format("[transcrição] {} ({}/{})", id, n_feitas, total));
            }
            _t_log(log, fmt::format("TRANSCRIÇÃO — {} concluída ({} caracteres) [{}/{}]", id, base::comprimento(texto),
                                    n_feitas, total));
            try {
                fs::create_directories(brutas);
                base::gravar_atomico(brutas / nome_pagina_bruta(id),
                                     base::com_quebra_plataforma(texto.empty() ? "(vazia)" : texto));
            } catch (const std::exception& e) {
                diag::aviso(fmt::format("Falha ao gravar página bruta {}: {}", id, e.what()));
            }
        }
    }

    // 10. Nothing transcribed at all.
    const bool algum_texto = std::any_of(transcricoes.begin(), transcricoes.end(),
                                         [](const auto& par) { return !base::em_branco(par.second); });
    if (!algum_texto) {
        std::string erro_api = ai::ULTIMO_ERRO_API.ler();
        if (erro_api.empty()) erro_api = "a API não retornou texto (motivo não informado)";
        std::string mensagem =
            fmt::format("FALHA: nenhuma das {} página(s) foi transcrita.\nModelo usado : {}\nErro da API  : {}", total,
                        ai::T_GEMINI_MODEL.ler(), base::prefixo(erro_api, 400));
        std::string em_linha = mensagem;
        for (auto pos = em_linha.find('\n'); pos != std::string::npos; pos = em_linha.find('\n', pos))
            em_linha.replace(pos, 1, " | ");
        _t_log(log, "❌ " + em_linha);
        mensagem += dica_de_falha(erro_api);
        return {0, "", log.string(), {mensagem}};
    }

    // 11. Combined transcription file.
    const fs::path combinado = pasta / fmt::format("transcricoes_{}.txt", ts);
    try {
        const std::string barra = repetir("█", 70);
        std::string tudo = "TRANSCRIÇÕES BRUTAS DO GEMINI — UMA PÁGINA POR VEZ\n";
        for (const EntradaFila& e : fila) {
            const std::string& t = transcricoes[e.id];
            tudo += fmt::format("\n{}\n█ PÁGINA: {}\n{}\n{}\n", barra, e.id, barra, t.empty() ? "(vazia)" : t);
        }
        base::gravar_atomico(combinado, base::com_quebra_plataforma(tudo));
        _t_log(log, fmt::format("TRANSCRIÇÃO — transcrições brutas salvas em {}", combinado.filename().string()));
    } catch (const std::exception& e) {
        _t_log(log, fmt::format("⚠️ Falha ao salvar transcrições brutas: {}", e.what()));
    }

    // 12. Record folder.
    const fs::path pasta_txt = pasta / T_PASTA_SAIDA;
    std::error_code ec;
    const bool reutilizada = fs::is_directory(pasta_txt, ec) && !fs::is_empty(pasta_txt, ec);
    fs::create_directories(pasta_txt);
    _t_log(log, fmt::format("SEGMENTAÇÃO — pasta de saída: {} ({})", pasta_txt.string(),
                            reutilizada ? "reutilizada" : "criada"));

    // 13. Segmentation and, for marriage books, the sequence correction.
    std::vector<std::string> ids;
    for (const auto& e : fila)
        ids.push_back(e.id);
    std::vector<CertidaoGravada> gravadas = segmentar_e_gravar(ids, transcricoes, pasta_txt, log, parar_flag);
    if (perfil.CORRIGE_SEQUENCIA) corrigir_sequencia_matriculas(gravadas, pasta_txt, log);

    // 14-16. Progress, summary, result.
    progresso(100, fmt::format("{} certidão(ões) gravada(s)", gravadas.size()));
    anexar_ao_log(log, resumo(fotos.size(), gravadas, pasta_txt, combinado));
    _t_log(log, "ETAPA 1 CONCLUÍDA.");
    return {static_cast<int>(gravadas.size()), pasta_txt.string(), log.string(), {}};
}

}  // namespace certidoes::transcription
