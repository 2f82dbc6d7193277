#include "lote/acervo.h"

#include "base/arquivo_certidao.h"
#include "base/texto.h"
#include "busca/acervo.h"
#include "busca/indexacao.h"
#include "busca/indice.h"
#include "shell/perfis.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace certidoes::lote {

const char* const AJUDA_ACERVO =
    "\n"
    "Índice do acervo (a busca de certidões em todos os livros):\n"
    "       certidoes-lote --indexar [RAIZ...]\n"
    "       certidoes-lote --buscar TEXTO [--tipo T] [--ano 1930-1940] [--livro N] [--termo N] [--limite N]\n"
    "\n"
    "  --indexar atualiza o índice com os livros (pastas com CSV da Etapa 2) de cada RAIZ e até\n"
    "            três níveis abaixo dela; sem RAIZ, as pastas de CERTIDOES_ACERVO (separadas por ;).\n"
    "            Só relê um livro cujos CSVs, arquivo de revisão ou TXT mudaram; um livro cuja pasta\n"
    "            sumiu fica no índice como indisponível até voltar. Progresso na saída de erros.\n"
    "  --buscar  procura TEXTO nos nomes das certidões (sem diferença de acentos e maiúsculas, pela\n"
    "            pronúncia, por abreviaturas como Ma. e pelo começo das palavras) e escreve uma linha\n"
    "            por resultado, com os campos separados por tabulação: qualidade (exato, sem_acento,\n"
    "            fonetico, prefixo ou filtro), tipo, nomes, data, livro, folha, termo, pasta do livro\n"
    "            e arquivo da certidão. Sem índice, monta-o antes a partir de CERTIDOES_ACERVO.\n"
    "  --tipo    só certidões deste tipo (casamento, nascimento ou obito)\n"
    "  --ano     só certidões com alguma data neste ano ou intervalo (1934 ou 1930-1940)\n"
    "  --livro   só certidões deste livro\n"
    "  --termo   só a certidão deste termo\n"
    "  --limite  quantos resultados no máximo (padrão: 50)\n"
    "\n"
    "O índice fica em ~/.local/share/certidoes/acervo.sqlite ($XDG_DATA_HOME), nunca numa pasta\n"
    "de livro. Código de saída: 0 feito (--buscar: achou alguma certidão), 1 falha, 2 --indexar\n"
    "interrompido, 3 --indexar sem alguma pasta do acervo (os livros dela ficam indisponíveis) ou\n"
    "--buscar sem nenhum resultado.\n";

namespace {

namespace fs = std::filesystem;

// A value as one tab-separated field: blanks for tabs, line breaks and other control characters.
std::string campo(std::string_view valor) {
    std::string r;
    for (const char32_t c : base::decodificar(valor))
        r += c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 ? std::string(" ")
                                                                                            : base::codificar(c);
    return r;
}

void mostrar_resumo(const busca::ResumoIndexacao& r, const fs::path& indice, std::ostream& saida) {
    saida << fmt::format(
        "Índice do acervo {}: {} livro(s) — {} novo(s), {} atualizado(s), {} sem mudança, {} indisponível(is), {} "
        "removido(s); {} certidão(ões) no índice ({}).\n",
        r.refeito ? "montado" : "atualizado", r.livros, r.novos, r.atualizados, r.inalterados, r.indisponiveis,
        r.removidos, r.certidoes, indice.string());
}

busca::OpcoesIndexacao opcoes_de_indexacao(Console& console, std::atomic<bool>& parar) {
    busca::OpcoesIndexacao o;
    o.aviso = [&console](const std::string& texto) { console.erro(texto); };
    o.progresso = [&console](base::Contagem c, const fs::path& pasta, busca::SituacaoLivro s) {
        console.progresso(
            fmt::format("[acervo] {}/{} livro(s) — {}: {}", c.feitas, c.total, pasta.string(), nome_da_situacao(s)));
    };
    o.parar = [&parar] { return parar.load(); };
    return o;
}

int indexar(const OpcoesAcervo& opcoes, Console& console, std::ostream& saida, std::atomic<bool>& parar) {
    std::vector<fs::path> raizes(opcoes.raizes.begin(), opcoes.raizes.end());
    if (raizes.empty()) raizes = busca::raizes_do_acervo();
    if (raizes.empty()) {
        console.erro(
            "Nenhuma pasta de acervo configurada: informe as pastas em CERTIDOES_ACERVO (separadas por ;) ou "
            "passe-as a --indexar.");
        return SAIDA_FALHA;
    }
    const busca::ResumoIndexacao r = busca::indexar(raizes, opcoes_de_indexacao(console, parar));
    console.encerrar_progresso();
    if (r.interrompido) {
        console.erro(r.refazendo
                         ? "Indexação interrompida: o índice novo, incompleto, não foi usado; rode --indexar de "
                           "novo."
                         : "Indexação interrompida: os livros já lidos ficam no índice; rode --indexar de novo "
                           "para terminar.");
        return SAIDA_PARADA;
    }
    mostrar_resumo(r, busca::caminho_indice_padrao(), saida);
    return r.raizes_indisponiveis.empty() ? SAIDA_NORMAL : SAIDA_ACERVO_RESSALVA;
}

int buscar(const OpcoesAcervo& opcoes, Console& console, std::ostream& saida, std::atomic<bool>& parar) {
    busca::RespostaBusca resposta;
    try {
        resposta = busca::BuscaAcervo().buscar(opcoes.texto, opcoes.filtros, opcoes.limite);
    } catch (const busca::ErroIndiceIndisponivel& e) {
        const std::vector<fs::path> raizes = busca::raizes_do_acervo();
        if (raizes.empty()) {
            console.erro(
                fmt::format("{} Não há pastas de acervo configuradas: informe-as em CERTIDOES_ACERVO "
                            "(separadas por ;) ou rode certidoes-lote --indexar PASTA.",
                            e.what()));
            return SAIDA_FALHA;
        }
        busca::OpcoesIndexacao o = opcoes_de_indexacao(console, parar);
        const busca::ResumoIndexacao r = busca::indexar(raizes, o);
        console.encerrar_progresso();
        if (r.interrompido) return SAIDA_PARADA;
        resposta = busca::BuscaAcervo().buscar(opcoes.texto, opcoes.filtros, opcoes.limite);
    }
    std::set<fs::path> indisponiveis;
    for (const busca::Resultado& r : resposta.resultados) {
        saida << linha_de_resultado(r) << '\n';
        if (!r.disponivel) indisponiveis.insert(r.certidao.pasta);
    }
    saida << std::flush;
    for (const fs::path& p : indisponiveis)
        console.erro(
            fmt::format("Livro indisponível (a pasta não foi encontrada na última indexação): {}", p.string()));
    if (resposta.ha_mais)
        console.erro(fmt::format("Há mais resultados que os {} mostrados: refine a busca (--tipo, --ano, --livro).",
                                 resposta.resultados.size()));
    if (resposta.resultados.empty()) {
        console.erro("Nenhuma certidão encontrada.");
        return SAIDA_ACERVO_RESSALVA;
    }
    return SAIDA_NORMAL;
}

}  // namespace

