#include "lote/lote.h"

#include "base/texto.h"
#include "execucao/controle.h"
#include "shell/logs.h"
#include "shell/perfis.h"

#include <fmt/format.h>

#include <algorithm>

namespace certidoes::lote {

const char* const AJUDA =
    "Uso: certidoes-lote --tipo casamento|nascimento|obito --pasta PASTA --folha ENTRADA\n"
    "                    [--lado direita|esquerda] [--livro N] [--campos CAMPO,CAMPO...]\n"
    "                    [--etapa 1|2|todas]\n"
    "\n"
    "Executa, sem janela, o que o botão Iniciar da ferramenta faz: transcreve as fotos da\n"
    "PASTA (Etapa 1) e grava um TXT por certidão em PASTA/arquivos.\n"
    "\n"
    "  --tipo    tipo do livro\n"
    "  --pasta   pasta das fotos do livro\n"
    "  --folha   designação da 1a página (por exemplo 1, 10 ou 0V)\n"
    "  --lado    lado numerado (padrão: direita)\n"
    "  --livro   número do livro usado na Etapa 2\n"
    "  --campos  campos da Etapa 2 (padrão: a seleção salva; sem seleção salva, todos)\n"
    "  --etapa   etapas a executar (padrão: todas; nesta versão só a Etapa 1 existe)\n"
    "\n"
    "Configuração: o arquivo .env ao lado do executável e as variáveis de ambiente\n"
    "(GEMINI_API_KEY, T_GEMINI_MODEL, E_GEMINI_MODEL, GEMINI_API_BASE, ...).\n"
    "Saída: as linhas do painel de log na saída padrão; o progresso na saída de erros.\n"
    "Ctrl-C (ou SIGTERM) pede a parada, como o botão Parar; um segundo sinal encerra na hora.\n"
    "Código de saída: 0 fim normal, 1 falha ou início recusado, 2 execução interrompida.\n";

std::variant<Opcoes, std::string> interpretar(const std::vector<std::string>& argumentos) {
    Opcoes o;
    for (std::size_t i = 0; i < argumentos.size(); ++i) {
        const std::string& a = argumentos[i];
        if (a == "--help" || a == "-h") {
            o.ajuda = true;
            return o;
        }
        std::string* destino = a == "--tipo"    ? &o.tipo
                               : a == "--pasta" ? &o.pasta
                               : a == "--folha" ? &o.folha
                               : a == "--lado"  ? &o.lado
                               : a == "--livro" ? &o.livro
                               : a == "--etapa" ? &o.etapa
                                                : nullptr;
        const bool campos = a == "--campos";
        if (!destino && !campos) return fmt::format("opção desconhecida: {}", a);
        if (i + 1 >= argumentos.size()) return fmt::format("falta o valor de {}", a);
        const std::string& valor = argumentos[++i];
        if (destino) {
            *destino = valor;
            continue;
        }
        std::vector<std::string> lista;
        std::size_t inicio = 0;
        while (inicio <= valor.size()) {
            const auto fim = std::min(valor.find(',', inicio), valor.size());
            const std::string campo = base::aparar(std::string_view(valor).substr(inicio, fim - inicio));
            if (!campo.empty()) lista.push_back(campo);
            inicio = fim + 1;
        }
        o.campos = std::move(lista);
    }
    if (o.tipo.empty()) return "falta --tipo (casamento, nascimento ou obito)";
    if (!shell::e_codigo_conhecido(o.tipo)) return fmt::format("tipo desconhecido: {}", o.tipo);
    if (o.lado != "direita" && o.lado != "esquerda")
        return fmt::format("lado inválido: {} (direita ou esquerda)", o.lado);
    if (o.etapa != "1" && o.etapa != "2" && o.etapa != "todas")
        return fmt::format("etapa inválida: {} (1, 2 ou todas)", o.etapa);
    if (o.campos) {
        const auto& perfil = shell::perfil_por_codigo(o.tipo);
        for (const auto& c : *o.campos)
            if (perfil.coluna_de(c).empty()) return fmt::format("campo desconhecido para {}: {}", o.tipo, c);
    }
    return o;
}

Console::Console(std::ostream& painel, std::ostream& erros, bool terminal)
    : painel_(painel), erros_(erros), terminal_(terminal) {}

void Console::painel(const std::string& linha) {
    std::lock_guard l(trava_);
    painel_ << linha << '\n' << std::flush;
}

void Console::progresso(const std::string& linha) {
    std::lock_guard l(trava_);
    progresso_atual_ = linha;
    if (terminal_)
        erros_ << "\r\033[K" << linha << std::flush;
    else
        erros_ << linha << '\n' << std::flush;
}

void Console::erro(const std::string& texto) {
    diagnostico(texto + "\n");
}

void Console::diagnostico(std::string_view linha) {
    std::lock_guard l(trava_);
    if (terminal_ && !progresso_atual_.empty()) erros_ << "\r\033[K";
    erros_ << linha << std::flush;
    if (terminal_ && !progresso_atual_.empty()) erros_ << progresso_atual_ << std::flush;
}

void Console::encerrar_progresso() {
    std::lock_guard l(trava_);
    if (terminal_ && !progresso_atual_.empty()) erros_ << '\n' << std::flush;
    progresso_atual_.clear();
}

int executar(const Opcoes& opcoes, Console& console, std::atomic<bool>& parar) {
    if (opcoes.etapa != "1") {
        console.erro("A Etapa 2 (TXT -> CSV) ainda não foi construída nesta versão do programa; use --etapa 1.");
        return SAIDA_FALHA;
    }
    const shell::PerfilCertidao& perfil = shell::perfil_por_codigo(opcoes.tipo);
    shell::diag::configurar(perfil.PROGRAMA_CODIGO, [&console](std::string_view l) { console.diagnostico(l); });

    execucao::PedidoInicio pedido{opcoes.pasta, {}, opcoes.folha};
    if (opcoes.campos) {
        pedido.campos = *opcoes.campos;
    } else {
        for (const auto& c : perfil.CAMPOS_EXTRACAO)
            pedido.campos.push_back(c.ia);  // no saved selection yet
    }
    if (const auto recusa = execucao::iniciar_execucao(pedido, parar)) {
        if (!recusa->linha_painel.empty()) console.painel(recusa->linha_painel);
        console.erro(recusa->texto);
        return SAIDA_FALHA;
    }
    console.progresso("Iniciando Etapa 1 — Transcricao...");

    execucao::Retornos retornos;
    retornos.log = [&](const std::string& l) { console.painel(l); };
    retornos.progresso = [&](int pct, const std::string& m) { console.progresso(fmt::format("[{:3}%] {}", pct, m)); };
    retornos.etapa1 = [&] { return std::pair<std::string, std::string>{opcoes.folha, opcoes.lado}; };
    const execucao::Final fim = execucao::_rodar_tudo(
        perfil, base::aparar(opcoes.pasta), pedido.campos, retornos, [&] { return parar.load(); }, true);
    execucao::encerrar_execucao();
    console.encerrar_progresso();

    switch (fim.tipo) {
        case execucao::Final::Tipo::normal:
            console.painel("");
            console.painel("[Etapa 1 concluida]");
            console.painel(execucao::texto_fim_etapa1(fim));
            return SAIDA_NORMAL;
        case execucao::Final::Tipo::parado:
            console.painel(">> Execucao interrompida pelo usuario.");
            console.painel("");
            console.painel("[Interrompido]");
            console.painel(execucao::texto_fim_parado(fim));
            return SAIDA_PARADA;
        case execucao::Final::Tipo::falha: break;
    }
    console.painel("");
    console.painel("[Erro]");
    console.painel(fim.mensagem);
    return SAIDA_FALHA;
}

}  // namespace certidoes::lote
