#include "transcription/etapa1.h"

#include "ai/cliente.h"
#include "base/arquivos.h"
#include "base/relogio.h"
#include "base/texto.h"
#include "transcription/execucao_etapa1.h"
#include "transcription/fila_paginas.h"
#include "transcription/folhas.h"
#include "transcription/fotos.h"
#include "transcription/paginas_brutas.h"
#include "transcription/sequencia.h"
#include "transcription/textos_etapa1.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace certidoes::transcription {

namespace fs = std::filesystem;

namespace {

ResultadoEtapa1 falha(ResultadoEtapa1::Motivo motivo, std::string log_path, std::string mensagem) {
    ResultadoEtapa1 r;
    r.motivo = motivo;
    r.log_path = std::move(log_path);
    r.erros.push_back(std::move(mensagem));
    return r;
}

// What killed runs left behind: their page spools in the temporary folder and
// the temporary files of interrupted replaces in the folders a run writes.
void limpar_restos_de_execucoes_mortas(const fs::path& pasta) {
    base::remover_pastas_orfas(PREFIXO_SPOOL);
    for (const fs::path& p : {pasta, pasta / T_PASTA_SAIDA, pasta / T_PASTA_SAIDA_N, pasta / PASTA_PAGINAS})
        if (!base::e_link_simbolico(p)) base::remover_temporarios_orfaos(p);
}

// The record files, and for marriage books the sequence correction.
std::vector<CertidaoGravada> segmentar(const ExecucaoEtapa1& e, const fs::path& pasta_txt,
                                       const std::vector<std::string>& ids,
                                       const std::map<std::string, std::string>& transcricoes) {
    // Record files go only into a real folder of the book: a link there fails the run, naming it.
    base::exigir_pasta_real(pasta_txt);
    std::error_code ec;
    const bool reutilizada = fs::is_directory(pasta_txt, ec) && !fs::is_empty(pasta_txt, ec);
    base::criar_pasta_real(pasta_txt);
    _t_log(e.log, fmt::format("SEGMENTAÇÃO — pasta de saída: {} ({})", pasta_txt.string(),
                              reutilizada ? "reutilizada" : "criada"));
    std::vector<CertidaoGravada> gravadas = segmentar_e_gravar(ids, transcricoes, pasta_txt, e.log, e.parar);
    if (e.perfil.CORRIGE_SEQUENCIA) corrigir_sequencia_matriculas(gravadas, pasta_txt, e.log);
    return gravadas;
}

bool algum_texto(const std::map<std::string, std::string>& textos) {
    return std::any_of(textos.begin(), textos.end(), [](const auto& par) { return !base::em_branco(par.second); });
}

// The summary and the run's last log line.
void registrar_fim(const ExecucaoEtapa1& e, const Transcricoes& t, const std::vector<CertidaoGravada>& gravadas,
                   const fs::path& pasta_txt, const fs::path& combinado) {
    std::string sumario = resumo_do_log(e.fotos.size(), gravadas, pasta_txt, combinado, e.cliente());
    if (e.opcoes.retomar) sumario += resumo_da_retomada(static_cast<std::size_t>(t.reaproveitadas), t.ids.size());
    e.log.anexar(sumario);
    _t_log(e.log, "ETAPA 1 CONCLUÍDA.");
}

ResultadoEtapa1 sucesso(const Transcricoes& t, std::size_t gravadas, const fs::path& pasta_txt, std::string log_path) {
    ResultadoEtapa1 r;
    r.qtd_txt = static_cast<int>(gravadas);
    r.pasta_txt = pasta_txt.string();
    r.log_path = std::move(log_path);
    r.erros = t.mensagens;
    r.paginas_reaproveitadas = t.reaproveitadas;
    return r;
}

}  // namespace

