#include "csv_sintetico.h"

#include "base/arquivos.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace certidoes::teste {

namespace {

constexpr std::array<std::string_view, 12> NOMES_M = {"José",   "João",      "Antônio",  "Sebastião",
                                                      "Manoel", "Francisco", "Benedito", "Joaquim",
                                                      "Luiz",   "Geraldo",   "Olavo",    "Raimundo"};
constexpr std::array<std::string_view, 12> NOMES_F = {"Maria",     "Ana",    "Conceição", "Luzia",
                                                      "Aparecida", "Joanna", "Cecília",   "Benedita",
                                                      "Helena",    "Rosa",   "Terezinha", "Lúcia"};
constexpr std::array<std::string_view, 16> SOBRENOMES = {
    "Ferreira", "da Silva", "de Oliveira", "Rodrigues", "dos Santos", "Moreira", "Ribeiro", "Mendes",
    "Baptista", "do Prado", "Bastos",      "Conceição", "Assis",      "Lima",    "Cunha",   "Magalhães"};

std::uint64_t misturar(std::uint64_t x) {  // splitmix64: the same picks on every machine
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

template <std::size_t N>
std::string_view escolher(const std::array<std::string_view, N>& lista, std::uint64_t semente) {
    return lista[misturar(semente) % N];
}

std::string nome(std::uint64_t i, bool feminino) {
    return fmt::format("{} {} {} {}", feminino ? escolher(NOMES_F, i) : escolher(NOMES_M, i),
                       feminino ? escolher(NOMES_F, i + 7) : escolher(NOMES_M, i + 7), escolher(SOBRENOMES, i + 1),
                       escolher(SOBRENOMES, i + 2));
}

// A cell as the stage-2 writer puts it: quoted when it holds ";", '"', CR or LF.
void celula(std::string& linha, std::string_view valor) {
    if (valor.find_first_of(";\"\r\n") == std::string_view::npos) {
        linha += valor;
    } else {
        linha += '"';
        for (const char c : valor) {
            if (c == '"') linha += '"';
            linha += c;
        }
        linha += '"';
    }
}

}  // namespace

CsvSintetico gravar_csv_sintetico(const std::filesystem::path& caminho, std::size_t linhas,
                                  const std::filesystem::path& arquivos_n) {
    std::ofstream saida(caminho, std::ios::binary | std::ios::trunc);
    if (!saida) throw std::runtime_error("não foi possível criar " + caminho.string());
    saida << "\xEF\xBB\xBF"
             "Arquivo;Data_Registro;Livro;Folha;Termo;Nome_Noivo_Solteiro;Novo_Nome_Noivo;Sexo_Noivo;"
             "Nome_Noiva_Solteira;Novo_Nome_Noiva;Sexo_Noiva;Data_Casamento\r\n";
    if (!arquivos_n.empty()) std::filesystem::create_directories(arquivos_n);
    CsvSintetico r;
    r.linhas = linhas;
    std::uint64_t termo = 1000;
    std::string linha;
    for (std::uint64_t i = 0; i < linhas; ++i, ++termo) {
        if (i % 4999 == 4998 || i % 49999 == 1234) {  // a gap: one number, now and then three
            const std::uint64_t pulados = i % 49999 == 1234 ? 3 : 1;
            for (std::uint64_t k = 0; k < pulados; ++k, ++termo) {
                if (!arquivos_n.empty() && i % 3 == 0) {
                    base::gravar_atomico(arquivos_n / fmt::format("certidao_{}_N.txt", termo),
                                         fmt::format("<<<MATRICULA {}>>>\n<<<FOLHA {}>>>\n<<<LIVRO {}>>>\n"
                                                     "Aos dias do mês, nesta cidade, compareceram os noivos.\n",
                                                     termo, 1 + i / 4, 1 + i / 300));
                    ++r.separados;
                } else {
                    ++r.ausentes;
                }
            }
        }
        linha.clear();
        const std::string arquivo = i % 1021 == 40 ? fmt::format("certidao_{}.txt (+1 parte(s))", termo)
                                                   : fmt::format("certidao_{}.txt", termo);
        celula(linha, arquivo);
        if (i % 211 == 17) {  // an error row: the record file exists, the extraction failed
            linha += ";;;;;;;;;;;\r\n";
            saida << linha;
            ++r.erros;
            continue;
        }
        const std::uint64_t ano = 1890 + i * 100 / std::max<std::uint64_t>(linhas, 1);
        const std::string data = fmt::format("{:02}/{:02}/{}", 1 + i % 28, 1 + (i / 28) % 12, ano);
        const std::string noivo = nome(i, false);
        std::string noiva = nome(i + 1000003, true);
        if (i % 1009 == 11) noiva = fmt::format("{} \"{}\"", noiva, escolher(NOMES_F, i + 3));
        std::string novo_noivo = noivo;
        if (i % 1013 == 12) novo_noivo += "\r\n(averbação à margem)";
        if (i % 1019 == 13) novo_noivo += "; viúvo";
        linha += ';';
        celula(linha, data);
        linha += fmt::format(";{};", 1 + i / 300);
        if (i % 97 != 5) linha += fmt::format("{}{}", 1 + i / 4, i % 2 ? "V" : "");  // empty now and then
        linha += i % 3001 == 7 ? fmt::format(";TERMO {};", termo) : fmt::format(";{};", termo);
        celula(linha, noivo);
        linha += ';';
        celula(linha, novo_noivo);
        linha += ";M;";
        celula(linha, noiva);
        linha += ';';
        if (i % 331 != 9) celula(linha, noiva + " " + std::string(escolher(SOBRENOMES, i + 2)));
        linha += ";F;";
        celula(linha, i % 499 == 3 ? fmt::format("{:02}/{:02}/{}", 1 + i % 28, 1 + (i / 28) % 12, ano - 40) : data);
        linha += "\r\n";
        saida << linha;
    }
    saida.close();
    if (!saida) throw std::runtime_error("não foi possível gravar " + caminho.string());
    r.bytes = std::filesystem::file_size(caminho);
    return r;
}

}  // namespace certidoes::teste
