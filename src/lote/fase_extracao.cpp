#include "lote/fase_extracao.h"

#include "base/texto.h"
#include "extraction/etapa2.h"
#include "extraction/extracao_certidao.h"
#include "extraction/grupos.h"
#include "shell/logs.h"

#include <fmt/format.h>

#include <algorithm>

namespace certidoes::lote {

namespace ex = certidoes::extraction;

FaseExtracao::FaseExtracao(TrabalhosLote& trabalhos, fs::path pasta, const shell::PerfilCertidao& perfil,
                           std::vector<std::string> campos, std::string livro, ai::Cliente& cliente,
                           base::LinhaDeLog log)
    : trabalhos_(trabalhos),
      pasta_(std::move(pasta)),
      perfil_(perfil),
      campos_(std::move(campos)),
      livro_(std::move(livro)),
      texto_(cliente, cliente._carregar_api_key(), perfil.SYSTEM_INSTRUCTION_EXTRACAO),
      log_(std::move(log)) {
    trabalhos_.atender(Fase::extracao, *this);
}

std::optional<std::vector<std::string>> FaseExtracao::prompts_das_certidoes() const {
    const auto pasta_txt = ex::pasta_de_entrada(pasta_);
    if (!pasta_txt) return std::nullopt;  // stage 2 says why
    const ex::ContextoEtapa2 contexto{perfil_, nullptr, campos_, livro_, nullptr, {}};
    std::vector<std::string> r;
    try {
        int indice = 0;
        for (const ex::GrupoTxt& g : ex::agrupar_txt_por_certidao(ex::listar_txt(*pasta_txt))) {
            ex::CertidaoTxt c;
            c.indice = ++indice;
            c.matricula = ex::matricula_do_nome(g.base);
            for (const auto& a : g.arquivos)
                c.txt_paths.push_back(*pasta_txt / a);
            try {
                if (auto prompt = ex::prompt_da_certidao(c, contexto)) r.push_back(std::move(*prompt));
            } catch (const std::exception&) {
                // An unreadable file: stage 2 reports it.
            }
        }
    } catch (const std::exception& e) {
        log(fmt::format("os TXT não puderam ser listados: {}", e.what()));
        return std::nullopt;
    }
    return r;
}

void FaseExtracao::enviar() {
    if (trabalhos_.falhou()) return;
    const auto prompts = prompts_das_certidoes();
    if (!prompts) return;
    const RegistroLote& registro = trabalhos_.registro();
    std::vector<std::string> chaves;
    for (const std::string& prompt : *prompts) {
        const std::string chave = chave_extracao(prompt);
        prompts_[chave] = prompt;
        if (registro.extracao.count(chave) || registro.pedida(chave)) continue;
        // The same text twice: one request answers both.
        if (std::find(chaves.begin(), chaves.end(), chave) == chaves.end()) chaves.push_back(chave);
    }
    if (chaves.empty() && !registro.em_aberto(Fase::extracao)) log("nenhuma certidão nova para extrair");
    trabalhos_.submeter(Fase::extracao, chaves);
}

std::optional<ai::PedidoLote> FaseExtracao::pedido(const Envio& envio, const std::string& chave) {
    const auto it = prompts_.find(chave);
    if (it == prompts_.end()) return std::nullopt;  // the record changed since: not needed any more
    return ai::PedidoLote{chave, texto_._body(it->second, envio.nivel(ai::THINKING_EXTRACAO), envio.forma)};
}

void FaseExtracao::guardar(Fase, const std::string& chave, const ai::Resultado& r) {
    trabalhos_.registro().extracao[chave] = {r.texto, r.aviso};
}

std::string FaseExtracao::chamar(std::string_view prompt) {
    const RegistroLote& registro = trabalhos_.registro();
    const auto it = registro.extracao.find(chave_extracao(prompt));
    if (it == registro.extracao.end()) {
        ++normais_;
        return ai::_chamar_gemini_texto(texto_, prompt);
    }
    ++do_lote_;
    if (!it->second.aviso.empty()) shell::diag::aviso("_chamar_gemini_texto: " + base::prefixo(it->second.aviso, 200));
    return it->second.texto;
}

std::string FaseExtracao::resumo() const {
    return fmt::format("Etapa 2: {} chamada(s) respondida(s) pelo lote, {} pela chamada normal", do_lote_.load(),
                       normais_.load());
}

}  // namespace certidoes::lote
