#include "livros_exemplo.h"

#include "apoio/apoio.h"
#include "base/indice_certidoes.h"
#include "shell/perfis.h"

#include <fmt/format.h>

#include <algorithm>

namespace certidoes::busca::teste {

std::string nome_do_arquivo(const CertidaoExemplo& c) {
    const std::string tronco = c.termo.empty() ? "certidao" : "certidao_" + c.termo;
    return c.em_n ? tronco + "_N.txt" : tronco + ".txt";
}

void gravar_livro(const fs::path& pasta, const std::string& tipo, const std::vector<CertidaoExemplo>& certidoes,
                  const std::string& ts) {
    const shell::PerfilCertidao& perfil = shell::perfil_por_codigo(tipo);
    std::vector<std::string> colunas = {"Arquivo"};
    for (const std::string& c : perfil.CAMPOS_CSV)
        if (std::any_of(certidoes.begin(), certidoes.end(),
                        [&](const CertidaoExemplo& e) { return e.campos.count(c); }))
            colunas.push_back(c);
    std::vector<base::LinhaCsv> linhas, linhas_n;
    base::IndiceCertidoes indice(pasta);
    for (const CertidaoExemplo& c : certidoes) {
        const std::string nome = nome_do_arquivo(c);
        const fs::path dir = pasta / (c.em_n ? "arquivos_N" : "arquivos");
        const std::string texto = (c.termo.empty() ? "" : "<<<MATRICULA " + c.termo + ">>>\n") +
                                  "Aos dez dias do mês de maio compareceram neste cartório";
        certidoes::teste::gravar(dir / nome, texto);
        indice.registrar(nome, {(c.termo.empty() ? "0" : c.termo) + ".jpg [direita]"}, texto);
        for (int p = 2; p <= c.partes; ++p) {
            const std::string parte = fmt::format("certidao_{}_{}.txt", c.termo, p);
            certidoes::teste::gravar(dir / parte, "continuação do termo");
            indice.registrar(parte, {c.termo + "V.jpg [esquerda]"}, "continuação do termo");
        }
        base::LinhaCsv linha = c.campos;
        linha["Arquivo"] = c.partes > 1 ? fmt::format("{} (+{} parte(s))", nome, c.partes - 1) : nome;
        (c.em_n ? linhas_n : linhas).push_back(std::move(linha));
    }
    indice.salvar();
    base::gravar_csv(pasta / perfil.nome_csv(ts), colunas, linhas);
    if (!linhas_n.empty()) {
        std::vector<std::string> colunas_n = colunas;
        colunas_n.insert(colunas_n.end(), {"Campos_Faltando", "Observacoes"});
        base::gravar_csv(pasta / "arquivos_N" / "certidoes_faltando_dados.csv", colunas_n, linhas_n);
    }
}

}  // namespace certidoes::busca::teste
