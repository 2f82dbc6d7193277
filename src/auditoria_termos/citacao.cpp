#include "auditoria_termos/citacao.h"

#include "base/texto.h"

namespace certidoes::auditoria_termos {

std::string cortar_citacao(std::string_view texto) {
    if (base::comprimento(texto) <= MAX_CHARS_CELULA_CITADA) return std::string(texto);
    return base::prefixo(texto, MAX_CHARS_CELULA_CITADA - 1) + "…";
}

std::string celula_citada(std::string_view celula) {
    return cortar_citacao(base::aparar_view(celula));
}

}  // namespace certidoes::auditoria_termos
