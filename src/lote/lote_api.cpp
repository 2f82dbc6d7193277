#include "lote/lote_api.h"

#include "ai/cliente.h"
#include "lote/livros_lote.h"

#include <fmt/format.h>

namespace certidoes::lote {

int executar_lote_api(const Opcoes& opcoes, Console& console, std::atomic<bool>& parar) {
    const shell::PerfilCertidao& perfil = shell::perfil_por_codigo(opcoes.tipo);
    const execucao::Inicio inicio = iniciar(opcoes, campos_da_execucao(perfil, opcoes), console);
    if (inicio.recusa) return status_da_recusa(*inicio.recusa);
    const auto parar_execucao = inicio.parar;
    LivrosLote livros(
        opcoes, console, [&parar, parar_execucao] { return parar.load() || parar_execucao->load(); }, perfil,
        *inicio.cliente);
    // Before any request: books that other runs hold cost nothing.
    if (!livros.abrir_livros()) return livros.rodar();
    try {
        inicio.cliente->_validar_chave();
        // A model the service does not offer is found before any upload or job.
        inicio.cliente->verificar_modelos();
    } catch (const std::exception& e) {
        console.erro(fmt::format("Erro ao inicializar Gemini: {}", e.what()));
        return SAIDA_FALHA;
    }
    const auto avisos = inicio.cliente->ouvir_avisos([&](const std::string& l) { console.painel(l); });
    return livros.rodar();
}

}  // namespace certidoes::lote
