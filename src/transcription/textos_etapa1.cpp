#include "transcription/textos_etapa1.h"

#include "ai/cliente.h"
#include "ai/corpo.h"
#include "ai/tokens.h"
#include "base/texto.h"
#include "shell/logs.h"
#include "transcription/paginas.h"
#include "transcription/paginas_brutas.h"

#include <fmt/format.h>

namespace certidoes::transcription {

namespace fs = std::filesystem;

namespace {

namespace diag = shell::diag;

std::string dica_de_falha(const std::string& erro_api) {
    const std::string minusculo = base::minusculas(erro_api);
    if (erro_api.find("404") != std::string::npos || minusculo.find("not found") != std::string::npos)
        return "\n\n➡ O modelo da Etapa 1 configurado não existe ou não está habilitado para a chave de API em uso. "
               "Corrija-o em Configurações → Modelo da Etapa 1.";
    if (erro_api.find("429") != std::string::npos || minusculo.find("quota") != std::string::npos)
        return "\n\n➡ Cota excedida para este modelo. O Pro tem cota menor que o Flash. Aguarde ou verifique o "
               "faturamento.";
    return "";
}

}  // namespace

std::string cabecalho_do_log(const fs::path& pasta, std::size_t n, const base::Instante& inicio, bool revisao,
                             const std::string& modelo) {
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
        base::formatar_local(inicio, "%d/%m/%Y %H:%M:%S"), base::para_log(pasta.string()), n, base::para_log(modelo),
        revisao ? "ATIVA (2 passadas)" : "desligada", ai::T_MAX_TOKENS, std::string(64, '='));
}

std::string linha_divisao(std::size_t fotos) {
    return fmt::format(
        "DIVISÃO — separando {} foto(s) em páginas esquerda/direita (resolução original; "
        "fotos pequenas ampliadas para {}px)",
        fotos, LARGURA_MINIMA);
}

std::string linha_par(const std::vector<std::string>& fotos, std::string_view des_esq, std::string_view des_dir) {
    return fmt::format(
        "PAR — {}: fotos complementares do mesmo livro aberto → páginas {}.jpg e "
        "{}.jpg, {} foto(s) por página",
        base::juntar(fotos, " + "), des_esq, des_dir, fotos.size());
}

std::string linha_falha_divisao(const std::vector<std::string>& fotos, std::string_view erro) {
    const std::string nomes = base::juntar(fotos, " + ");
    return fotos.size() > 1
               ? fmt::format("⚠️ DIVISÃO — falha no par {}: {} (fotos serão enviadas inteiras)", nomes, erro)
               : fmt::format("⚠️ DIVISÃO — falha em {}: {} (foto será enviada inteira)", nomes, erro);
}

void registrar_fila(const shell::LogExecucao& log, const std::vector<std::string>& ids, int trabalhadores) {
    std::vector<std::string> primeiros;
    for (std::size_t i = 0; i < ids.size() && i < 4; ++i)
        primeiros.push_back(ids[i]);
    _t_log(log,
           fmt::format("DIVISÃO — {} página(s) na fila, ordem: {} → ...", ids.size(), base::juntar(primeiros, " → ")));
    _t_log(log, fmt::format("TRANSCRIÇÃO — iniciando {} página(s) com {} thread(s)", ids.size(), trabalhadores));
}

void registrar_pagina(const shell::LogExecucao& log, const LinhasDaPagina& p, std::size_t total) {
    if (p.reaproveitada)
        _t_log(log, fmt::format("TRANSCRIÇÃO — {} reaproveitada de {} ({} caracteres, sem chamada à API) [{}/{}]", p.id,
                                PASTA_PAGINAS, p.caracteres, p.feita, total));
    else
        _t_log(log,
               fmt::format("TRANSCRIÇÃO — {} concluída ({} caracteres) [{}/{}]", p.id, p.caracteres, p.feita, total));
    for (const auto& linha : p.falhas)
        _t_log(log, linha);
}

