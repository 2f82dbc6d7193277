// Archive index benchmark, on a synthetic archive of 1 000 books of 1 000
// records (marriage, birth and death books in turn) plus one book of 500,
// whose names come from a generated list with the spellings of old books
// (Baptista/Batista, Luiz/Luís, Joanna/Joana, Theodoro, Ma. ...):
//   - the index built from the folders (median of the rounds), its size on disk;
//   - queries of two name words, as a clerk types them (median and 95th percentile);
//   - the archive indexed again unchanged;
//   - the book of 500 records changed and indexed again (indexar_livro, as the
//     end of a stage-2 run does).
// The archive is generated once under DIR (record files are hard links to one
// set of files, so a million of them take no disk space of their own).
//
//   busca_bench DIR [rodadas de construção]   (default 1; 0 keeps an index already built)

#include "base/arquivos.h"
#include "base/csv.h"
#include "base/indice_certidoes.h"
#include "base/pool.h"
#include "base/texto.h"
#include "busca/busca.h"
#include "busca/indexacao.h"
#include "shell/perfis.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>

namespace {

using namespace certidoes;
namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

constexpr int LIVROS = 1000;
constexpr int CERTIDOES_POR_LIVRO = 1000;
constexpr int CERTIDOES_DO_LIVRO_MUDADO = 500;

// Each name with the ways old books and clerks write it.
const std::vector<std::vector<std::string>> MASCULINOS = {
    {"José", "Jose", "Jozé"},
    {"João", "Joao"},
    {"Antônio", "Antonio", "Anto."},
    {"Francisco", "Franco."},
    {"Manoel", "Manuel", "Mel."},
    {"Luiz", "Luís", "Luis"},
    {"Theodoro", "Teodoro"},
    {"Joaquim", "Joaquin", "Joaqm."},
    {"Sebastião", "Sebastiao"},
    {"Pedro"},
    {"Paulo"},
    {"Benedicto", "Benedito"},
    {"Victor", "Vitor"},
    {"Octavio", "Otávio"},
    {"Raphael", "Rafael"},
    {"Thomaz", "Tomás"},
    {"Geraldo"},
    {"Guilherme"},
    {"Henrique"},
    {"Jayme", "Jaime"},
    {"Ruy", "Rui"},
    {"Walter", "Valter"},
    {"Ignacio", "Inácio"},
    {"Christovão", "Cristóvão"},
    {"Estevam", "Estevão"},
    {"Miguel"},
    {"Domingos"},
    {"Bernardo"},
    {"Vicente"},
    {"Alexandre"},
    {"Carlos"},
    {"Mario", "Mário"},
    {"Waldemar", "Valdemar"},
    {"Oswaldo", "Osvaldo"},
    {"Affonso", "Afonso"},
    {"Lázaro", "Lazaro"},
    {"Ernesto"},
    {"Arthur", "Artur"},
    {"Agostinho"},
    {"Raymundo", "Raimundo"},
};
const std::vector<std::vector<std::string>> FEMININOS = {
    {"Maria", "Ma.", "Mª"},
    {"Joanna", "Joana"},
    {"Anna", "Ana"},
    {"Thereza", "Teresa", "Tereza"},
    {"Sylvia", "Silvia"},
    {"Izabel", "Isabel", "Ysabel"},
    {"Helena", "Elena"},
    {"Francisca", "Franca."},
    {"Antônia", "Antonia"},
    {"Benedicta", "Benedita"},
    {"Rosa"},
    {"Luiza", "Luísa"},
    {"Conceição", "Conceicao"},
    {"Aparecida"},
    {"Quitéria", "Kitéria"},
    {"Philomena", "Filomena"},
    {"Cecília", "Cecilia"},
    {"Ignez", "Inês"},
    {"Josepha", "Josefa"},
    {"Rita"},
    {"Júlia", "Julia"},
    {"Hilda", "Ilda"},
    {"Esther", "Ester"},
    {"Ruth", "Rute"},
    {"Judith", "Judite"},
    {"Edith", "Edite"},
    {"Carolina"},
    {"Olympia", "Olímpia"},
    {"Hercília", "Ercília"},
    {"Margarida"},
    {"Luzia"},
    {"Adelaide"},
    {"Amélia", "Amelia"},
};
const std::vector<std::vector<std::string>> SOBRENOMES = {
    {"Silva", "Sylva"},
    {"Souza", "Sousa"},
    {"Baptista", "Batista"},
    {"Gonçalves", "Gonsalves"},
    {"Mattos", "Matos"},
    {"Pereira"},
    {"Ferreira"},
    {"Oliveira"},
    {"Santos"},
    {"Costa"},
    {"Rodrigues"},
    {"Almeida"},
    {"Carvalho"},
    {"Lima"},
    {"Araújo", "Araujo"},
    {"Ribeiro"},
    {"Martins"},
    {"Rocha"},
    {"Nascimento"},
    {"Conceição"},
    {"Moreira"},
    {"Mendes"},
    {"Barbosa", "Barboza"},
    {"Cardoso"},
    {"Teixeira", "Teixeyra"},
    {"Corrêa", "Correia"},
    {"Freitas"},
    {"Dias"},
    {"Fernandes"},
    {"Lopes"},
    {"Machado"},
    {"Andrade"},
    {"Nunes"},
    {"Vieira"},
    {"Monteiro"},
    {"Cavalcanti", "Cavalcante"},
    {"Queiroz", "Queirós"},
    {"Menezes", "Menezez"},
    {"Brito"},
    {"Castro"},
    {"Pinto"},
    {"Fonseca"},
    {"Campos"},
    {"Moraes", "Morais"},
    {"Assumpção", "Assunção"},
    {"Xavier"},
    {"Thomé", "Tomé"},
    {"Paiva"},
    {"Amaral"},
    {"Bittencourt", "Bitencourt"},
    {"Nogueira"},
    {"Guimarães", "Guimaraes"},
    {"Siqueira", "Sequeira"},
    {"Prado"},
};

class Gerador {
  public:
    explicit Gerador(unsigned semente) : aleatorio_(semente) {}
    // A skewed pick: the first entries of a list are the common ones.
    std::size_t indice(std::size_t n) {
        const double u = std::uniform_real_distribution<double>(0, 1)(aleatorio_);
        return std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * u * u));
    }
    const std::string& grafia(const std::vector<std::string>& variantes) {
        return variantes[std::uniform_int_distribution<std::size_t>(0, variantes.size() - 1)(aleatorio_)];
    }
    const std::vector<std::string>& de(const std::vector<std::vector<std::string>>& lista) {
        return lista[indice(lista.size())];
    }
    bool sorteio(double p) { return std::uniform_real_distribution<double>(0, 1)(aleatorio_) < p; }
    std::string nome(bool feminino) {
        const auto& dados = feminino ? FEMININOS : MASCULINOS;
        std::string r = grafia(de(dados));
        if (sorteio(0.3)) r += " " + grafia(de(dados));
        if (sorteio(0.4)) r += sorteio(0.5) ? " de" : " da";
        r += " " + grafia(de(SOBRENOMES));
        if (sorteio(0.5)) r += " " + grafia(de(SOBRENOMES));
        return r;
    }
    std::string data(int ano) {
        return fmt::format("{:02}/{:02}/{}", std::uniform_int_distribution<int>(1, 28)(aleatorio_),
                           std::uniform_int_distribution<int>(1, 12)(aleatorio_), ano);
    }

  private:
    std::mt19937 aleatorio_;
};

