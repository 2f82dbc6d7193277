#include "base/csv.h"

#include "base/arquivos.h"
#include "base/texto.h"

#include <fmt/format.h>

namespace certidoes::base {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view FIM_DE_LINHA = "\r\n";

void anexar_valor(std::string& saida, std::string_view valor) {
    std::string corrigido;
    if (!utf8_valido(valor)) {
        corrigido = corrigir_utf8(valor);
        valor = corrigido;
    }
    if (valor.find_first_of(";\"\r\n") == std::string_view::npos) {
        saida += valor;
        return;
    }
    saida += '"';
    for (const char c : valor) {
        if (c == '"') saida += '"';
        saida += c;
    }
    saida += '"';
}

template <typename Celula>
void anexar_linha(std::string& saida, const std::vector<std::string>& colunas, Celula celula) {
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        if (i > 0) saida += ';';
        anexar_valor(saida, celula(colunas[i]));
    }
    saida += FIM_DE_LINHA;
}

// The records of the text, each a list of cells; empty lines give none.
std::vector<std::vector<std::string>> registros(std::string_view t) {
    std::vector<std::vector<std::string>> saida;
    std::vector<std::string> celulas;
    std::string campo;
    bool registro_vazio = true;
    bool inicio_campo = true;
    const auto fechar_campo = [&] {
        celulas.push_back(std::move(campo));
        campo.clear();
        inicio_campo = true;
    };
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"' && inicio_campo) {
            registro_vazio = inicio_campo = false;
            for (++i; i < t.size(); ++i) {
                if (t[i] != '"') {
                    campo += t[i];
                } else if (i + 1 < t.size() && t[i + 1] == '"') {
                    campo += '"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        } else if (c == ';') {
            fechar_campo();
            registro_vazio = false;
            ++i;
        } else if (c == '\r' || c == '\n') {
            i += (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
            if (!registro_vazio) {
                fechar_campo();
                saida.push_back(std::move(celulas));
                celulas.clear();
            }
            registro_vazio = inicio_campo = true;
        } else {
            campo += c;
            registro_vazio = inicio_campo = false;
            ++i;
        }
    }
    if (!registro_vazio) {
        fechar_campo();
        saida.push_back(std::move(celulas));
    }
    return saida;
}

// Line (from 1) of the first byte sequence that is not UTF-8. Line feeds are
// ASCII, so no sequence spans two lines.
std::size_t linha_invalida(std::string_view texto) {
    std::size_t linha = 1;
    for (std::size_t inicio = 0;; ++linha) {
        const std::size_t fim = texto.find('\n', inicio);
        if (!utf8_valido(texto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio)))
            return linha;
        if (fim == std::string_view::npos) return linha;
        inicio = fim + 1;
    }
}

}  // namespace

std::string formatar_csv(const std::vector<std::string>& colunas, const std::vector<LinhaCsv>& linhas) {
    std::string saida(BOM);
    anexar_linha(saida, colunas, [](const std::string& coluna) -> std::string_view { return coluna; });
    for (const LinhaCsv& linha : linhas)
        anexar_linha(saida, colunas, [&linha](const std::string& coluna) -> std::string_view {
            const auto it = linha.find(coluna);
            return it == linha.end() ? std::string_view{} : std::string_view(it->second);
        });
    return saida;
}

void gravar_csv(const fs::path& caminho, const std::vector<std::string>& colunas, const std::vector<LinhaCsv>& linhas) {
    gravar_atomico(caminho, formatar_csv(colunas, linhas));
}

TabelaCsv interpretar_csv(std::string_view texto) {
    if (texto.starts_with(BOM)) texto.remove_prefix(BOM.size());
    auto todos = registros(texto);
    TabelaCsv tabela;
    if (todos.empty()) return tabela;
    tabela.cabecalho = std::move(todos.front());
    tabela.linhas.reserve(todos.size() - 1);
    for (std::size_t r = 1; r < todos.size(); ++r) {
        auto& celulas = todos[r];
        LinhaCsv linha;
        const std::size_t n = std::min(celulas.size(), tabela.cabecalho.size());
        for (std::size_t k = 0; k < n; ++k)
            linha.emplace(tabela.cabecalho[k], std::move(celulas[k]));
        std::vector<std::string>().swap(celulas);  // the cells live on in the map only
        tabela.linhas.push_back(std::move(linha));
    }
    return tabela;
}

TabelaCsv ler_csv(const fs::path& caminho) {
    std::string dados = ler_bytes(caminho);
    if (dados.starts_with(BOM)) dados.erase(0, BOM.size());
    if (!utf8_valido(dados))
        throw ErroDecodificacao(fmt::format("conteúdo que não é UTF-8 válido (linha {} do arquivo): '{}'",
                                            linha_invalida(dados), caminho.string()));
    return interpretar_csv(dados);
}

}  // namespace certidoes::base
