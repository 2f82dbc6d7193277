#include "auditoria_termos/auditoria.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace certidoes::auditoria_termos {

namespace {

std::vector<std::string> como_texto(std::vector<Termo> numeros) {
    std::vector<std::string> r;
    r.reserve(numeros.size());
    for (Termo& n : numeros)
        r.push_back(std::move(n).texto());
    return r;
}

// Ascending and distinct.
void ordenar(std::vector<Termo>& numeros) {
    std::sort(numeros.begin(), numeros.end());
    numeros.erase(std::unique(numeros.begin(), numeros.end()), numeros.end());
}

// Numbers whose record is known without being a row of its own: an error row
// (its file exists) or a record the run did not get to.
std::vector<Termo> conhecidos(const ResultadoAuditoria& r) {
    std::vector<Termo> c;
    for (const ErroExtracao& e : r.erros_extracao)
        if (auto n = _extrair_ordem(e.termo)) c.push_back(std::move(*n));
    for (const NaoProcessada& n : r.nao_processadas)
        if (auto t = _extrair_ordem(n.termo)) c.push_back(std::move(*t));
    ordenar(c);
    return c;
}

// faltando_justificado and faltando_real, from the CSV's numbers and the set-apart and known ones.
void sequencia(ResultadoAuditoria& r, const std::vector<Termo>& no_csv, const std::vector<Termo>& justificados,
               const std::vector<Termo>& conhecidos) {
    std::vector<Termo> com_separados, todos, so_justificados;
    std::set_union(no_csv.begin(), no_csv.end(), justificados.begin(), justificados.end(),
                   std::back_inserter(com_separados));
    std::set_union(com_separados.begin(), com_separados.end(), conhecidos.begin(), conhecidos.end(),
                   std::back_inserter(todos));
    todos.erase(std::unique(todos.begin(), todos.end()), todos.end());
    std::set_difference(justificados.begin(), justificados.end(), no_csv.begin(), no_csv.end(),
                        std::back_inserter(so_justificados));
    r.faltando_justificado = como_texto(so_justificados);
    r.faltando_real = _detectar_lacunas(todos);
}

}  // namespace

Numero total_faltando(const ResultadoAuditoria& resultado) {
    Numero n;
    for (const Lacuna& l : resultado.faltando_real)
        n = n + tamanho(l);
    return n;
}

ResultadoAuditoria auditar_sequencia_termos(const fs::path& csv_path, const fs::path& pasta_arquivos_n,
                                            std::string_view coluna_termo,
                                            const std::vector<std::string>& nao_processadas) {
    ResultadoAuditoria r;
    for (const std::string& nome : nao_processadas) {
        const auto n = termo_do_arquivo(nome);
        r.nao_processadas.push_back({n ? n->texto() : std::string(), celula_citada(nome)});
    }
    std::error_code ec;
    const base::TabelaCsv vazia;
    // Failures reading the CSV here go to the caller.
    const FonteCsv fonte = fs::exists(csv_path, ec) ? FonteCsv(csv_path) : FonteCsv(vazia);
    std::vector<Termo> no_csv = _ler_ordens_do_csv(fonte, coluna_termo);
    if (no_csv.empty()) {
        r.erro = fmt::format("CSV nao encontrado, vazio, ou sem a coluna '{}' com valores utilizaveis.", coluna_termo);
        return r;
    }

    r.separados = _descrever_arquivos_n(pasta_arquivos_n, _nome_principal(fonte.cabecalho()), &r.ignorados);
    r.arquivos_n_consultados = r.separados.size();
    std::vector<Termo> justificados;
    for (const Separado& s : r.separados)
        if (auto n = _extrair_ordem(s.termo)) justificados.push_back(std::move(*n));
    ordenar(justificados);

    try {
        r.erros_extracao = _erros_de_extracao(fonte);
    } catch (const std::exception&) {
        // The sequence results stand on their own.
    }
    sequencia(r, no_csv, justificados, conhecidos(r));

    try {
        ConteudoCsv c = auditar_conteudo(fonte, coluna_termo, no_csv);
        r.tipo = std::move(c.tipo);
        r.campos_ausentes = std::move(c.campos_ausentes);
        r.datas_discrepantes = std::move(c.datas_discrepantes);
    } catch (const std::exception&) {
        // The sequence results stand on their own.
    }
    r.termos_no_csv = como_texto(std::move(no_csv));
    return r;
}

void ocultar_segredos(ResultadoAuditoria& r, const base::Segredos& segredos) {
    if (segredos.vazio()) return;
    const auto ocultar = [&](std::string& t) {
        if (segredos.contem(t)) t = segredos.ocultar(t);
    };
    for (auto* lista : {&r.termos_no_csv, &r.faltando_justificado})
        for (std::string& t : *lista)
            ocultar(t);
    for (Separado& s : r.separados)
        for (std::string* t :
             {&s.arquivo, &s.termo, &s.folha, &s.livro, &s.motivo, &s.faltando, &s.inicio, &s.procurar})
            ocultar(*t);
    ocultar(r.erro);
    for (std::string& t : r.ignorados)
        ocultar(t);
    for (CampoAusente& c : r.campos_ausentes) {
        ocultar(c.termo);
        ocultar(c.arquivo);
        for (std::string& campo : c.campos)
            ocultar(campo);
    }
    for (DataDiscrepante& d : r.datas_discrepantes)
        for (std::string* t : {&d.termo, &d.arquivo, &d.coluna, &d.data})
            ocultar(*t);
    ocultar(r.tipo);
}

}  // namespace certidoes::auditoria_termos
