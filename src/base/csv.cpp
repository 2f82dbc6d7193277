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

// Byte by byte CSV tokenizer, so that text can be fed in pieces: a record
// comes out as soon as it ends. Line breaks are LF, CR LF or a lone CR, inside
// quotes too, so line numbers are those an editor shows.
class Analisador {
  public:
    // Feeds the next bytes; `registro(cells)` gets each record that ends in them.
    template <typename Registro>
    void consumir(std::string_view t, Registro&& registro) {
        for (const char c : t) {
            const bool quebra = c == '\r' || (c == '\n' && !cr_anterior_);
            cr_anterior_ = c == '\r';
            switch (estado_) {
                case Estado::aspas:
                    if (c == '"')
                        estado_ = Estado::aspas_em_aspas;
                    else
                        campo_ += c;
                    break;
                case Estado::aspas_em_aspas:
                    if (c == '"') {
                        campo_ += '"';
                        estado_ = Estado::aspas;
                        break;
                    }
                    if (c != ';' && c != '\r' && c != '\n')
                        throw ErroCsvMalformado(
                            fmt::format("CSV malformado: texto logo depois das aspas que fecham na linha {} (abertas "
                                        "na linha {})",
                                        linha_, linha_aspas_));
                    estado_ = Estado::fora;
                    fora(c, registro);
                    break;
                case Estado::fora: fora(c, registro); break;
            }
            if (quebra) ++linha_;
        }
    }

    // End of the text: the last record, if any. Fails with ErroCsvMalformado
    // when a quoted value is still open.
    template <typename Registro>
    void terminar(Registro&& registro) {
        if (estado_ == Estado::aspas)
            throw ErroCsvMalformado(
                fmt::format("CSV malformado: as aspas abertas na linha {} não se fecham até o fim", linha_aspas_));
        estado_ = Estado::fora;
        if (!registro_vazio_) fechar_registro(registro);
    }

  private:
    enum class Estado { fora, aspas, aspas_em_aspas };

    template <typename Registro>
    void fora(char c, Registro& registro) {
        if (c == '"' && inicio_campo_) {
            estado_ = Estado::aspas;
            registro_vazio_ = inicio_campo_ = false;
            linha_aspas_ = linha_;
        } else if (c == ';') {
            fechar_campo();
            registro_vazio_ = false;
        } else if (c == '\r' || c == '\n') {
            if (!registro_vazio_) fechar_registro(registro);  // an empty line gives no record
            registro_vazio_ = inicio_campo_ = true;
        } else {
            campo_ += c;
            registro_vazio_ = inicio_campo_ = false;
        }
    }

    void fechar_campo() {
        celulas_.push_back(std::move(campo_));
        campo_.clear();
        inicio_campo_ = true;
    }

    template <typename Registro>
    void fechar_registro(Registro& registro) {
        fechar_campo();
        registro(celulas_);
        celulas_.clear();
    }

    Estado estado_ = Estado::fora;
    std::vector<std::string> celulas_;
    std::string campo_;
    bool registro_vazio_ = true;
    bool inicio_campo_ = true;
    bool cr_anterior_ = false;
    std::size_t linha_ = 1;
    std::size_t linha_aspas_ = 0;
};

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

// The row of a record's cells under the header.
LinhaCsv como_linha(const std::vector<std::string>& cabecalho, std::vector<std::string>& celulas) {
    LinhaCsv linha;
    const std::size_t n = std::min(celulas.size(), cabecalho.size());
    for (std::size_t k = 0; k < n; ++k)
        linha.emplace(cabecalho[k], std::move(celulas[k]));
    return linha;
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
    TabelaCsv tabela;
    bool com_cabecalho = false;
    const auto registro = [&](std::vector<std::string>& celulas) {
        if (!com_cabecalho) {
            tabela.cabecalho = std::move(celulas);
            com_cabecalho = true;
            return;
        }
        tabela.linhas.push_back(como_linha(tabela.cabecalho, celulas));
    };
    Analisador a;
    a.consumir(texto, registro);
    a.terminar(registro);
    return tabela;
}

TabelaCsv ler_csv(const fs::path& caminho) {
    std::string dados = ler_bytes(caminho);
    if (dados.starts_with(BOM)) dados.erase(0, BOM.size());
    if (!utf8_valido(dados))
        throw ErroDecodificacao(fmt::format("conteúdo que não é UTF-8 válido (linha {} do arquivo): '{}'",
                                            linha_invalida(dados), caminho.string()));
    try {
        return interpretar_csv(dados);
    } catch (const ErroCsvMalformado& e) {
        throw ErroCsvMalformado(fmt::format("{}: '{}'", e.what(), caminho.string()));
    }
}

}  // namespace certidoes::base
