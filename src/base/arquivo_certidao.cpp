#include "base/arquivo_certidao.h"

#include "base/texto.h"

#include <fmt/format.h>

namespace certidoes::base {

const Padrao RX_TXT_PROBLEMA_N(R"(_N(?:_[0-9]+)?\.txt\z)", Padrao::ignorar_caixa);

std::string marcador_matricula(std::string_view numero) {
    return fmt::format("<<<MATRICULA {}>>>", numero);
}

std::string marcador_folha(std::string_view folha) {
    return fmt::format("<<<FOLHA {}>>>", folha);
}

std::string marcador_livro(std::string_view livro) {
    return fmt::format("<<<LIVRO {}>>>", livro);
}

std::string conteudo_certidao(const CabecalhoCertidao& cabecalho, const std::vector<std::string>& linhas) {
    std::vector<std::string> todas;
    todas.reserve(linhas.size() + 3);
    if (!cabecalho.matricula.empty()) todas.push_back(marcador_matricula(cabecalho.matricula));
    if (!cabecalho.folha.empty()) todas.push_back(marcador_folha(cabecalho.folha));
    if (!cabecalho.livro.empty()) todas.push_back(marcador_livro(cabecalho.livro));
    todas.insert(todas.end(), linhas.begin(), linhas.end());
    return juntar(todas, QUEBRA_LINHA);
}

std::vector<std::string> linhas_certidao(std::string_view conteudo) {
    std::vector<std::string> r;
    std::size_t inicio = 0;
    for (;;) {
        const auto fim = conteudo.find('\n', inicio);
        std::string_view l =
            conteudo.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        r.emplace_back(l);
        if (fim == std::string_view::npos) break;
        inicio = fim + 1;
    }
    return r;
}

std::string tronco_certidao(std::string_view matricula, std::string_view parcial) {
    if (!matricula.empty()) return fmt::format("certidao_{}", matricula);
    std::string digitos;
    for (char c : parcial)
        if (c >= '0' && c <= '9') digitos.push_back(c);
    return digitos.empty() ? "certidao_N" : fmt::format("certidao_{}_N", digitos);
}

std::string tronco_sem_nome(std::string_view tronco) {
    if (minusculas(tronco).ends_with("_n")) return std::string(tronco);
    return fmt::format("{}_N", tronco);
}

std::string nome_certidao(std::string_view tronco, int k, std::string_view extensao) {
    if (k < 2) return fmt::format("{}{}", tronco, extensao);
    return fmt::format("{}_{}{}", tronco, k, extensao);
}

}  // namespace certidoes::base
