#include "lote/lote_api.h"

#include "ai/arquivos_api.h"
#include "ai/cliente.h"
#include "ai/lote_api.h"
#include "ai/tokens.h"
#include "base/arquivos.h"
#include "base/pool.h"
#include "base/relogio.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "extraction/etapa2.h"
#include "extraction/extracao_certidao.h"
#include "extraction/grupos.h"
#include "lote/registro_lote.h"
#include "shell/log_execucao.h"
#include "shell/logs.h"
#include "transcription/fila_paginas.h"
#include "transcription/folhas.h"
#include "transcription/fotos.h"
#include "transcription/marcadores.h"
#include "transcription/paginas.h"
#include "transcription/paginas_brutas.h"
#include "transcription/prompts.h"
#include "transcription/retomada.h"
#include "transcription/transcricao.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace certidoes::lote {

namespace {

namespace fs = std::filesystem;
namespace tr = certidoes::transcription;
namespace ex = certidoes::extraction;
using ai::PedidoLote;

const std::string PREFIXO_LOG = "LOTE DA API — ";

// A page of the book as stage 1 queues it, with what makes its identity.
struct PaginaDoLivro {
    std::string id;
    std::vector<std::string> fotos;  // the photo names of its opening
    std::string lado;                // esquerda, direita or inteira
    std::string mime = "image/jpeg";
    tr::IdentidadePagina identidade;
};

// The fingerprint of a page's identity kept in the record.
std::string impressao(const tr::IdentidadePagina& i) {
    std::string t;
    for (const auto& f : i.fotos)
        t += fmt::format("{}\x1f{}\x1f{}\n", f.nome, f.tamanho, f.sha256);
    t += i.lado + "\n" + i.modelo + "\n" + i.prompt;
    return base::sha256_hex(t);
}

// One opening of the book: its photos and the designations of its pages.
struct Abertura {
    std::vector<std::string> fotos;
    std::string des_esq, des_dir;
};

std::vector<Abertura> aberturas_do_livro(const fs::path& pasta, long primeira_meia) {
    std::vector<Abertura> r;
    const auto grupos = tr::agrupar_fotos_complementares(tr::listar_fotos(pasta));
    for (std::size_t k = 0; k < grupos.size(); ++k) {
        const long meia = primeira_meia + 2 * static_cast<long>(k);
        r.push_back({grupos[k], tr::_designacao(meia), tr::_designacao(meia + 1)});
    }
    return r;
}

// The images of a page, as stage 1 sends them: the page cut from each photo,
// or the whole photos of an opening that does not split.
ai::Imagens imagens_da_pagina(const fs::path& pasta, const PaginaDoLivro& p) {
    ai::Imagens r;
    for (const auto& f : p.fotos) {
        const std::string caminho = (pasta / f).string();
        if (p.lado == "inteira")
            r.push_back(tr::_imagem_para_bytes(caminho).first);
        else
            r.push_back(tr::dividir_em_paginas(caminho)[p.lado == "esquerda" ? 0 : 1].jpeg);
    }
    return r;
}

// Where a run stands with one book.
struct Livro {
    fs::path pasta;
    std::string nome;  // for the log lines
    RegistroLote registro;
    std::unique_ptr<ai::ContagemTokens> tokens_imagem = std::make_unique<ai::ContagemTokens>();
    std::unique_ptr<ai::ContagemTokens> tokens_texto = std::make_unique<ai::ContagemTokens>();
    std::map<std::string, std::string> prompts;  // stage-2 key -> prompt, this run
    bool falhou = false;                         // nothing more is done for it in this run
    int status = SAIDA_NORMAL;
};

class LoteApi {
  public:
    LoteApi(const Opcoes& o, Console& console, base::TestaParada parar, const shell::PerfilCertidao& perfil,
            ai::Cliente& cliente)
        : o_(o), console_(console), parar_(std::move(parar)), perfil_(perfil), cliente_(cliente) {}

    int rodar();

  private:
    void log(const std::string& linha) { console_.painel(PREFIXO_LOG + linha); }
    void log(const Livro& l, const std::string& linha) { log(fmt::format("{}: {}", l.nome, linha)); }
    bool parado() const { return parar_(); }
    std::string nivel(std::string_view n) const {
        return cliente_.thinking_ok(cliente_.T_GEMINI_MODEL) == ai::EstadoThinking::rejeitado ? "" : std::string(n);
    }
    void salvar(Livro& l);

