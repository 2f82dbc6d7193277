#include "execucao/controle.h"

#include "ai/cliente.h"
#include "base/texto.h"
#include "extraction/etapa2.h"
#include "extraction/grupos.h"
#include "shell/configuracao.h"
#include "shell/logs.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace certidoes::execucao {

namespace {

const std::string SEPARADOR(60, '=');

Final falha(std::string mensagem) {
    Final f;
    f.tipo = Final::Tipo::falha;
    f.mensagem = std::move(mensagem);
    return f;
}

// Record files that stage 2 will read, for the heading of a run without stage 1.
std::size_t arquivos_de_entrada(const std::string& pasta) {
    try {
        const auto entrada = extraction::pasta_de_entrada(pasta);
        return entrada ? extraction::listar_txt(*entrada).size() : 0;
    } catch (const std::exception&) {
        return 0;  // stage 2 reports it
    }
}

}  // namespace

std::optional<Recusa> verificar_inicio(const std::string& pasta, const std::string& chave, const std::string& modelo_t,
                                       const std::string& modelo_e, const std::vector<std::string>& campos,
                                       const std::string& folha, bool etapa1) {
    if (base::aparar(pasta).empty()) return Recusa{TipoDialogo::aviso, "Aviso", "Selecione a pasta das imagens.", ""};
    if (chave.empty())
        return Recusa{TipoDialogo::aviso, "Aviso", "Chave Gemini não configurada para este cartório.", ""};
    std::vector<std::string> sem_modelo;
    if (etapa1 && modelo_t.empty()) sem_modelo.push_back("Etapa 1");
    if (modelo_e.empty()) sem_modelo.push_back("Etapa 2");
    if (!sem_modelo.empty()) {
        const std::string lista = base::juntar(sem_modelo, ", ");
        return Recusa{TipoDialogo::erro, "Erro",
                      fmt::format("Falha de identificação do modelo de IA\n\nSem modelo configurado para: {}.", lista),
                      fmt::format("ERRO — Falha de identificação do modelo de IA ({})", lista)};
    }
    if (campos.empty()) return Recusa{TipoDialogo::aviso, "Aviso", "Selecione ao menos um campo para extracao.", ""};
    if (etapa1 && base::aparar(folha).empty())
        return Recusa{TipoDialogo::aviso, "Aviso",
                      "Informe o No da 1a folha.\nO preenchimento deste campo e obrigatorio.", ""};
    return std::nullopt;
}

Inicio iniciar_execucao(const PedidoInicio& pedido, std::atomic<bool>& parar, const ai::Cliente* anterior) {
    const std::string chave = shell::_carregar_key();
    const std::string modelo_t = shell::_ler_env("T_GEMINI_MODEL");
    const std::string modelo_e = shell::_ler_env("E_GEMINI_MODEL");
    if (auto recusa =
            verificar_inicio(pedido.pasta, chave, modelo_t, modelo_e, pedido.campos, pedido.folha, pedido.etapa1))
        return {std::move(recusa), nullptr};
    parar = false;
    auto cliente = std::make_shared<ai::Cliente>(chave, modelo_t, modelo_e, &parar);
    if (anterior) cliente->herdar(*anterior);
    return {std::nullopt, std::move(cliente)};
}

Final _rodar_tudo(const shell::PerfilCertidao& perfil, const std::string& pasta, const std::vector<std::string>& campos,
                  const Retornos& retornos, const base::TestaParada& parar, Etapas etapas, const Servicos& servicos,
                  bool retomar) {
    const auto log = [&](const std::string& l) {
        if (retornos.log) retornos.log(l);
    };
    std::size_t qtd_txt = 0;
    if (etapas != Etapas::etapa2) {
        log(SEPARADOR);
        log("ETAPA 1 — Transcricao JPG/TIF -> TXT");
        log(SEPARADOR);

        transcription::ServicosEtapa1 servicos1 = servicos.etapa1;
        if (servicos.cliente) servicos1.cliente = servicos.cliente.get();
        transcription::ResultadoEtapa1 r1;
        try {
            const auto [folha, lado] =
                retornos.etapa1 ? retornos.etapa1() : std::pair<std::string, std::string>{"1", "direita"};
            r1 = transcription::_t_executar(perfil, pasta, retornos.progresso, parar, folha, lado, servicos1,
                                            transcription::OpcoesEtapa1{retomar});
        } catch (const std::exception& e) {
            shell::diag::erro("Etapa 1 falhou", e.what());
            log(fmt::format("[ERRO T1] {}", e.what()));
            return falha(fmt::format("Etapa 1 falhou:\n{}", e.what()));
        }
        for (const auto& e : r1.erros)
            log(fmt::format("  [ATENCAO T1] {}", e));
        log(fmt::format("Etapa 1 concluida: {} TXT em {}", r1.qtd_txt, r1.pasta_txt));

        if (parar && parar()) {
            Final f;
            f.tipo = Final::Tipo::parado;
            f.quota = servicos1.cliente && servicos1.cliente->QUOTA_ESGOTADA.load();
            return f;
        }
        if (r1.qtd_txt == 0) {
            log("[ATENCAO] Nenhum TXT gerado. Verifique as imagens da pasta.");
            return falha(
                "Nenhum arquivo TXT foi gerado na Etapa 1.\nVerifique se ha imagens JPG/TIF na pasta selecionada.");
        }
        if (etapas == Etapas::etapa1) {
            Final f;
            f.ok = r1.qtd_txt;
            f.pasta_txt = r1.pasta_txt;
            f.log_path = r1.log_path;
            f.erros = r1.erros;
            return f;
        }
        log("");
        qtd_txt = static_cast<std::size_t>(r1.qtd_txt);
    } else {
        qtd_txt = arquivos_de_entrada(pasta);
    }

    log(SEPARADOR);
    log(fmt::format("ETAPA 2 — Extracao TXT -> CSV  ({} arquivo(s))", qtd_txt));
    log(SEPARADOR);
    if (retornos.etapa2) retornos.etapa2(std::string(STATUS_ETAPA2));
    extraction::ServicosEtapa2 servicos2 = servicos.etapa2;
    if (servicos.cliente) servicos2.cliente = servicos.cliente.get();
    extraction::ResultadoEtapa2 r2;
    try {
        // Read now, so that an edit made during stage 1 counts.
        const std::string livro = base::aparar(retornos.livro ? retornos.livro() : std::string());
        r2 = extraction::_e_executar(perfil, pasta, campos, retornos.progresso_extracao, parar, retornos.log, livro,
                                     servicos2, retomar);
    } catch (const std::exception& e) {
        shell::diag::erro("Etapa 2 falhou", e.what());
        log(fmt::format("[ERRO T2] {}", e.what()));
        return falha(fmt::format("Etapa 2 falhou:\n{}", e.what()));
    }
    Final f;
    f.ok = r2.ok;
    f.erro = r2.erro;
    f.csv_path = r2.csv_path;
    f.log_path = r2.log_path;
    f.erros = std::move(r2.erros);
    return f;
}