std::vector<std::string> colunas_do(const shell::PerfilCertidao& perfil) {
    std::vector<std::string> r = {"Arquivo"};
    for (const auto& c : perfil.CAMPOS_EXTRACAO)
        if (c.ia.starts_with("NOME") || c.ia.starts_with("NOVO_NOME") || c.ia.starts_with("FILIACAO") ||
            c.ia.starts_with("DATA_") || c.coluna == perfil.COLUNA_LIVRO || c.coluna == perfil.COLUNA_FOLHA ||
            c.coluna == perfil.COLUNA_TERMO)
            r.push_back(c.coluna);
    return r;
}

// The stage-2 CSV of book `n`: its names and dates drawn from `g`.
void gravar_csv(const fs::path& pasta, const shell::PerfilCertidao& perfil, int n, int certidoes, Gerador& g) {
    std::vector<base::LinhaCsv> linhas;
    const int ano = 1880 + n % 100;
    for (int i = 0; i < certidoes; ++i) {
        base::LinhaCsv l;
        const int termo = 1000 + i;
        l["Arquivo"] = fmt::format("certidao_{}.txt", termo);
        l[perfil.COLUNA_TERMO] = std::to_string(termo);
        l[perfil.COLUNA_LIVRO] = std::to_string(n);
        l[perfil.COLUNA_FOLHA] = fmt::format("{}{}", 1 + i / 4, i % 2 ? "V" : "");
        for (const auto& c : perfil.CAMPOS_EXTRACAO) {
            if (c.ia == "NOME_NOIVO_SOLTEIRO" || c.ia == "NOME" || c.ia == "NOME_OBITUADO" || c.ia == "FILIACAO_1")
                l[c.coluna] = g.nome(c.ia == "NOME" && g.sorteio(0.5));
            else if (c.ia == "NOME_NOIVA_SOLTEIRA" || c.ia == "FILIACAO_2")
                l[c.coluna] = g.nome(true);
            else if (c.ia.starts_with("DATA_"))
                l[c.coluna] = g.data(ano);
        }
        if (perfil.COPIA_NOVO_NOME) {
            l["Novo_Nome_Noivo"] = l["Nome_Noivo_Solteiro"];
            l["Novo_Nome_Noiva"] = l["Nome_Noiva_Solteira"];
        }
        linhas.push_back(std::move(l));
    }
    base::gravar_csv(pasta / perfil.nome_csv(fmt::format("20250101_{:06}", n % 1000000)), colunas_do(perfil), linhas);
}

