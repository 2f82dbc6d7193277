#include "extraction/valores_modelo.h"

#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>

namespace certidoes::extraction {

namespace {

bool separa_palavras(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool controle(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool bidirecional(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool seria_formula(std::string_view v) {
    if (v.empty()) return false;
    if (v[0] == '=' || v[0] == '+' || v[0] == '@' || v[0] == '\t' || v[0] == '\r') return true;
    return v[0] == '-' && v.size() > 1 && !(v[1] >= '0' && v[1] <= '9');
}

}  // namespace

std::string limpar_valor_do_modelo(std::string_view valor) {
    std::u32string limpo;
    limpo.reserve(valor.size());
    for (const char32_t c : base::decodificar(valor)) {
        if (separa_palavras(c))
            limpo.push_back(U' ');
        else if (!controle(c) && !bidirecional(c))
            limpo.push_back(c);
    }
    std::string r = base::aparar(base::codificar(limpo));
    if (seria_formula(r)) r.insert(0, 1, '\'');
    return r;
}

std::string valor_para_a_linha(std::string_view valor, std::string_view nome, std::string_view campo,
                               const shell::LogExecucao* log) {
    std::string limpo = limpar_valor_do_modelo(valor);
    const std::size_t n = base::comprimento(limpo);
    if (n <= MAX_CHARS_VALOR) return limpo;
    const std::string aviso = fmt::format(
        "⚠️  {} — campo {}: valor de {} caracteres cortado em {} (a IA devolveu texto demais; confira o "
        "campo no TXT)",
        base::para_log(nome), base::para_log(campo), n, MAX_CHARS_VALOR);
    shell::diag::aviso(aviso);
    if (log) {
        try {
            log->anexar_ou_falhar(shell::LogExecucao::com_hora(aviso));
        } catch (const std::exception&) {
            // The diagnostic log has it; the row is what matters.
        }
    }
    return base::prefixo(limpo, MAX_CHARS_VALOR);
}

void inserir_valores_do_modelo(const shell::PerfilCertidao& perfil, LinhaCsv& linha, const RespostaCampos& campos,
                               std::string_view nome, const shell::LogExecucao* log) {
    for (const auto& [campo, valor] : campos)
        linha.insert_or_assign(perfil.coluna_de(campo), valor_para_a_linha(valor, nome, campo, log));
}

}  // namespace certidoes::extraction
