/*
 * Lists the record files of a folder and gathers file names into groups, one per record. Grouping
 * takes two passes: the first collects the names that may be parts, the second puts each name into
 * exactly one group. Sorted sets and maps make the result independent of input order and drop
 * repeated names.
 */
#include "extraction/grupos.h"

#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/padroes.h"
#include "base/texto.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace certidoes::extraction {

namespace {

const base::Padrao RX_PARTE(R"((.+)_([0-9]{1,3})\.txt)", base::Padrao::ignorar_caixa);

bool termina_em_txt(std::string_view nome) {
    return nome.size() >= 4 && base::minusculas(nome.substr(nome.size() - 4)) == ".txt";
}

bool tem_digito(std::string_view texto) {
    return std::any_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<GrupoTxt> agrupar_txt_por_certidao(const std::vector<std::string>& nomes) {
    const std::set<std::string> unicos(nomes.begin(), nomes.end());
    // name -> (its base, part number) for the names that may be parts
    std::map<std::string, std::pair<std::string, int>, std::less<>> partes;
    for (const std::string& nome : unicos) {
        const auto m = RX_PARTE.inteiro(nome);
        if (!m) continue;
        std::string base(m->grupo(1));
        // certidao_322.txt also fits the pattern, with base "certidao" and part 322; the digit
        // test keeps it a record of its own.
        if (!tem_digito(base) || !unicos.contains(base + ".txt")) continue;
        int numero = 0;
        const std::string_view digitos = m->grupo(2);
        // At most three digits reach this point, so the number cannot overflow.
        std::from_chars(digitos.data(), digitos.data() + digitos.size(), numero);
        partes.emplace(nome, std::pair{std::move(base), numero});
    }
    // base -> (part number, name) of each of its files
    std::map<std::string, std::vector<std::pair<int, std::string>>> grupos;
    // Needs the finished parts map: with a1.txt, a1_2.txt and a1_2_3.txt, the second joins a1,
    // while the third stands alone because its base is a part.
    for (const std::string& nome : unicos) {
        const auto p = partes.find(nome);
        // A part of a file that is itself a part stands alone: a group always
        // begins with its base file.
        if (p != partes.end() && !partes.contains(p->second.first + ".txt")) {
            grupos[p->second.first].emplace_back(p->second.second, nome);
            continue;
        }
        // Part number 0 sorts the base file first; even against a part "_0" it wins, since "."
        // comes before "_".
        grupos[termina_em_txt(nome) ? nome.substr(0, nome.size() - 4) : nome].emplace_back(0, nome);
    }
    std::vector<GrupoTxt> r;
    r.reserve(grupos.size());
    for (auto& [base, arquivos] : grupos) {
        std::sort(arquivos.begin(), arquivos.end());
        GrupoTxt g{base, {}};
        for (auto& [parte, nome] : arquivos)
            g.arquivos.push_back(std::move(nome));
        r.push_back(std::move(g));
    }
    return r;
}

std::vector<std::string> listar_txt(const fs::path& pasta, std::vector<std::string>* links) {
    std::vector<std::string> nomes;
    for (const fs::path& p : base::listar_pasta(pasta)) {
        std::string nome = p.filename().string();
        if (nome.starts_with('.') || !termina_em_txt(nome)) continue;
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        // Tested before the regular-file check so that links are reported instead of vanishing
        // from the listing.
        if (fs::is_symlink(st)) {
            if (links) links->push_back(std::move(nome));
            continue;
        }
        if (fs::is_regular_file(st)) nomes.push_back(std::move(nome));
    }
    std::sort(nomes.begin(), nomes.end());
    if (links) std::sort(links->begin(), links->end());
    return nomes;
}

}  // namespace certidoes::extraction
