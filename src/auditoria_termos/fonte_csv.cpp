#include "auditoria_termos/fonte_csv.h"

namespace certidoes::auditoria_termos {

FonteCsv::FonteCsv(const base::TabelaCsv& tabela) : tabela_(&tabela), cabecalho_(tabela.cabecalho) {}

FonteCsv::FonteCsv(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {
    cabecalho_ = base::LeitorCsv(arquivo_).cabecalho();
}

void FonteCsv::percorrer(const std::function<void(const base::LinhaCsv&)>& visitar) const {
    if (tabela_) {
        for (const base::LinhaCsv& linha : tabela_->linhas)
            visitar(linha);
        return;
    }
    base::LeitorCsv leitor(arquivo_);
    for (base::LinhaCsv linha; leitor.proxima(linha);)
        visitar(linha);
}

}  // namespace certidoes::auditoria_termos