bool e_comando_acervo(const std::vector<std::string>& argumentos) {
    return !argumentos.empty() && (argumentos[0] == "--indexar" || argumentos[0] == "--buscar");
}

std::variant<OpcoesAcervo, std::string> interpretar_acervo(const std::vector<std::string>& argumentos) {
    OpcoesAcervo o;
    if (!e_comando_acervo(argumentos)) return "falta --indexar ou --buscar";
    o.indexar = argumentos[0] == "--indexar";
    if (o.indexar) {
        for (std::size_t i = 1; i < argumentos.size(); ++i) {
            if (argumentos[i].starts_with("--"))
                return fmt::format("opção desconhecida com --indexar: {}", argumentos[i]);
            o.raizes.push_back(argumentos[i]);
        }
        return o;
    }
    if (argumentos.size() < 2) return "falta o texto de --buscar";
    o.texto = argumentos[1];
    for (std::size_t i = 2; i < argumentos.size(); ++i) {
        const std::string& a = argumentos[i];
        if (a != "--tipo" && a != "--ano" && a != "--livro" && a != "--termo" && a != "--limite")
            return fmt::format("opção desconhecida com --buscar: {}", a);
        if (i + 1 >= argumentos.size()) return fmt::format("falta o valor de {}", a);
        const std::string& v = argumentos[++i];
        if (a == "--tipo") {
            if (!shell::e_codigo_conhecido(v)) return fmt::format("tipo desconhecido: {}", v);
            o.filtros.tipo = v;
        } else if (a == "--ano") {
            const auto anos = busca::ler_anos(v);
            if (!anos) return fmt::format("ano inválido: {} (por exemplo 1934 ou 1930-1940)", v);
            o.filtros.ano_de = anos->first;
            o.filtros.ano_ate = anos->second;
        } else if (a == "--livro") {
            o.filtros.livro = v;
        } else if (a == "--termo") {
            o.filtros.termo = v;
        } else {
            const auto n = base::ler_numero<std::size_t>(v);
            if (!n || *n == 0 || *n > 100000) return fmt::format("limite inválido: {} (de 1 a 100000)", v);
            o.limite = *n;
        }
    }
    if (busca::palavras_de(o.texto).empty() && o.filtros.vazio())
        return "--buscar precisa de um nome ou de um filtro (--tipo, --ano, --livro, --termo)";
    return o;
}

std::string linha_de_resultado(const busca::Resultado& r) {
    const busca::CertidaoDoAcervo& c = r.certidao;
    std::vector<std::string> nomes;
    for (const auto& [coluna, valor] : c.nomes) {
        const std::string v = base::aparar(valor);
        if (!v.empty() && std::find(nomes.begin(), nomes.end(), v) == nomes.end()) nomes.push_back(v);
    }
    const std::string qualidade = r.qualidade ? std::string(busca::nome_da_qualidade(*r.qualidade)) : "filtro";
    const fs::path arquivo = fs::path(c.em_arquivos_n ? base::T_PASTA_SAIDA_N : base::T_PASTA_SAIDA) / c.arquivo;
    return base::juntar({qualidade, c.tipo, campo(base::juntar(nomes, " / ")), campo(c.data()), campo(c.livro),
                         campo(c.folha), campo(c.termo), campo(c.pasta.string()), campo(arquivo.string())},
                        "\t");
}

int executar_acervo(const OpcoesAcervo& opcoes, Console& console, std::ostream& saida, std::atomic<bool>& parar) {
    try {
        return opcoes.indexar ? indexar(opcoes, console, saida, parar) : buscar(opcoes, console, saida, parar);
    } catch (const std::exception& e) {
        console.encerrar_progresso();
        console.erro(e.what());
        return SAIDA_FALHA;
    }
}

}  // namespace certidoes::lote
