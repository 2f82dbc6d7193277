#include "busca/vista_certidao.h"

#include "base/arquivo_certidao.h"
#include "base/csv.h"
#include "extraction/csv_arquivos_n.h"
#include "revisao/arquivo_revisao.h"
#include "shell/perfis.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <system_error>

namespace certidoes::busca {

namespace {

struct LinhaLida {
    std::vector<std::string> colunas;
    std::optional<base::LinhaCsv> linha;
    std::string aviso;  // the CSV could not be read
};

// The record's row of `csv` (the last one when it has several, as the review
// window keeps it) and the CSV's header.
LinhaLida ler_linha(const fs::path& csv, const std::string& arquivo) {
    LinhaLida r;
    try {
        base::LeitorCsv leitor(csv);
        r.colunas = leitor.cabecalho();
        base::LinhaCsv linha;
        while (leitor.proxima(linha))
            if (revisao::chave_da_linha(linha) == arquivo) r.linha = linha;
    } catch (const std::exception& e) {
        r.aviso = fmt::format("Não foi possível ler o CSV {}: {}", csv.filename().string(), e.what());
    }
    return r;
}

// The row into the book's columns and rows (those of arquivos_N for a record set apart).
void guardar(LinhaLida lida, const std::string& arquivo, bool em_n, revisao::LivroRevisao& livro) {
    (em_n ? livro.colunas_n : livro.colunas) = std::move(lida.colunas);
    if (lida.linha) (em_n ? livro.linhas_n : livro.linhas)[arquivo] = std::move(*lida.linha);
    livro.aviso = std::move(lida.aviso);
}

}  // namespace

VistaCertidao vista_da_certidao(const CertidaoDoAcervo& certidao) {
    VistaCertidao v;
    v.livro.pasta = certidao.pasta;
    std::error_code ec;
    v.disponivel = fs::is_directory(certidao.pasta, ec);
    if (!v.disponivel || !shell::e_codigo_conhecido(certidao.tipo)) return v;

    revisao::ItemRevisao item;
    item.chave = certidao.arquivo;
    item.arquivo = certidao.arquivo;
    item.caminho = certidao.caminho();
    item.em_arquivos_n = certidao.em_arquivos_n;
    revisao::reler_cabecalho(item);
    // What the header does not say, the index took from the CSV.
    const auto ou = [](std::string& valor, const std::string& outro) {
        if (valor.empty()) valor = outro;
    };
    ou(item.termo, certidao.termo);
    ou(item.folha, certidao.folha);
    ou(item.livro, certidao.livro);
    v.chave = item.chave;

    if (certidao.em_arquivos_n) {
        const fs::path csv = certidao.pasta / base::T_PASTA_SAIDA_N / extraction::CSV_ARQUIVOS_N;
        if (fs::is_regular_file(csv, ec)) guardar(ler_linha(csv, certidao.arquivo), certidao.arquivo, true, v.livro);
    } else if (const auto csv = revisao::csv_mais_recente(shell::perfil_por_codigo(certidao.tipo), certidao.pasta)) {
        v.livro.csv = *csv;
        guardar(ler_linha(*csv, certidao.arquivo), certidao.arquivo, false, v.livro);
    }
    v.livro.itens.push_back(std::move(item));
    return v;
}

}  // namespace certidoes::busca