    // Stage 1.
    void enviar_transcricoes(Livro& l);
    void enviar_metadados(Livro& l);
    void concluir_paginas(Livro& l);
    nlohmann::ordered_json corpo_de_pagina(const PaginaRegistrada& p, Fase f) const;
    tr::PaginaTranscrita transcrever_com_respostas(const Livro& l, const PaginaDoLivro& pagina,
                                                   const PaginaRegistrada& p);
    std::vector<PaginaDoLivro> paginas_do_livro(const fs::path& pasta, std::vector<std::string>* ilegiveis);
    // Stage 2.
    void enviar_extracao(Livro& l);
    // Jobs.
    void submeter(Livro& l, Fase f, std::vector<PedidoLote> pedidos, bool reenvio);
    std::optional<PedidoLote> pedido(const Livro& l, Fase f, const std::string& chave) const;
    bool aguardar();
    void tratar_fim(Livro& l, std::size_t indice, const ai::SituacaoLote& s);
    void guardar(Livro& l, Fase f, const std::string& chave, const ai::Resultado& r);
    void deixar_pendente(Livro& l, Fase f, const std::string& chave, const std::string& motivo);
    // The normal runs that finish each stage.
    execucao::Final rodar_etapa(Livro& l, execucao::Etapas etapa);
    void anexar_tokens(const std::string& log_path, const ai::ContagemTokens& c, std::string_view rotulo) const;