Reaproveitavel reaproveitavel(const shell::PerfilCertidao& perfil, const std::string& pasta) {
    Reaproveitavel r;
    const std::filesystem::path p = base::aparar(pasta);
    r.paginas = transcription::Manifesto(p / transcription::PASTA_PAGINAS).candidatas(p);
    r.linhas = extraction::linhas_do_csv_mais_recente(perfil, p);
    return r;
}

std::string bloco_de_erros(const std::vector<std::string>& erros) {
    if (erros.empty()) return "";
    std::string b = "\n\nArquivos com erro:";
    for (std::size_t i = 0; i < erros.size() && i < 10; ++i)
        b += "\n  " + erros[i];
    if (erros.size() > 10) b += fmt::format("\n  ... e mais {} (ver log)", erros.size() - 10);
    return b;
}

std::string texto_fim_ok(const Final& f) {
    return fmt::format("OK (CSV)  : {}\nErros     : {}\n\nCSV : {}\nLOG : {}{}", f.ok, f.erro, f.csv_path, f.log_path,
                       bloco_de_erros(f.erros));
}

std::string texto_fim_etapa1(const Final& f) {
    return fmt::format("TXT gerados : {}\n\nTXT : {}\nLOG : {}{}", f.ok, f.pasta_txt, f.log_path,
                       bloco_de_erros(f.erros));
}

std::string texto_fim_parado(const Final& f) {
    const std::string inicio = f.quota ? "COTA DA API ESGOTADA — execucao interrompida automaticamente.\nVerifique o "
                                         "plano/faturamento da chave Gemini deste cartorio.\n\n"
                                       : "Execucao parada pelo usuario.\n\n";
    return fmt::format("{}OK (CSV)  : {}\nErros     : {}\n\nCSV : {}\nLOG : {}", inicio, f.ok, f.erro,
                       f.csv_path.empty() ? "(nao gerado)" : f.csv_path,
                       f.log_path.empty() ? "(nao gerado)" : f.log_path);
}

std::vector<std::string> linhas_auditoria(const auditoria_termos::ResultadoAuditoria& r) {
    if (!r.erro.empty()) return {fmt::format("AUDITORIA — nao executada: {}", r.erro)};
    std::vector<std::string> linhas = {
        fmt::format("AUDITORIA — {} termo(s) justificado(s) por arquivos_N, {} ausente(s) sem justificativa.",
                    r.faltando_justificado.size(), auditoria_termos::total_faltando(r))};
    for (const auditoria_termos::Lacuna& lacuna : r.faltando_real) {
        const std::vector<std::string> numeros = auditoria_termos::numeros_da_lacuna(lacuna);
        for (const std::string& t : numeros)
            linhas.push_back(
                fmt::format("AUDITORIA — TERMO {} ausente na sequencia, sem arquivo correspondente em arquivos_N.", t));
        if (numeros.empty())
            linhas.push_back(
                fmt::format("AUDITORIA — TERMOS {} a {} ausentes na sequencia ({} termos seguidos), sem "
                            "arquivo correspondente em arquivos_N.",
                            lacuna.primeiro, lacuna.ultimo, auditoria_termos::tamanho(lacuna)));
    }
    return linhas;
}

void encerrar_processo_agora(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace certidoes::execucao
