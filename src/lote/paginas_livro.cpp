#include "lote/paginas_livro.h"

#include "base/sha256.h"
#include "base/texto.h"
#include "transcription/folhas.h"
#include "transcription/fotos.h"
#include "transcription/paginas.h"
#include "transcription/transcricao.h"

#include <fmt/format.h>

namespace certidoes::lote {

namespace tr = certidoes::transcription;

std::string impressao(const tr::IdentidadePagina& i) {
    std::string t;
    for (const auto& f : i.fotos)
        t += fmt::format("{}\x1f{}\x1f{}\n", f.nome, f.tamanho, f.sha256);
    t += i.lado + "\n" + i.modelo + "\n" + i.prompt;
    return base::sha256_hex(t);
}

PaginasDoLivro::PaginasDoLivro(fs::path pasta, std::string_view folha, shell::VariantePrompt variante,
                               std::string modelo)
    : pasta_(std::move(pasta)),
      primeira_meia_(tr::resolver_primeira_folha(folha).meia),
      variante_(variante),
      modelo_(std::move(modelo)) {}

std::vector<AberturaDoLivro> PaginasDoLivro::aberturas(std::vector<std::string>* ilegiveis) const {
    std::vector<AberturaDoLivro> r;
    const auto grupos = tr::agrupar_fotos_complementares(tr::listar_fotos(pasta_));
    for (std::size_t k = 0; k < grupos.size(); ++k) {
        const std::vector<std::string>& nomes = grupos[k];
        std::vector<tr::FotoIdentificada> fotos;
        std::vector<std::string> inteiras;  // the type each photo goes in when the opening is sent whole
        try {
            for (const auto& f : nomes) {
                fotos.push_back(tr::identificar_foto(pasta_ / f));
                inteiras.push_back(tr::tipo_de_envio((pasta_ / f).string()));
            }
        } catch (const std::exception& e) {
            if (ilegiveis) ilegiveis->push_back(fmt::format("{} ({})", base::juntar(nomes, " + "), e.what()));
            continue;
        }
        const std::string prompt = tr::impressao_do_prompt(variante_, nomes.size(), tr::REVISAO_ATIVA);
        const auto pagina = [&](const std::string& des, const std::string& lado, std::vector<std::string> tipos) {
            const std::string mime = tipos.empty() ? "image/jpeg" : tipos.front();
            return PaginaDoLivro{tr::id_pagina(des, lado),
                                 nomes,
                                 lado,
                                 mime,
                                 std::move(tipos),
                                 tr::IdentidadePagina{fotos, lado, modelo_, prompt}};
        };
        const long meia = primeira_meia_ + 2 * static_cast<long>(k);
        const std::string des_esq = tr::_designacao(meia), des_dir = tr::_designacao(meia + 1);
        r.push_back(
            {pagina(des_esq, "esquerda", {}), pagina(des_dir, "direita", {}), pagina(des_dir, "inteira", inteiras)});
    }
    return r;
}

ai::Imagens PaginasDoLivro::imagens(const PaginaDoLivro& p) const {
    ai::Imagens r;
    for (const auto& f : p.fotos) {
        const std::string caminho = (pasta_ / f).string();
        if (p.lado == "inteira")
            r.push_back(tr::foto_para_envio(caminho).bytes);
        else
            r.push_back(tr::dividir_em_paginas(caminho)[p.lado == "esquerda" ? 0 : 1].jpeg);
    }
    return r;
}

ImagensDaAbertura PaginasDoLivro::dividir(const AberturaDoLivro& a) const {
    ImagensDaAbertura r{{a.esquerda, a.direita}, std::vector<ai::Imagens>(2), ""};
    try {
        for (const auto& f : a.esquerda.fotos) {
            const auto partes = tr::dividir_em_paginas((pasta_ / f).string());
            r.imagens[0].push_back(partes[0].jpeg);
            r.imagens[1].push_back(partes[1].jpeg);
        }
    } catch (const std::exception&) {
        // Sent whole, as stage 1 does with an opening that does not split.
        try {
            r = {{a.inteira}, {imagens(a.inteira)}, ""};
        } catch (const tr::FotoRecusada& e) {
            r = {{a.inteira}, {ai::Imagens()}, e.what()};
        }
    }
    return r;
}

}  // namespace certidoes::lote