std::vector<std::string> linhas_de_falha(const std::string& id, const PaginaTranscrita& p) {
    std::vector<std::string> linhas;
    if (!p.falha.empty())
        linhas.push_back(
            fmt::format("⚠️ TRANSCRIÇÃO — {} NÃO transcrita: {}", id, base::prefixo(p.falha, 300)));
    if (!p.falha_metadados.empty())
        linhas.push_back(
            fmt::format("⚠️ TRANSCRIÇÃO — {}: metadados não obtidos ({}); números de matrícula da "
                        "margem não conferidos",
                        id, base::prefixo(p.falha_metadados, 300)));
    return linhas;
}

std::vector<std::string> mensagens_de_falha(const std::string& id, const PaginaTranscrita& p) {
    std::vector<std::string> mensagens;
    if (!p.falha.empty()) {
        diag::aviso(fmt::format("Página {} não transcrita: {}", id, base::prefixo(p.falha, 300)));
        mensagens.push_back(base::para_log(fmt::format(
            "Página {} não transcrita (fotografe de novo ou repita a execução): {}", id, base::prefixo(p.falha, 200))));
    }
    if (!p.falha_metadados.empty())
        mensagens.push_back(
            base::para_log(fmt::format("Página {}: metadados não obtidos, confira os números de matrícula: {}", id,
                                       base::prefixo(p.falha_metadados, 200))));
    return mensagens;
}

std::string falha_sem_texto(const shell::LogExecucao& log, std::size_t paginas, const ai::Cliente& cliente) {
    std::string erro_api = cliente.ultimo_erro_api();
    if (erro_api.empty()) erro_api = "a API não retornou texto (motivo não informado)";
    std::string mensagem =
        fmt::format("FALHA: nenhuma das {} página(s) foi transcrita.\nModelo usado : {}\nErro da API  : {}", paginas,
                    cliente.T_GEMINI_MODEL, base::prefixo(erro_api, 400));
    std::string em_linha = mensagem;
    for (auto pos = em_linha.find('\n'); pos != std::string::npos; pos = em_linha.find('\n', pos))
        em_linha.replace(pos, 1, " | ");
    _t_log(log, "❌ " + em_linha);
    return mensagem + dica_de_falha(erro_api);
}

std::string resumo_do_log(std::size_t fotos, const std::vector<CertidaoGravada>& gravadas, const fs::path& pasta_txt,
                          const fs::path& transcricoes, const ai::Cliente& cliente) {
    std::size_t com_matricula = 0;
    std::vector<std::string> sem_folha;
    for (const auto& c : gravadas) {
        if (!c.matricula.empty()) ++com_matricula;
        if (c.folha.empty()) sem_folha.push_back(c.arquivo_txt);
    }
    std::string r = "\n" + base::repetir("═", 64) + "\nRESUMO FINAL\n";
    r += fmt::format("Imagens processadas : {}\n", fotos);
    r += fmt::format("Certidões gravadas  : {}\n", gravadas.size());
    r += fmt::format("  • com matrícula   : {}\n", com_matricula);
    r += fmt::format("  • parciais (_N)   : {}\n", gravadas.size() - com_matricula);
    r += fmt::format("  • SEM folha       : {}", sem_folha.size());
    if (!sem_folha.empty()) r += "  ⚠️ " + base::para_log(base::juntar(sem_folha, ", "));
    r += "\n\n";
    for (const auto& c : gravadas)
        r += base::para_log(fmt::format("  arquivos/{}  (folha {} | livro {} | {} caracteres | páginas {})",
                                        c.arquivo_txt, c.folha.empty() ? "?" : c.folha, c.livro.empty() ? "?" : c.livro,
                                        c.chars, base::juntar(c.paginas, ", "))) +
             "\n";
    r += fmt::format("\nPasta dos TXT : {}\n", base::para_log(pasta_txt.string()));
    r += fmt::format("Transcrições  : {}\n", base::para_log(transcricoes.string()));
    r += ai::resumo_tokens(cliente.tokens(ai::Cliente::Contagem::imagem), "Etapa 1", cliente.precos());
    return r;
}

std::string resumo_da_retomada(std::size_t reaproveitadas, std::size_t paginas) {
    return fmt::format("Páginas reaproveitadas: {} | transcritas agora: {}\n", reaproveitadas,
                       paginas - reaproveitadas);
}

}  // namespace certidoes::transcription