    const Opcoes& o_;
    Console& console_;
    base::TestaParada parar_;  // Ctrl-C, or the quota abort
    const shell::PerfilCertidao& perfil_;
    ai::Cliente& cliente_;
    std::vector<Livro> livros_;
};

void LoteApi::salvar(Livro& l) {
    try {
        gravar_registro(l.pasta, l.registro);
    } catch (const std::exception& e) {
        // Without the record a later run would submit these jobs again: stop here.
        log(l, fmt::format("não foi possível gravar {}: {}", ARQUIVO_LOTE_API, e.what()));
        l.falhou = true;
        l.status = SAIDA_FALHA;
    }
}

std::vector<PaginaDoLivro> LoteApi::paginas_do_livro(const fs::path& pasta, std::vector<std::string>* ilegiveis) {
    std::vector<PaginaDoLivro> r;
    const long meia = tr::resolver_primeira_folha(o_.folha).meia;
    for (const Abertura& a : aberturas_do_livro(pasta, meia)) {
        std::vector<tr::FotoIdentificada> fotos;
        try {
            for (const auto& f : a.fotos)
                fotos.push_back(tr::identificar_foto(pasta / f));
        } catch (const std::exception& e) {
            if (ilegiveis) ilegiveis->push_back(fmt::format("{} ({})", base::juntar(a.fotos, " + "), e.what()));
            continue;
        }
        const std::string prompt = tr::impressao_do_prompt(perfil_.VARIANTE_PROMPT, a.fotos.size(), tr::REVISAO_ATIVA);
        const auto pagina = [&](const std::string& des, const std::string& lado, std::string mime) {
            return PaginaDoLivro{tr::id_pagina(des, lado), a.fotos, lado, std::move(mime),
                                 tr::IdentidadePagina{fotos, lado, cliente_.T_GEMINI_MODEL, prompt}};
        };
        r.push_back(pagina(a.des_esq, "esquerda", "image/jpeg"));
        r.push_back(pagina(a.des_dir, "direita", "image/jpeg"));
        r.push_back(pagina(a.des_dir, "inteira", tr::mime_por_extensao(a.fotos.front())));
    }
    return r;
}

nlohmann::ordered_json LoteApi::corpo_de_pagina(const PaginaRegistrada& p, Fase f) const {
    const std::string preambulo = p.arquivos.size() > 1 ? tr::PROMPT_FOTOS_COMPLEMENTARES : "";
    if (f == Fase::metadados)
        return ai::corpo_imagem_arquivos(p.arquivos, preambulo + tr::_prompt_metadados(perfil_.VARIANTE_PROMPT),
                                         nivel("low"));
    return ai::corpo_imagem_arquivos(p.arquivos, preambulo + tr::_prompt_transcricao(perfil_.VARIANTE_PROMPT),
                                     nivel(ai::THINKING_TRANSCRICAO));
}

std::optional<PedidoLote> LoteApi::pedido(const Livro& l, Fase f, const std::string& chave) const {
    if (f == Fase::extracao) {
        const auto it = l.prompts.find(chave);
        if (it == l.prompts.end()) return std::nullopt;  // the record changed since: not needed any more
        const ai::ModeloTextoREST texto(cliente_, cliente_._carregar_api_key(), perfil_.SYSTEM_INSTRUCTION_EXTRACAO);
        return PedidoLote{chave, texto._body(it->second, nivel(ai::THINKING_EXTRACAO))};
    }
    const auto id = pagina_da_chave(chave, f);
    if (!id) return std::nullopt;
    const auto it = l.registro.paginas.find(*id);
    if (it == l.registro.paginas.end() || it->second.arquivos.empty() || it->second.concluida) return std::nullopt;
    return PedidoLote{chave, corpo_de_pagina(it->second, f)};
}

void LoteApi::submeter(Livro& l, Fase f, std::vector<PedidoLote> pedidos, bool reenvio) {
    if (pedidos.empty() || l.falhou) return;
    static constexpr std::string_view NOMES[] = {"transcrição", "metadados", "extração"};
    const std::string& modelo = f == Fase::extracao ? cliente_.E_GEMINI_MODEL : cliente_.T_GEMINI_MODEL;
    const auto partidas = ai::repartir(pedidos);
    for (std::size_t n = 0; n < partidas.size() && !l.falhou; ++n) {
        std::vector<PedidoLote> deste;
        std::vector<std::string> chaves;
        for (std::size_t i : partidas[n].indices) {
            chaves.push_back(pedidos[i].chave);
            deste.push_back(std::move(pedidos[i]));
        }
        std::string motivo;
        const std::string exibicao =
            fmt::format("certidoes {} {} {}", base::prefixo(l.nome, 40), NOMES[static_cast<int>(f)], n + 1);
        const auto nome = ai::criar_trabalho(cliente_, modelo, exibicao, deste, partidas[n].em_linha, &motivo);
        if (!nome) {
            log(l, fmt::format("o trabalho de {} não pôde ser criado ({}): rode de novo mais tarde.",
                               NOMES[static_cast<int>(f)], motivo));
            l.falhou = true;
            l.status = SAIDA_FALHA;
            return;
        }
        l.registro.trabalhos.push_back({*nome, f, chaves, reenvio, EstadoTrabalho::enviado, 0});
        salvar(l);  // at once: a job the record does not name would be submitted again
        log(l, fmt::format("trabalho {} enviado: {} pedido(s) de {}{} — preço de lote", *nome, chaves.size(),
                           NOMES[static_cast<int>(f)], partidas[n].em_linha ? "" : " (arquivo JSONL)"));
    }
}

void LoteApi::enviar_transcricoes(Livro& l) {
    if (l.falhou) return;
    if (l.registro.em_aberto(Fase::transcricao)) log(l, "trabalhos de transcrição já enviados: coletando");
    std::vector<std::string> ilegiveis;
    std::vector<PaginaDoLivro> paginas;
    try {
        paginas = paginas_do_livro(l.pasta, &ilegiveis);
    } catch (const std::exception& e) {
        log(l, fmt::format("a pasta não pôde ser lida: {}", e.what()));
        l.falhou = true;
        l.status = SAIDA_FALHA;
        return;
    }
    for (const auto& i : ilegiveis)
        log(l, fmt::format("foto ilegível em {}: fica para a Etapa 1 normal", i));
    const tr::Manifesto manifesto(l.pasta / tr::PASTA_PAGINAS);

    // The pages still without an answer, by opening: both sides of an
    // opening come from one split.
    struct AEnviar {
        std::vector<PaginaDoLivro> lados;  // esquerda and direita, or inteira
    };
    std::vector<AEnviar> aberturas;
    std::vector<PedidoLote> pedidos;
    for (std::size_t i = 0; i + 3 <= paginas.size(); i += 3) {
        const auto registrada = [&](const PaginaDoLivro& p) -> const PaginaRegistrada* {
            const auto it = l.registro.paginas.find(p.id);
            return it != l.registro.paginas.end() && it->second.impressao == impressao(p.identidade) ? &it->second
                                                                                                     : nullptr;
        };
        const auto tem_resposta = [&](const PaginaDoLivro& p) {
            if (manifesto.reaproveitavel(p.id, p.identidade)) return true;
            const PaginaRegistrada* r = registrada(p);
            return r && (r->concluida || r->transcricao);
        };
        const auto pedida = [&](const PaginaDoLivro& p) {
            return l.registro.pedida(chave_pagina(Fase::transcricao, p.id));
        };
        // Uploaded by a run that ended before its job was created: sent now, without uploading again.
        const auto so_enviada = [&](const PaginaDoLivro& p) {
            const PaginaRegistrada* r = registrada(p);
            return r && !r->concluida && !r->transcricao && !r->arquivos.empty() && !pedida(p);
        };
        const PaginaDoLivro &esq = paginas[i], &dir = paginas[i + 1], &inteira = paginas[i + 2];
        if ((tem_resposta(esq) && tem_resposta(dir)) || tem_resposta(inteira)) continue;
        if (pedida(esq) || pedida(dir) || pedida(inteira)) continue;
        if (so_enviada(inteira) || (so_enviada(esq) && so_enviada(dir))) {
            for (const PaginaDoLivro* p : {&esq, &dir, &inteira})
                if (so_enviada(*p))
                    if (auto x = pedido(l, Fase::transcricao, chave_pagina(Fase::transcricao, p->id)))
                        pedidos.push_back(std::move(*x));
            continue;
        }
        aberturas.push_back({{esq, dir, inteira}});
    }
    if (aberturas.empty() && pedidos.empty()) {
        if (!l.registro.em_aberto(Fase::transcricao)) log(l, "nenhuma página nova para transcrever");
        return;
    }
    if (!aberturas.empty())
        log(l,
            fmt::format("dividindo e enviando as imagens de {} abertura(s) (cada página uma vez)", aberturas.size()));

    // Split and upload on a few threads; the pages come back in queue order.
    struct Enviada {
        PaginaDoLivro pagina;
        std::vector<ai::ArquivoRemoto> arquivos;
        std::string falha;
    };
    std::vector<std::vector<Enviada>> enviadas(aberturas.size());
    {
        base::PoolTrabalho pool(std::min<std::size_t>(base::nucleos_disponiveis(), 4), [this] { return parado(); });
        for (std::size_t k = 0; k < aberturas.size(); ++k)
            pool.submeter([&, k] {
                const auto& lados = aberturas[k].lados;
                std::vector<PaginaDoLivro> deste = {lados[0], lados[1]};
                std::vector<ai::Imagens> imagens(2);
                try {
                    for (const auto& f : lados[0].fotos) {
                        const auto partes = tr::dividir_em_paginas((l.pasta / f).string());
                        imagens[0].push_back(partes[0].jpeg);
                        imagens[1].push_back(partes[1].jpeg);
                    }
                } catch (const std::exception&) {
                    // Sent whole, as stage 1 does with an opening that does not split.
                    deste = {lados[2]};
                    imagens = {imagens_da_pagina(l.pasta, lados[2])};
                }
                tr::liberar_memoria_da_thread();
                for (std::size_t j = 0; j < deste.size(); ++j) {
                    Enviada e{deste[j], {}, ""};
                    for (std::size_t n = 0; n < imagens[j].size() && e.falha.empty(); ++n) {
                        std::string motivo;
                        auto a = ai::enviar_arquivo(cliente_, imagens[j][n], deste[j].mime,
                                                    fmt::format("{} ({})", deste[j].id, n + 1), &motivo);
                        if (a)
                            e.arquivos.push_back(std::move(*a));
                        else
                            e.falha = motivo;
                    }
                    enviadas[k].push_back(std::move(e));
                }
            });
        pool.aguardar();
    }
    if (parado()) return;

    for (auto& deste : enviadas)
        for (Enviada& e : deste) {
            if (!e.falha.empty()) {
                for (const auto& a : e.arquivos)
                    ai::apagar_arquivo(cliente_, a.nome);
                log(l, fmt::format("{}: envio da imagem falhou ({}): fica para a Etapa 1 normal", e.pagina.id,
                                   base::prefixo(e.falha, 200)));
                continue;
            }
            PaginaRegistrada p;
            p.impressao = impressao(e.pagina.identidade);
            p.lado = e.pagina.lado;
            p.mime = e.pagina.mime;
            p.arquivos = std::move(e.arquivos);
            if (std::find(l.registro.ordem.begin(), l.registro.ordem.end(), e.pagina.id) == l.registro.ordem.end())
                l.registro.ordem.push_back(e.pagina.id);
            const std::string chave = chave_pagina(Fase::transcricao, e.pagina.id);
            l.registro.paginas[e.pagina.id] = std::move(p);
            pedidos.push_back(*pedido(l, Fase::transcricao, chave));
        }
    // The uploads first: should the job not be made now, a later run sends them without uploading again.
    salvar(l);
    submeter(l, Fase::transcricao, std::move(pedidos), false);
}

void LoteApi::enviar_metadados(Livro& l) {
    if (l.falhou) return;
    std::vector<PedidoLote> pedidos;
    for (const auto& id : l.registro.ordem) {
        const auto it = l.registro.paginas.find(id);
        if (it == l.registro.paginas.end()) continue;
        const PaginaRegistrada& p = it->second;
        if (p.concluida || !p.transcricao || p.metadados || p.arquivos.empty()) continue;
        if (l.registro.pedida(chave_pagina(Fase::metadados, id))) continue;
        // Only a page with text gets a metadata call, as in stage 1.
        const std::string texto = tr::normalizar_marcadores(tr::_remover_repeticoes(p.transcricao->texto));
        if (base::em_branco(texto) || texto.find("[PAGINA_VAZIA") != std::string::npos) continue;
        if (auto x = pedido(l, Fase::metadados, chave_pagina(Fase::metadados, id))) pedidos.push_back(std::move(*x));
    }
    submeter(l, Fase::metadados, std::move(pedidos), false);
}

tr::PaginaTranscrita LoteApi::transcrever_com_respostas(const Livro& l, const PaginaDoLivro& pagina,
                                                        const PaginaRegistrada& p) {
    const std::string preambulo = pagina.fotos.size() > 1 ? tr::PROMPT_FOTOS_COMPLEMENTARES : "";
    const std::string prompt_t = preambulo + tr::_prompt_transcricao(perfil_.VARIANTE_PROMPT);
    const std::string prompt_m = preambulo + tr::_prompt_metadados(perfil_.VARIANTE_PROMPT);
    bool t_usada = false, m_usada = false;
    std::shared_ptr<ai::ImagensDaPagina> imagens;  // split again only for a call the batch did not answer
    tr::ConfigTranscricao config;
    config.tipo = perfil_.VARIANTE_PROMPT;
    config.cliente = &cliente_;
    config.chamar = [&](tr::TipoChamada tipo, const ai::Imagens&, std::string_view, std::string_view prompt,
                        std::string_view n) -> ai::Resultado {
        if (tipo == tr::TipoChamada::transcricao && !t_usada && prompt == prompt_t) {
            t_usada = true;
            return {p.transcricao->texto, p.transcricao->aviso};
        }
        if (tipo == tr::TipoChamada::metadados && !m_usada && p.metadados && prompt == prompt_m) {
            m_usada = true;
            return {p.metadados->texto, p.metadados->aviso};
        }
        if (!imagens)
            imagens = std::make_shared<ai::ImagensDaPagina>(
                [pasta = l.pasta, pagina] { return imagens_da_pagina(pasta, pagina); }, pagina.mime, pagina.id);
        return cliente_._chamar_gemini_imagem(*imagens, prompt, n);
    };
    // The batch's answers stand for the calls: the images are not needed for them.
    tr::PaginaTranscrita r = tr::transcrever_pagina(config, ai::Imagens(pagina.fotos.size()), pagina.mime, pagina.id);
    if (imagens) imagens->apagar(cliente_);
    return r;
}

void LoteApi::concluir_paginas(Livro& l) {
    if (l.falhou) return;
    std::map<std::string, PaginaDoLivro> atuais;
    try {
        for (auto& p : paginas_do_livro(l.pasta, nullptr))
            atuais.emplace(p.id, std::move(p));
    } catch (const std::exception& e) {
        log(l, fmt::format("a pasta não pôde ser lida: {}", e.what()));
        l.falhou = true;
        l.status = SAIDA_FALHA;
        return;
    }
    tr::Manifesto manifesto(l.pasta / tr::PASTA_PAGINAS);
    int gravadas = 0, pendentes = 0;
    for (const auto& id : l.registro.ordem) {
        const auto it = l.registro.paginas.find(id);
        if (it == l.registro.paginas.end()) continue;
        PaginaRegistrada& p = it->second;
        if (p.concluida) continue;
        const auto apagar_imagens = [&] {
            for (const auto& a : p.arquivos)
                ai::apagar_arquivo(cliente_, a.nome);
            p.arquivos.clear();
        };
        if (!p.transcricao) {
            ++pendentes;
            log(l, fmt::format("{}: {} — fica para a Etapa 1 normal", id,
                               p.pendente.empty() ? "sem resposta do lote" : p.pendente));
            apagar_imagens();
            continue;
        }
        const auto atual = atuais.find(id);
        if (atual == atuais.end() || impressao(atual->second.identidade) != p.impressao) {
            // Never a page's text under another page: the photos changed since.
            ++pendentes;
            log(l, fmt::format("{}: as fotos mudaram desde o envio — a resposta do lote não é usada", id));
            p.transcricao.reset();
            p.metadados.reset();
            apagar_imagens();
            continue;
        }
        const tr::PaginaTranscrita r = transcrever_com_respostas(l, atual->second, p);
        const bool inteira = r.falha.empty() && r.falha_metadados.empty() && !r.texto.empty();
        if (inteira && tr::gravar_pagina_bruta(l.pasta, id, r.texto)) {
            manifesto.registrar(id, atual->second.identidade, tr::nome_pagina_bruta(id), r.texto);
            p.concluida = true;
            p.transcricao.reset();
            p.metadados.reset();
            p.pendente.clear();
            ++gravadas;
        } else {
            ++pendentes;
            p.pendente = r.falha.empty() ? r.falha_metadados : r.falha;
            log(l, fmt::format("{}: {} — fica para a Etapa 1 normal", id,
                               base::prefixo(p.pendente.empty() ? "sem texto" : p.pendente, 200)));
        }
        apagar_imagens();
    }
    salvar(l);
    log(l, fmt::format("{} página(s) do lote gravadas em {}/{}{}", gravadas, tr::PASTA_PAGINAS, tr::ARQUIVO_MANIFESTO,
                       pendentes ? fmt::format("; {} sem resposta do lote vão pela chamada normal", pendentes) : ""));
}

void LoteApi::enviar_extracao(Livro& l) {
    if (l.falhou) return;
    const auto pasta_txt = ex::pasta_de_entrada(l.pasta);
    if (!pasta_txt) return;  // stage 2 says why
    ex::ContextoEtapa2 contexto{perfil_, nullptr, campos_da_execucao(perfil_, o_), base::aparar(o_.livro), nullptr, {}};
    std::vector<PedidoLote> pedidos;
    try {
        int indice = 0;
        for (const ex::GrupoTxt& g : ex::agrupar_txt_por_certidao(ex::listar_txt(*pasta_txt))) {
            ex::CertidaoTxt c;
            c.indice = ++indice;
            c.matricula = ex::matricula_do_nome(g.base);
            for (const auto& a : g.arquivos)
                c.txt_paths.push_back(*pasta_txt / a);
            std::optional<std::string> prompt;
            try {
                prompt = ex::prompt_da_certidao(c, contexto);
            } catch (const std::exception&) {
                continue;  // an unreadable file: stage 2 reports it
            }
            if (!prompt) continue;
            const std::string chave = chave_extracao(*prompt);
            l.prompts[chave] = *prompt;
            if (l.registro.extracao.count(chave) || l.registro.pedida(chave)) continue;
            if (std::any_of(pedidos.begin(), pedidos.end(), [&](const PedidoLote& p) { return p.chave == chave; }))
                continue;  // the same text twice: one request answers both
            pedidos.push_back(*pedido(l, Fase::extracao, chave));
        }
    } catch (const std::exception& e) {
        log(l, fmt::format("os TXT não puderam ser listados: {}", e.what()));
        return;
    }
    if (pedidos.empty() && !l.registro.em_aberto(Fase::extracao)) log(l, "nenhuma certidão nova para extrair");
    submeter(l, Fase::extracao, std::move(pedidos), false);
}

void LoteApi::guardar(Livro& l, Fase f, const std::string& chave, const ai::Resultado& r) {
    if (f == Fase::extracao) {
        l.registro.extracao[chave] = {r.texto, r.aviso};
        return;
    }
    const auto id = pagina_da_chave(chave, f);
    const auto it = id ? l.registro.paginas.find(*id) : l.registro.paginas.end();
    if (it == l.registro.paginas.end()) return;
    (f == Fase::transcricao ? it->second.transcricao : it->second.metadados) = RespostaGuardada{r.texto, r.aviso};
    it->second.pendente.clear();
}

void LoteApi::deixar_pendente(Livro& l, Fase f, const std::string& chave, const std::string& motivo) {
    if (f == Fase::extracao) return;  // the record goes by the normal call in stage 2
    const auto id = pagina_da_chave(chave, f);
    const auto it = id ? l.registro.paginas.find(*id) : l.registro.paginas.end();
    if (it != l.registro.paginas.end()) it->second.pendente = motivo;
}

void LoteApi::tratar_fim(Livro& l, std::size_t indice, const ai::SituacaoLote& s) {
    TrabalhoRegistrado& t = l.registro.trabalhos[indice];
    ai::ContagemTokens& tokens = t.fase == Fase::extracao ? *l.tokens_texto : *l.tokens_imagem;
    if (s.estado == ai::EstadoLote::concluido) {
        std::string motivo;
        ai::ContagemTokens deste;
        const auto r = ai::obter_resultados(cliente_, s, t.chaves, deste, &motivo);
        if (!r) {
            if (++t.falhas_de_coleta < FALHAS_DE_COLETA) return;  // tried again at the next round
            t.estado = EstadoTrabalho::desistido;
            log(l, fmt::format("resultados de {} não puderam ser baixados ({}): os pedidos vão pela chamada normal",
                               t.nome, motivo));
            for (const auto& c : t.chaves)
                deixar_pendente(l, t.fase, c, "resultados do lote não puderam ser baixados");
            return;
        }
        tokens.somar(deste);
        cliente_.somar_tokens(
            t.fase == Fase::extracao ? ai::Cliente::Contagem::lote_texto : ai::Cliente::Contagem::lote_imagem, deste);
        for (const auto& [chave, resposta] : r->respostas)
            guardar(l, t.fase, chave, resposta);
        for (const auto& [chave, falha] : r->falhas) {
            deixar_pendente(l, t.fase, chave, "pedido falhou no lote: " + base::prefixo(falha, 200));
            log(l, fmt::format("pedido {} falhou no lote ({}): vai pela chamada normal", chave,
                               base::prefixo(falha, 200)));
        }
        for (const auto& problema : r->problemas)
            log(l, fmt::format("{}: {}", t.nome, problema));
        for (const auto& c : t.chaves)
            if (!r->respostas.count(c) && !r->falhas.count(c))
                deixar_pendente(l, t.fase, c, "sem resultado utilizável no arquivo de resultados do lote");
        t.estado = EstadoTrabalho::coletado;
        log(l, fmt::format("trabalho {} concluído: {} resposta(s), {} falha(s), {} linha(s) com problema", t.nome,
                           r->respostas.size(), r->falhas.size(), r->problemas.size()));
        return;
    }
    static constexpr std::string_view ESTADOS[] = {"pendente",  "em execução", "concluído",
                                                   "com falha", "expirado",    "cancelado"};
    const std::string estado(ESTADOS[static_cast<int>(s.estado)]);
    const std::string porque = s.erro.empty() ? "" : " (" + s.erro + ")";
    if (!t.reenvio) {
        t.estado = EstadoTrabalho::falhou;
        const Fase fase = t.fase;
        const std::vector<std::string> chaves = t.chaves;  // t may move as the list grows
        std::vector<PedidoLote> pedidos;
        for (const auto& c : chaves)
            if (auto p = pedido(l, fase, c)) pedidos.push_back(std::move(*p));
        log(l, fmt::format("trabalho {} terminou {}{}: enviado de novo, uma vez", t.nome, estado, porque));
        submeter(l, fase, std::move(pedidos), true);
        return;
    }
    t.estado = EstadoTrabalho::desistido;
    log(l, fmt::format("trabalho {} terminou {} de novo{}: seus {} pedido(s) vão pela chamada normal", t.nome, estado,
                       porque, t.chaves.size()));
    for (const auto& c : t.chaves)
        deixar_pendente(l, t.fase, c, fmt::format("o trabalho do lote terminou {} duas vezes", estado));
}

bool LoteApi::aguardar() {
    double espera = ESPERA_INICIAL_LOTE;
    std::map<std::string, std::string> avisados;  // job -> last reading failure reported
    for (;;) {
        std::size_t total = 0, prontos = 0, abertos = 0;
        for (Livro& l : livros_) {
            bool mudou = false;
            for (std::size_t i = 0; i < l.registro.trabalhos.size(); ++i) {
                if (l.registro.trabalhos[i].estado != EstadoTrabalho::enviado) continue;
                if (parado()) return false;
                const std::string nome = l.registro.trabalhos[i].nome;
                std::string motivo;
                const auto s = ai::consultar_trabalho(cliente_, nome, &motivo);
                if (!s) {
                    if (avisados[nome] != motivo)
                        log(l, fmt::format("situação de {} ilegível agora: {}", nome, motivo));
                    avisados[nome] = motivo;
                    continue;
                }
                if (!ai::terminal(s->estado)) continue;
                tratar_fim(l, i, *s);
                mudou = true;
            }
            if (mudou) salvar(l);
            for (const auto& t : l.registro.trabalhos) {
                if (t.estado == EstadoTrabalho::falhou) continue;  // counted in its resubmission
                ++total;
                if (t.estado == EstadoTrabalho::enviado)
                    ++abertos;
                else
                    ++prontos;
            }
        }
        if (abertos == 0) return true;
        console_.progresso(fmt::format("[lote da API] {}/{} trabalho(s) concluído(s) — nova consulta em {:.0f} s",
                                       prontos, total, espera));
        for (double resta = espera; resta > 0; resta -= 1) {
            if (parado()) return false;
            base::dormir(base::Segundos(std::min(resta, 1.0)));
        }
        espera = std::min(espera * CRESCIMENTO_ESPERA_LOTE, ESPERA_MAXIMA_LOTE);
    }
}

void LoteApi::anexar_tokens(const std::string& log_path, const ai::ContagemTokens& c, std::string_view rotulo) const {
    if (log_path.empty() || c.chamadas.load() == 0) return;
    shell::LogExecucao(log_path).anexar(
        "\n" + ai::resumo_tokens_lote(c, rotulo, cliente_.precos(), ai::ler_fator_preco_lote()) +
        "(respostas do lote coletadas nesta execução)\n");
}

execucao::Final LoteApi::rodar_etapa(Livro& l, execucao::Etapas etapa) {
    const execucao::Cronometro cronometro;
    const execucao::Retornos retornos = retornos_do_console(o_, console_, cronometro);

    execucao::Servicos servicos;
    servicos.cliente = std::shared_ptr<ai::Cliente>(&cliente_, [](ai::Cliente*) {});
    std::atomic<int> do_lote{0}, normais{0};
    const ai::ModeloTextoREST texto(cliente_, cliente_._carregar_api_key(), perfil_.SYSTEM_INSTRUCTION_EXTRACAO);
    if (etapa == execucao::Etapas::etapa2) {
        // The batch's answer for every prompt it was asked; the normal call for the rest.
        servicos.etapa2.chamar = [&](std::string_view prompt) -> std::string {
            const auto it = l.registro.extracao.find(chave_extracao(prompt));
            if (it == l.registro.extracao.end()) {
                ++normais;
                return ai::_chamar_gemini_texto(texto, prompt);
            }
            ++do_lote;
            if (!it->second.aviso.empty())
                shell::diag::aviso("_chamar_gemini_texto: " + base::prefixo(it->second.aviso, 200));
            return it->second.texto;
        };
    }
    const execucao::Final fim = execucao::_rodar_tudo(
        perfil_, l.pasta.string(), campos_da_execucao(perfil_, o_), retornos, [this] { return parado(); }, etapa,
        servicos, etapa == execucao::Etapas::etapa1 || o_.retomar);
    console_.encerrar_progresso();
    if (etapa == execucao::Etapas::etapa2) {
        log(l, fmt::format("Etapa 2: {} chamada(s) respondida(s) pelo lote, {} pela chamada normal", do_lote.load(),
                           normais.load()));
        anexar_tokens(fim.log_path, *l.tokens_texto, "Etapa 2");
    } else {
        anexar_tokens(fim.log_path, *l.tokens_imagem, "Etapa 1");
    }
    return fim;
}

int LoteApi::rodar() {
    for (const std::string& p : o_.pastas) {
        Livro l;
        l.pasta = base::aparar(p);
        l.nome = l.pasta.filename().empty() ? l.pasta.string() : l.pasta.filename().string();
        try {
            l.registro = ler_registro(l.pasta);
        } catch (const std::exception& e) {
            log(l, e.what());
            l.falhou = true;
            l.status = SAIDA_FALHA;
        }
        livros_.push_back(std::move(l));
    }
    const execucao::Etapas etapas = etapas_de(o_.etapa);
    log(fmt::format("{} livro(s); preço de lote: {:.0f} % do preço normal (GEMINI_FATOR_PRECO_LOTE)", livros_.size(),
                    100 * ai::ler_fator_preco_lote()));
    const auto interrompido = [&] {
        for (Livro& l : livros_)
            if (!l.falhou) salvar(l);
        console_.encerrar_progresso();
        log("interrompido: os trabalhos enviados continuam no serviço; rode de novo com --lote-api para coletá-los.");
        return SAIDA_PARADA;
    };

    if (etapas != execucao::Etapas::etapa2) {
        for (Livro& l : livros_)
            if (!parado()) enviar_transcricoes(l);
        if (parado() || !aguardar()) return interrompido();
        for (Livro& l : livros_)
            enviar_metadados(l);
        if (parado() || !aguardar()) return interrompido();
        for (Livro& l : livros_) {
            if (parado()) return interrompido();
            concluir_paginas(l);
            if (l.falhou) continue;
            console_.painel("");
            console_.painel(fmt::format("== {} ==", l.pasta.string()));
            const execucao::Final fim = rodar_etapa(l, execucao::Etapas::etapa1);
            if (fim.tipo != execucao::Final::Tipo::normal) {
                l.falhou = true;
                l.status = anunciar_fim(perfil_, fim, cliente_.segredos(), console_);
            } else if (etapas == execucao::Etapas::etapa1) {
                l.status = anunciar_fim(perfil_, fim, cliente_.segredos(), console_);
            }
        }
    }
    if (etapas != execucao::Etapas::etapa1) {
        for (Livro& l : livros_)
            if (!parado()) enviar_extracao(l);
        if (parado() || !aguardar()) return interrompido();
        for (Livro& l : livros_) {
            if (l.falhou) continue;
            if (parado()) return interrompido();
            console_.painel("");
            console_.painel(fmt::format("== {} ==", l.pasta.string()));
            const execucao::Final fim = rodar_etapa(l, execucao::Etapas::etapa2);
            l.status = anunciar_fim(perfil_, fim, cliente_.segredos(), console_);
        }
    }

    const auto precos = cliente_.precos();
    const double fator = ai::ler_fator_preco_lote();
    console_.painel("");
    for (const auto& [c, rotulo] : {std::pair{&cliente_.tokens(ai::Cliente::Contagem::imagem), "Etapa 1"},
                                    {&cliente_.tokens(ai::Cliente::Contagem::texto), "Etapa 2"}})
        for (const std::string& linha : base::dividir_linhas(ai::resumo_tokens(*c, rotulo, precos)))
            console_.painel(linha);
    for (const auto& [c, rotulo] : {std::pair{&cliente_.tokens(ai::Cliente::Contagem::lote_imagem), "Etapa 1"},
                                    {&cliente_.tokens(ai::Cliente::Contagem::lote_texto), "Etapa 2"}})
        for (const std::string& linha : base::dividir_linhas(ai::resumo_tokens_lote(*c, rotulo, precos, fator)))
            console_.painel(linha);
    int status = SAIDA_NORMAL;
    for (const Livro& l : livros_)
        if (l.status == SAIDA_FALHA || (l.status == SAIDA_PARADA && status == SAIDA_NORMAL)) status = l.status;
    return parado() && status == SAIDA_NORMAL ? SAIDA_PARADA : status;
}

}  // namespace

int executar_lote_api(const Opcoes& opcoes, Console& console, std::atomic<bool>& parar) {
    const shell::PerfilCertidao& perfil = shell::perfil_por_codigo(opcoes.tipo);
    const execucao::Inicio inicio = iniciar(opcoes, campos_da_execucao(perfil, opcoes), console);
    if (inicio.recusa) return SAIDA_FALHA;
    try {
        inicio.cliente->_validar_chave();
    } catch (const std::exception& e) {
        console.erro(fmt::format("Erro ao inicializar Gemini: {}", e.what()));
        return SAIDA_FALHA;
    }
    const auto avisos = inicio.cliente->ouvir_avisos([&](const std::string& l) { console.painel(l); });
    const auto parar_execucao = inicio.parar;
    LoteApi lote(
        opcoes, console, [&parar, parar_execucao] { return parar.load() || parar_execucao->load(); }, perfil,
        *inicio.cliente);
    return lote.rodar();
}

}  // namespace certidoes::lote
