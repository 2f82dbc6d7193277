#include "busca/resultados.h"

#include "base/arquivo_certidao.h"
#include "base/texto.h"
#include "planilha/pasta_de_trabalho.h"

#include <algorithm>

namespace certidoes::busca {

const std::vector<std::string> COLUNAS_EXPORTACAO = {
    "Semelhança", "Tipo", "Nomes", "Data", "Livro", "Folha", "Termo", "Situação do livro", "Pasta do livro", "Arquivo"};

std::string_view semelhanca(const std::optional<Qualidade>& qualidade) {
    if (!qualidade) return "pelos filtros";
    switch (*qualidade) {
        case Qualidade::exato: return "igual";
        case Qualidade::sem_acento: return "sem acento";
        case Qualidade::fonetico: return "som parecido";
        case Qualidade::prefixo: return "começo do nome";
    }
    return "";
}

std::string nome_do_tipo(std::string_view codigo) {
    if (codigo == "casamento") return "Casamento";
    if (codigo == "nascimento") return "Nascimento";
    if (codigo == "obito") return "Óbito";
    return std::string(codigo);
}

std::string nomes_juntos(const CertidaoDoAcervo& certidao) {
    std::vector<std::string> nomes;
    for (const auto& [coluna, valor] : certidao.nomes) {
        std::string v = base::aparar(valor);
        if (!v.empty() && std::find(nomes.begin(), nomes.end(), v) == nomes.end()) nomes.push_back(std::move(v));
    }
    return base::juntar(nomes, " / ");
}

std::vector<base::LinhaCsv> linhas_de_exportacao(const std::vector<Resultado>& resultados) {
    std::vector<base::LinhaCsv> r;
    for (const Resultado& x : resultados) {
        const CertidaoDoAcervo& c = x.certidao;
        const std::vector<std::string> valores = {
            std::string(semelhanca(x.qualidade)),
            nome_do_tipo(c.tipo),
            nomes_juntos(c),
            c.data(),
            c.livro,
            c.folha,
            c.termo,
            x.disponivel ? "disponível" : "indisponível",
            c.pasta.string(),
            (fs::path(c.em_arquivos_n ? base::T_PASTA_SAIDA_N : base::T_PASTA_SAIDA) / c.arquivo).string()};
        base::LinhaCsv linha;
        for (std::size_t i = 0; i < COLUNAS_EXPORTACAO.size(); ++i)
            linha[COLUNAS_EXPORTACAO[i]] = valores[i];
        r.push_back(std::move(linha));
    }
    return r;
}

std::vector<std::string> exportar_resultados(const std::vector<Resultado>& resultados, const fs::path& destino,
                                             const std::string& titulo) {
    const std::vector<base::LinhaCsv> linhas = linhas_de_exportacao(resultados);
    if (base::minusculas(destino.extension().string()) != ".xlsx") {
        base::gravar_csv(destino, COLUNAS_EXPORTACAO, linhas);
        return {};
    }
    planilha::Aba aba{"Certidões", titulo, COLUNAS_EXPORTACAO, {}};
    for (const base::LinhaCsv& l : linhas) {
        std::vector<planilha::Celula> celulas;
        for (const std::string& coluna : COLUNAS_EXPORTACAO)
            celulas.push_back({l.at(coluna), false});
        aba.linhas.push_back(std::move(celulas));
    }
    return planilha::gravar_pasta_de_trabalho(destino, {aba});
}

}  // namespace certidoes::busca