ResultadoEtapa1 _t_executar(const shell::PerfilCertidao& perfil, const fs::path& pasta,
                            const base::Progresso& callback_progresso, const TestaParada& parar_flag,
                            std::string_view folha_dir_inicial, std::string_view /*lado_numerado*/,
                            const ServicosEtapa1& servicos, const OpcoesEtapa1& opcoes) {
    const std::vector<std::string> fotos = listar_fotos(pasta);
    if (fotos.empty()) return falha(ResultadoEtapa1::Motivo::sem_fotos, "", "Nenhuma imagem encontrada na pasta.");
    limpar_restos_de_execucoes_mortas(pasta);

    const base::Instante inicio = base::agora();
    const std::string ts = base::formatar_local(inicio, "%Y%m%d_%H%M%S");
    Manifesto manifesto(pasta / PASTA_PAGINAS);
    ai::Cliente sem_cliente;  // calls without a client fail as without a key
    ServicosEtapa1 com_cliente = servicos;
    if (!com_cliente.cliente) com_cliente.cliente = &sem_cliente;
    const base::Segredos& chave = com_cliente.cliente->segredos();
    const ExecucaoEtapa1 e{perfil,
                           pasta,
                           callback_progresso,
                           parar_flag,
                           com_cliente,
                           fotos,
                           ts,
                           shell::LogExecucao(pasta / fmt::format("transcricao_log_{}.txt", ts), chave),
                           opcoes,
                           manifesto};
    e.log.criar(cabecalho_do_log(pasta, fotos.size(), inicio, REVISAO_ATIVA, e.cliente().T_GEMINI_MODEL));
    const std::string log_path = e.log.caminho().string();
    // Said before anything is paid for: record files have nowhere to go, and
    // what goes to the other two folders is not kept.
    try {
        base::exigir_pasta_real(pasta / T_PASTA_SAIDA);
    } catch (const base::ErroLinkSimbolico& ex) {
        _t_log(e.log, fmt::format("❌ {}", ex.what()));
        return falha(ResultadoEtapa1::Motivo::pasta_invalida, log_path, ex.what());
    }
    for (const fs::path& p : {pasta / T_PASTA_SAIDA_N, pasta / PASTA_PAGINAS}) {
        try {
            base::exigir_pasta_real(p);
        } catch (const base::ErroLinkSimbolico& ex) {
            _t_log(e.log, fmt::format("⚠️ {}", ex.what()));
        }
    }

    try {
        if (servicos.validar_chave) {
            servicos.validar_chave();
        } else {
            e.cliente()._validar_chave();
            // A model the service does not offer is found before any photo is sent.
            e.cliente().verificar_modelos();
        }
    } catch (const std::exception& ex) {
        return falha(ResultadoEtapa1::Motivo::chave, log_path,
                     fmt::format("Erro ao inicializar Gemini: {}", ex.what()));
    }

    _t_log(e.log, linha_divisao(fotos.size()));
    const PrimeiraFolha primeira = resolver_primeira_folha(folha_dir_inicial);
    if (!primeira.aviso.empty()) _t_log(e.log, primeira.aviso);

    const auto transcricoes = transcrever_fila(e, primeira.meia);
    if (!transcricoes) return falha(ResultadoEtapa1::Motivo::parada, log_path, "Interrompido durante a transcrição.");
    if (!algum_texto(transcricoes->textos))
        return falha(ResultadoEtapa1::Motivo::sem_texto, log_path,
                     falha_sem_texto(e.log, transcricoes->ids.size(), e.cliente()));

    const fs::path combinado = gravar_transcricoes(pasta, ts, e.log, transcricoes->ids, transcricoes->textos);
    const fs::path pasta_txt = pasta / T_PASTA_SAIDA;
    const std::vector<CertidaoGravada> gravadas = segmentar(e, pasta_txt, transcricoes->ids, transcricoes->textos);
    e.informar(100, fmt::format("{} certidão(ões) gravada(s)", gravadas.size()));
    registrar_fim(e, *transcricoes, gravadas, pasta_txt, combinado);
    return sucesso(*transcricoes, gravadas.size(), pasta_txt, log_path);
}

}  // namespace certidoes::transcription
