// Quality benchmark: the figures of a marriage book of synthetic records whose
// sample the clerk checked, every record of the sample with its text corrected
// (about 2 % of its characters: the edit distance of each has work to do) and
// extracted again, some fields corrected by hand. What is read is what a real
// book has: the CSV, the record index, two stage-2 journals of every record,
// the review file (with the sample's frame), the run logs, and the record files
// and stage 1's texts of the records checked. The other records' files exist
// (they are listed) but are short, as they are never opened. Then the edit
// distance alone over the sample's texts, against the plain table.
//
//   qualidade_bench [certidoes] [amostra] [pasta]   (default 50000 1000, a temporary folder)
//
// A book already generated in `pasta` with the same sizes is used as it is.

#include "base/arquivo_certidao.h"
#include "base/arquivos.h"
#include "base/csv.h"
#include "base/indice_certidoes.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "distancia_tabela.h"
#include "extraction/diario.h"
#include "qualidade/amostra.h"
#include "qualidade/distancia.h"
#include "qualidade/estatistica.h"
#include "qualidade/qualidade.h"
#include "revisao/arquivo_revisao.h"
#include "shell/perfis.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>
#include <optional>
#include <random>

namespace {

using namespace certidoes;
namespace fs = std::filesystem;
using Relogio = std::chrono::steady_clock;

constexpr std::uint64_t SEMENTE = 20260501;
constexpr std::size_t CARACTERES = 3000;  // a long record's text

const std::vector<std::string> CAMPOS = {
    "DATA_REGISTRO",       "LIVRO",           "FOLHA",         "TERMO",
    "NOME_NOIVO_SOLTEIRO", "NOVO_NOME_NOIVO", "SEXO_NOIVO",    "NOME_NOIVA_SOLTEIRA",
    "NOVO_NOME_NOIVA",     "SEXO_NOIVA",      "DATA_CASAMENTO"};

const std::vector<std::string> PALAVRAS = {
    "aos",        "dias",         "do",       "mez",       "de",          "anno",      "nascimento", "Nosso",
    "Senhor",     "Jesus",        "Christo",  "nesta",     "freguezia",   "Conceição", "perante",    "mim",
    "official",   "compareceram", "José",     "Ferreira",  "Maria",       "Anna",      "filho",      "legítimo",
    "lavrador",   "residente",    "neste",    "districto", "testemunhas", "abaixo",    "assignadas", "Antônio",
    "João",       "Benedicta",    "solteiro", "solteira",  "casamento",   "celebrado", "vinte",      "mil",
    "oitocentos", "noventa",      "e",        "quatro",    "Sebastião",   "Luiz",      "Pereira",    "Gonçalves"};

void gravar(const fs::path& caminho, std::string_view conteudo) {
    std::ofstream(caminho, std::ios::binary).write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
}

std::string texto(std::mt19937& g, std::size_t caracteres) {
    std::string t;
    for (std::size_t n = 0; n < caracteres;) {
        const std::string& p = PALAVRAS[g() % PALAVRAS.size()];
        t += p;
        t += g() % 12 == 0 ? "\n" : " ";
        n += base::comprimento(p) + 1;
    }
    return t;
}

// About `taxa` of the code points inserted, removed or replaced.
std::string corrigido(std::mt19937& g, const std::string& t, double taxa) {
    std::u32string u = base::decodificar(t);
    const auto edicoes = static_cast<std::size_t>(static_cast<double>(u.size()) * taxa);
    for (std::size_t k = 0; k < edicoes; ++k) {
        const std::size_t p = g() % u.size();
        switch (g() % 3) {
            case 0: u.insert(u.begin() + static_cast<std::ptrdiff_t>(p), U'á'); break;
            case 1: u.erase(p, 1); break;
            default: u[p] = U'ç';
        }
    }
    return base::codificar(u);
}

base::LinhaCsv linha(const std::string& nome, int k, bool corrigida) {
    base::LinhaCsv l;
    l["Arquivo"] = nome;
    l["Data_Registro"] = fmt::format("{:02}/{:02}/1894", 1 + k % 28, 1 + k % 12);
    l["Livro"] = "31";
    l["Folha"] = fmt::format("{}{}", 1 + k / 4, k % 2 ? "V" : "");
    l["Termo"] = std::to_string(100000 + k);
    l["Nome_Noivo_Solteiro"] = l["Novo_Nome_Noivo"] = fmt::format("JOSÉ FERREIRA DA CONCEIÇÃO {}", k);
    l["Sexo_Noivo"] = "M";
    l["Nome_Noiva_Solteira"] = fmt::format("ANNA MARIA DE OLIVEIRA {}", corrigida ? "(lida de novo)" : "");
    l["Novo_Nome_Noiva"] = fmt::format("ANNA MARIA DE OLIVEIRA FERREIRA {}", k);
    l["Sexo_Noiva"] = "F";
    l["Data_Casamento"] = l["Data_Registro"];
    for (const auto& [c, v] : std::vector<std::pair<std::string, std::string>>{{"Confianca_IA", ""},
                                                                               {"Observacoes", ""},
                                                                               {"Campos_Preenchidos", "11"},
                                                                               {"Campos_Vazios", "0"},
                                                                               {"Percentual_Leitura", "100.0%"}})
        l[c] = v;
    return l;
}

// The book: answers the time it took to write it.
double gerar(const fs::path& livro, int total, std::size_t amostra) {
    const auto inicio = Relogio::now();
    const shell::PerfilCertidao& perfil = shell::perfil_por_codigo("casamento");
    fs::create_directories(livro / "arquivos");
    fs::create_directories(livro / "paginas_brutas" / "textos_etapa1");
    std::mt19937 g(SEMENTE);
    // The sample the draw below will give: the records are in page order by name.
    const std::vector<std::size_t> posicoes =
        qualidade::sortear_posicoes(static_cast<std::size_t>(total), amostra, SEMENTE);
    std::vector<bool> sorteada(static_cast<std::size_t>(total), false);
    for (std::size_t p : posicoes)
        sorteada[p] = true;

    nlohmann::json indice = nlohmann::json::object();  // sorted: the names grow with k
    const extraction::PedidoDiario pedido{"casamento", CAMPOS, ""};
    const extraction::Diario primeira(livro / "certidoes_diario_20250101_000000.jsonl");
    const extraction::Diario segunda(livro / "certidoes_diario_20250102_000000.jsonl");
    std::vector<base::LinhaCsv> linhas;
    std::vector<std::pair<std::string, std::string>> editadas;  // name, the clerk's content
    for (int k = 0; k < total; ++k) {
        const std::string nome = fmt::format("certidao_{}.txt", 100000 + k);
        const bool s = sorteada[static_cast<std::size_t>(k)];
        const std::string corpo = s ? texto(g, CARACTERES) : "Aos dias do mez de maio do anno de mil oitocentos";
        const std::string conteudo = base::conteudo_certidao({std::to_string(100000 + k), "", "31"}, {corpo});
        const std::string hash = base::sha256_hex(conteudo);
        gravar(livro / "arquivos" / nome, conteudo);
        const int pagina = 2 + k / 2;
        indice[nome] = {
            {"paginas",
             {fmt::format("{}{}.jpg [{}]", pagina / 2, pagina % 2 ? "V" : "", k % 2 ? "direita" : "esquerda")}},
            {"sha256", hash}};
        primeira.registrar(
            {{nome}, {hash}, pedido, extraction::ResultadoCertidao::Desfecho::extraida, linha(nome, k, false)});
        if (!s) {
            segunda.registrar(
                {{nome}, {hash}, pedido, extraction::ResultadoCertidao::Desfecho::extraida, linha(nome, k, false)});
            linhas.push_back(linha(nome, k, false));
            continue;
        }
        gravar(livro / "paginas_brutas" / "textos_etapa1" / (hash + ".txt"), conteudo);
        const std::string editado =
            base::conteudo_certidao({std::to_string(100000 + k), "", "31"}, {corrigido(g, corpo, 0.02)});
        gravar(livro / "arquivos" / nome, editado);
        editadas.emplace_back(nome, editado);
        // Extracted again from the clerk's text: a third of them read a field differently.
        const bool outra = k % 3 == 0;
        segunda.registrar({{nome},
                           {base::sha256_hex(editado)},
                           pedido,
                           extraction::ResultadoCertidao::Desfecho::extraida,
                           linha(nome, k, outra)});
        linhas.push_back(linha(nome, k, outra));
    }
    gravar(livro / "paginas_brutas" / "indice_certidoes.json", indice.dump(2) + "\n");
    std::vector<std::string> colunas = {"Arquivo"};
    for (const std::string& c : CAMPOS)
        colunas.push_back(perfil.coluna_de(c));
    base::gravar_csv(livro / "certidoes_casamento_20250101_000000.csv", colunas, linhas);
    base::gravar_csv(livro / "certidoes_casamento_20250102_000000.csv", colunas, linhas);
    // Run logs: a record block per record, the token lines at the end.
    const std::string bloco = std::string(60, '=') + "\nCertidão : certidao_x.txt\nLeitura  : 100.0%\n";
    std::string corpo_log;
    for (int k = 0; k < total; ++k)
        corpo_log += bloco;
    for (const char* nome : {"certidoes_log_20250101_000000.txt", "certidoes_log_20250102_000000.txt"})
        gravar(livro / nome,
               corpo_log +
                   "Tokens (Etapa 2)   : entrada 9000000 | saída 900000 | raciocínio 0 | total 9900000 "
                   "(50000 resposta(s))\nCusto estimado (Etapa 2): US$ 4.9500 (entrada 0.3/M, saída 2.5/M)\n");
    gravar(livro / "transcricao_log_20250101_000000.txt",
           "Tokens (Etapa 1)   : entrada 30000000 | saída 6000000 | raciocínio 0 | total 36000000 (25000 "
           "resposta(s))\nCusto estimado (Etapa 1): US$ 24.0000 (entrada 0.3/M, saída 2.5/M)\n");

    const revisao::Amostra a = qualidade::sortear_amostra(perfil, livro, amostra, SEMENTE);
    revisao::ArquivoRevisao r(livro);
    std::size_t k = 0;
    for (const auto& [nome, conteudo] : editadas) {
        if (std::find(a.sorteadas.begin(), a.sorteadas.end(), nome) == a.sorteadas.end()) {
            std::cerr << "o sorteio não deu a amostra esperada: " << nome << "\n";
            std::exit(1);
        }
        r.marcar(nome, revisao::Estado::conferida, std::string_view(conteudo));
        if (++k % 20 == 0) r.corrigir(nome, "casamento", "Nome_Noivo_Solteiro", "JOSÉ FERREIRA DA CONCEIÇÃO");
    }
    r.salvar();
    return std::chrono::duration<double>(Relogio::now() - inicio).count();
}

double ms(Relogio::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::atoi(argv[1]) : 50000;
    const std::size_t amostra = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 1000;
    if (total <= 0 || amostra == 0 || amostra > static_cast<std::size_t>(total)) {
        std::cerr << "uso: qualidade_bench [certidoes] [amostra]\n";
        return 1;
    }
    std::optional<base::PastaTemporaria> temporaria;
    const fs::path livro = argc > 3 ? fs::path(argv[3]) : temporaria.emplace("certidoes-qualidade-bench-").caminho();
    const std::string marca = fmt::format("{} {}", total, amostra);
    double geracao = 0;
    std::error_code ec;
    if (!fs::exists(livro / "gerado.txt", ec) || base::ler_bytes(livro / "gerado.txt") != marca) {
        fs::remove_all(livro, ec);
        geracao = gerar(livro, total, amostra);
        gravar(livro / "gerado.txt", marca);
    }
    const shell::PerfilCertidao& perfil = shell::perfil_por_codigo("casamento");

    std::vector<double> tempos;
    qualidade::Qualidade q;
    for (int rodada = 0; rodada < 5; ++rodada) {
        const auto inicio = Relogio::now();
        q = qualidade::calcular_qualidade(perfil, livro);
        tempos.push_back(ms(Relogio::now() - inicio));
    }
    std::sort(tempos.begin(), tempos.end());
    const auto& f = q.maquina.amostra;
    if (f.conferidas != amostra || f.cer_certidoes != amostra || f.campos.total != amostra * CAMPOS.size()) {
        std::cerr << fmt::format("figuras inesperadas: {} conferidas, {} textos, {} campos\n", f.conferidas,
                                 f.cer_certidoes, f.campos.total);
        return 1;
    }
    std::cout << "== qualidade: figuras de uma amostra conferida, um núcleo ==\n";
    std::cout << fmt::format(
        "livro de {} certidões (gerado em {:.1f} s; 0: já estava), amostra de {} conferida com o texto corrigido: "
        "figuras em "
        "{:.0f} ms (mediana de 5; mín. {:.0f}, máx. {:.0f}); {:.1f} % dos campos corretos, CER médio {:.2f} %\n",
        total, geracao, amostra, tempos[2], tempos.front(), tempos.back(), 100 * f.campos.valor(), 100 * f.cer_media);

    // The edit distance alone, over the sample's two texts.
    const base::IndiceCertidoes indice(livro);
    std::vector<std::pair<std::u32string, std::u32string>> pares;
    for (const std::string& nome : revisao::ArquivoRevisao(livro).chaves_conferidas())
        pares.emplace_back(qualidade::texto_comparavel({*indice.texto_etapa1(nome)}),
                           qualidade::texto_comparavel({base::ler_bytes(livro / "arquivos" / nome)}));
    auto inicio = Relogio::now();
    std::size_t soma = 0;
    for (const auto& [a, b] : pares)
        soma += qualidade::distancia_edicao(a, b);
    const double bit_paralela = ms(Relogio::now() - inicio);
    const std::size_t amostras_quadraticas = std::min<std::size_t>(pares.size(), 10);
    inicio = Relogio::now();
    std::size_t soma_q = 0, soma_b = 0;
    for (std::size_t i = 0; i < amostras_quadraticas; ++i) {
        soma_q += qualidade::teste::distancia_pela_tabela(pares[i].first, pares[i].second);
        soma_b += qualidade::distancia_edicao(pares[i].first, pares[i].second);
    }
    const double quadratica_ms = ms(Relogio::now() - inicio) / static_cast<double>(amostras_quadraticas);
    if (soma_q != soma_b) {
        std::cerr << "a distância bit-paralela difere da tabela\n";
        return 1;
    }
    std::cout << fmt::format(
        "distância de edição: {} pares de ~{} caracteres (distância média {:.0f}): {:.0f} ms no total, {:.3f} ms por "
        "par; tabela quadrática: {:.1f} ms por par\n",
        pares.size(), CARACTERES, static_cast<double>(soma) / static_cast<double>(pares.size()), bit_paralela,
        bit_paralela / static_cast<double>(pares.size()), quadratica_ms);
    return 0;
}
