#include "busca/atualizador_indice_widget.h"

#include "busca/indexacao.h"
#include "gui/widgets.h"
#include "revisao/janela_revisao.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace certidoes::busca {

AtualizadorDoIndice::AtualizadorDoIndice(QObject* dono, fs::path indice)
    : QObject(dono), indice_(std::move(indice)), ponte_(std::make_shared<gui::Ponte<AtualizadorDoIndice>>(this)) {}

AtualizadorDoIndice::~AtualizadorDoIndice() {
    ponte_->desligar();
}

execucao::AposConferencia AtualizadorDoIndice::no_fio_da_execucao() const {
    return [indice = indice_, ponte = ponte_](const std::string& pasta) {
        OpcoesIndexacao o;
        o.indice = indice;
        std::optional<std::string> linha = indexar_se_no_acervo(pasta, o);
        if (linha)
            ponte->postar(
                [pasta, l = *linha](AtualizadorDoIndice& a) { Q_EMIT a.livro_indexado(gui::qs(pasta), gui::qs(l)); });
        return linha;
    };
}

void AtualizadorDoIndice::livro_gravado(const fs::path& pasta) {
    if (std::find(fila_.begin(), fila_.end(), pasta) == fila_.end()) fila_.push_back(pasta);
    proximo();
}

void AtualizadorDoIndice::proximo() {
    if (lendo_ || fila_.empty()) return;
    const fs::path pasta = fila_.front();
    fila_.pop_front();
    lendo_ = true;
    try {
        trabalho_.iniciar([pasta, indice = indice_](const std::shared_ptr<gui::Ponte<AtualizadorDoIndice>>& ponte,
                                                    const std::atomic<bool>&) {
            OpcoesIndexacao o;
            o.indice = indice;
            const std::optional<std::string> linha = indexar_se_no_acervo(pasta, o);
            ponte->postar([pasta, linha](AtualizadorDoIndice& a) {
                a.lendo_ = false;
                if (linha) Q_EMIT a.livro_indexado(gui::qs(pasta.string()), gui::qs(*linha));
                a.proximo();
            });
        });
    } catch (const std::exception&) {
        // No thread could be started: the book waits for the next save or Atualizar índice.
        lendo_ = false;
    }
}

AtualizadorDoIndice* manter_indice_atualizado(revisao::JanelaRevisao& janela, AtualizadorDoIndice* atualizador) {
    if (!atualizador) atualizador = new AtualizadorDoIndice(&janela);
    janela.definir_apos_gravar(
        [atualizador = QPointer(atualizador)](const fs::path& pasta) {
            if (atualizador) atualizador->livro_gravado(pasta);
        },
        atualizador->no_fio_da_execucao());
    return atualizador;
}

}  // namespace certidoes::busca
