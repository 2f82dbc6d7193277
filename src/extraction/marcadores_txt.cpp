#include "extraction/marcadores_txt.h"

#include "base/arquivo_certidao.h"
#include "base/padroes.h"
#include "base/texto.h"
#include "extraction/normalizacao.h"
#include "shell/logs.h"

#include <string>

namespace certidoes::extraction {

namespace {

using base::Padrao;

// A marker line: optional opening brackets, the word, a lead-in run such as
// " nº ", the value, closing brackets, trailing blanks. No leading blank
// before the brackets: stage 1 writes its header lines flush left.
#define ABRE "[<\\[{(]*\\s*"
#define ENTRADA "[\\s:.º°no]*"
#define FECHA "\\s*[>\\]})]*[ \\t]*"

const Padrao RX_FOLHA_DIGITOS(ABRE "FOLHA" ENTRADA "([0-9]{1,6})" FECHA, Padrao::ignorar_caixa);
const Padrao RX_FOLHA_VERSO(ABRE "FOLHAS?" ENTRADA "([0-9]{1,6})(?:\\s*(VERSO|V))?" FECHA, Padrao::ignorar_caixa);
const Padrao RX_SO_FOLHA_VERSO(ABRE "FOLHA" ENTRADA "([0-9]{1,6})\\s*(?:VERSO|V)" FECHA, Padrao::ignorar_caixa);
const Padrao RX_LIVRO_DIGITOS(ABRE "LIVRO" ENTRADA "([0-9]{1,6})" FECHA, Padrao::ignorar_caixa);
const Padrao RX_LIVRO_ALFANUMERICO(ABRE "LIVRO" ENTRADA "([0-9\\p{L}][0-9\\p{L}\\-/. ]{0,29}?)" FECHA,
                                   Padrao::ignorar_caixa);
const Padrao RX_MATRICULA(ABRE "MATR[IÍ]CULA" ENTRADA "([0-9]{1,10})" FECHA, Padrao::ignorar_caixa);

#undef ABRE
#undef ENTRADA
#undef FECHA

std::optional<std::string> folha_da_linha(const shell::PerfilCertidao& perfil, std::string_view linha) {
    if (!perfil.MARCADOR_FOLHA_VERSO) {
        const auto m = RX_FOLHA_DIGITOS.inteiro(linha);
        return m ? std::optional<std::string>(m->grupo(1)) : std::nullopt;
    }
    const auto m = RX_FOLHA_VERSO.inteiro(linha);
    if (!m) return std::nullopt;
    std::string valor(m->grupo(1));
    if (m->participou(2)) valor.append(" ").append(m->grupo(2));
    return normalizar_folha(valor);
}

std::optional<std::string> livro_da_linha(const shell::PerfilCertidao& perfil, std::string_view linha) {
    if (!perfil.MARCADOR_LIVRO_ALFANUMERICO) {
        const auto m = RX_LIVRO_DIGITOS.inteiro(linha);
        return m ? std::optional<std::string>(m->grupo(1)) : std::nullopt;
    }
    const auto m = RX_LIVRO_ALFANUMERICO.inteiro(linha);
    return m ? std::optional<std::string>(base::maiusculas(base::aparar(m->grupo(1)))) : std::nullopt;
}

std::optional<std::string> matricula_da_linha(std::string_view linha) {
    const auto m = RX_MATRICULA.inteiro(linha);
    return m ? std::optional<std::string>(base::_sanitizar_matricula_no(m->grupo(1), shell::diag::info)) : std::nullopt;
}

}  // namespace

MarcadoresTxt ler_marcadores_do_txt(const shell::PerfilCertidao& perfil, std::string_view texto) {
    MarcadoresTxt valores;
    const auto guardar = [&](const std::string& coluna, auto&& ler, std::string_view linha) {
        if (valores.contains(coluna)) return;
        if (auto v = ler(linha)) valores.emplace(coluna, std::move(*v));
    };
    for (const std::string& linha : base::linhas_certidao(texto)) {
        guardar(
            perfil.COLUNA_FOLHA, [&](std::string_view l) { return folha_da_linha(perfil, l); }, linha);
        guardar(
            perfil.COLUNA_LIVRO, [&](std::string_view l) { return livro_da_linha(perfil, l); }, linha);
        guardar(perfil.COLUNA_TERMO, matricula_da_linha, linha);
        if (valores.size() == 3) break;
    }
    return valores;
}

std::optional<std::string> folha_verso_do_txt(const shell::PerfilCertidao& perfil, std::string_view texto) {
    if (perfil.MARCADOR_FOLHA_VERSO) return std::nullopt;
    for (const std::string& linha : base::linhas_certidao(texto))
        if (const auto m = RX_SO_FOLHA_VERSO.inteiro(linha)) return normalizar_folha(std::string(m->grupo(1)) + "V");
    return std::nullopt;
}

}  // namespace certidoes::extraction