fs::path pasta_do_livro(const fs::path& acervo, int n) {
    return acervo / fmt::format("{:02}", n / 100) / fmt::format("Livro {:04}", n);
}

// The archive under `dados`/acervo, generated when missing: one set of record
// files and record-file index, hard-linked into every book.
fs::path gerar(const fs::path& dados) {
    const fs::path acervo = dados / "acervo";
    const fs::path pronto = dados / "acervo.pronto";
    if (fs::exists(pronto)) return acervo;
    fs::remove_all(acervo);
    const fs::path modelo = dados / "modelo";
    fs::remove_all(modelo);
    fs::create_directories(modelo / "arquivos");
    base::IndiceCertidoes indice(modelo);
    for (int i = 0; i < CERTIDOES_POR_LIVRO; ++i) {
        const std::string nome = fmt::format("certidao_{}.txt", 1000 + i);
        const std::string texto = fmt::format(
            "<<<MATRICULA {}>>>\n<<<FOLHA {}>>>\nAos dez dias do mês de maio do ano de mil novecentos e trinta, "
            "neste cartório, compareceu o declarante, natural deste município, e declarou o que segue, do que "
            "dou fé e assino com as testemunhas abaixo.",
            1000 + i, 1 + i / 4);
        base::gravar_rascunho(modelo / "arquivos" / nome, texto);
        indice.registrar(
            nome, {fmt::format("{}.jpg [direita]", 1 + i / 4), fmt::format("{}V.jpg [esquerda]", 1 + i / 4)}, texto);
    }
    indice.salvar();
    const auto inicio = Relogio::now();
    Gerador g(20250101);
    for (int n = 0; n <= LIVROS; ++n) {
        const int certidoes = n < LIVROS ? CERTIDOES_POR_LIVRO : CERTIDOES_DO_LIVRO_MUDADO;
        const fs::path pasta = pasta_do_livro(acervo, n);
        fs::create_directories(pasta / "arquivos");
        fs::create_directories(pasta / "paginas_brutas");
        fs::create_hard_link(modelo / "paginas_brutas" / "indice_certidoes.json",
                             pasta / "paginas_brutas" / "indice_certidoes.json");
        for (int i = 0; i < certidoes; ++i) {
            const std::string nome = fmt::format("certidao_{}.txt", 1000 + i);
            fs::create_hard_link(modelo / "arquivos" / nome, pasta / "arquivos" / nome);
        }
        gravar_csv(pasta, shell::perfil_por_codigo(shell::APPS_INTERNOS[static_cast<std::size_t>(n) % 3]), n, certidoes,
                   g);
    }
    base::gravar_rascunho(pronto, "");
    std::cout << fmt::format("acervo sintético gerado em {:.1f} s: {}\n",
                             std::chrono::duration<double>(Relogio::now() - inicio).count(), acervo.string());
    return acervo;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentil(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Wall time of f(); its CPU time (this process's) is added to `cpu` when given:
// on a machine others share, the second says more.
template <typename F>
double cronometrar(F f, double* cpu = nullptr) {
    const std::clock_t inicio_cpu = std::clock();
    const auto inicio = Relogio::now();
    f();
    if (cpu) *cpu = static_cast<double>(std::clock() - inicio_cpu) / CLOCKS_PER_SEC;
    return std::chrono::duration<double>(Relogio::now() - inicio).count();
}

// Two name words as a clerk types them: some spelling, now and then without
// accents; common names (as the archive has them), or rare ones (the last of
// each list), which fewer records match, so that every quality is looked at.
std::string consulta(Gerador& g, bool raros) {
    const auto nome = [&](const std::vector<std::vector<std::string>>& lista) -> const std::vector<std::string>& {
        return raros ? lista[lista.size() - 1 - g.indice(lista.size() / 4)] : g.de(lista);
    };
    std::string r = g.grafia(nome(g.sorteio(0.5) ? FEMININOS : MASCULINOS)) + " " + g.grafia(nome(SOBRENOMES));
    if (g.sorteio(0.3)) r = base::sem_acentos(r);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: busca_bench DIR [rodadas de construção]\n";
        return 2;
    }
    const fs::path dados = argv[1];
    // 0 rounds: the index of an earlier run is kept (when there is one).
    const int rodadas = argc > 2 ? std::max(0, std::atoi(argv[2])) : 1;
    fs::create_directories(dados);
    const fs::path acervo = gerar(dados);
    const fs::path indice = dados / "acervo.sqlite";
    busca::OpcoesIndexacao opcoes;
    opcoes.indice = indice;

    std::cout << fmt::format(
        "== acervo: índice de 1 000 000 certidões sintéticas, buscas, reindexação "
        "(núcleos deste processo: {}, afinidade) ==\n",
        base::nucleos_disponiveis());
    std::vector<double> construcao, construcao_cpu;
    busca::ResumoIndexacao r;
    for (int i = 0; i < std::max(rodadas, fs::exists(indice) ? 0 : 1); ++i) {
        fs::remove(indice);
        double cpu = 0;
        construcao.push_back(cronometrar([&] { r = busca::indexar({acervo}, opcoes); }, &cpu));
        construcao_cpu.push_back(cpu);
    }
    const double mib = static_cast<double>(fs::file_size(indice)) / (1024.0 * 1024.0);
    if (construcao.empty()) {
        r = busca::indexar({acervo}, opcoes);
        std::cout << fmt::format("índice de {} certidões reaproveitado; {:.0f} MiB em disco\n", r.certidoes, mib);
    } else {
        std::cout << fmt::format(
            "índice de {} certidões em {} livros montado em {:.1f} s, {:.1f} s de CPU (mediana de {}; meta: 2 min "
            "num núcleo); {:.0f} MiB em disco (meta: 1 GB)\n",
            r.certidoes, r.livros, mediana(construcao), mediana(construcao_cpu), construcao.size(), mib);
    }

    busca::BuscaAcervo b(indice);
    for (const bool raros : {false, true}) {
        Gerador g(raros ? 8 : 7);
        std::vector<double> tempos;
        std::size_t achadas = 0;
        for (int i = 0; i < 500; ++i) {
            const std::string texto = consulta(g, raros);
            tempos.push_back(cronometrar([&] { achadas += b.buscar(texto, {}, 50).resultados.size(); }) * 1000);
        }
        std::cout << fmt::format(
            "consultas de dois nomes {}: mediana {:.1f} ms, 95º percentil {:.1f} ms, pior {:.1f} ms (500 consultas, "
            "{:.1f} resultados em média, até 50; meta: 50 ms no 95º percentil)\n",
            raros ? "raros" : "comuns", mediana(tempos), percentil(tempos, 0.95), percentil(tempos, 1.0),
            static_cast<double>(achadas) / 500);
    }

    std::vector<double> reindexacao;
    for (int i = 0; i < 3; ++i)
        reindexacao.push_back(cronometrar([&] { r = busca::indexar({acervo}, opcoes); }));
    std::cout << fmt::format(
        "acervo sem mudança indexado de novo em {:.2f} s (mediana de 3; {} livros sem mudança, {} arquivos lidos; "
        "meta: 5 s)\n",
        mediana(reindexacao), r.inalterados, r.arquivos_lidos);

    const fs::path mudado = pasta_do_livro(acervo, LIVROS);
    const auto& perfil = shell::perfil_por_codigo(shell::APPS_INTERNOS[LIVROS % 3]);
    std::vector<double> livro;
    for (int i = 0; i < 3; ++i) {
        Gerador outro(100 + static_cast<unsigned>(i));
        gravar_csv(mudado, perfil, LIVROS, CERTIDOES_DO_LIVRO_MUDADO, outro);
        livro.push_back(cronometrar([&] { r = busca::indexar_livro(mudado, opcoes); }));
        if (r.atualizados != 1) std::cerr << "busca_bench: o livro mudado não foi relido\n";
    }
    rusage uso{};
    ::getrusage(RUSAGE_SELF, &uso);
    std::cout << fmt::format(
        "livro de {} certidões mudado e indexado de novo em {:.3f} s (mediana de 3; meta: 1 s); pico de memória "
        "{:.0f} MiB\n",
        CERTIDOES_DO_LIVRO_MUDADO, mediana(livro), static_cast<double>(uso.ru_maxrss) / 1024);
    return 0;
}
