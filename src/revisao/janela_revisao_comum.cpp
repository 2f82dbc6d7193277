#include "revisao/janela_revisao_comum.h"

#include "base/arquivo_certidao.h"

namespace certidoes::revisao {

std::string onde_esta(const ItemRevisao& item) {
    if (item.arquivo.empty()) return "";
    return std::string(item.em_arquivos_n ? base::T_PASTA_SAIDA_N : base::T_PASTA_SAIDA) + "/" + item.arquivo;
}

bool paleta_escura(const QPalette& p) {
    return p.color(QPalette::Base).lightness() < p.color(QPalette::Text).lightness();
}

}  // namespace certidoes::revisao
