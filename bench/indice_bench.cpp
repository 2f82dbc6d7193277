// The record index against a stage-1 rerun: a book of 10 small photos (20
// pages, 10 records a page) whose paginas_brutas/indice_certidoes.json was
// padded with n entries of records that are not there, then stage 1 run again
// with an instant stand-in for the model. For each n: the index's own read and
// save, and the rerun (median of 3, the padded index put back before each).
// Then what stage 1 does with an index it keeps (one below the size that is
// rebuilt): 10 000 records looked up and registered, 1 000 renamed, and the
// save, in an index of n entries (median of 3).
//
//   indice_bench [entradas ...]     default 10000 60000 1000000

#include "base/indice_certidoes.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/texto.h"
#include "shell/perfis.h"
#include "transcription/etapa1.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace certidoes;

namespace {

constexpr int FOTOS = 10;
constexpr int CERTIDOES_POR_PAGINA = 10;

using Relogio = std::chrono::steady_clock;

double pico_mib() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return static_cast<double>(uso.ru_maxrss) / 1024.0;
}

double segundos(Relogio::time_point desde) {
    return std::chrono::duration<double>(Relogio::now() - desde).count();
}

std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void gravar(const fs::path& p, const std::string& conteudo) {
    std::ofstream(p, std::ios::binary) << conteudo;
}

// Page p (0 to 19 in reading order) is grey 6 + 12p: the stand-in reads p
// back from the page's brightness.
int pagina_da_imagem(const std::string& jpeg) {
    const double media = vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "").avg();
    return static_cast<int>((media - 6.0) / 12.0 + 0.5);
}

void gerar_fotos(const fs::path& livro) {
    for (int i = 0; i < FOTOS; ++i) {
        const auto metade = [&](int p) {
            return vips::VImage::black(600, 800, vips::VImage::option()->set("bands", 3)) + (6.0 + 12.0 * p);
        };
        metade(2 * i)
            .join(metade(2 * i + 1), VIPS_DIRECTION_HORIZONTAL)
            .cast(VIPS_FORMAT_UCHAR)
            .write_to_file((livro / fmt::format("{}.jpg", i + 1)).c_str());
    }
}

// The stand-in: page p holds records 1000 + 10p ... 1009 + 10p, the sixth
// misread by one digit, which the sequence correction renames.
transcription::ServicosEtapa1 servicos() {
    transcription::ServicosEtapa1 s;
    s.validar_chave = [] {};
    s.chamar = [](transcription::TipoChamada tipo, const ai::Imagens& imagens, std::string_view, std::string_view,
                  std::string_view) {
        if (tipo == transcription::TipoChamada::metadados) return ai::Resultado{"", ""};
        const int p = pagina_da_imagem(imagens.front());
        std::string texto;
        for (int c = 0; c < CERTIDOES_POR_PAGINA; ++c) {
            const int numero = 1000 + p * CERTIDOES_POR_PAGINA + c;
            texto += fmt::format(
                "<<<MATRICULA {}>>>\nAos {} dias do mês de maio de 1930, compareceram os "
                "contrahentes fulano e fulana, solteiros, naturais deste município.\n",
                c == 5 ? numero + 3000 : numero, c + 1);
        }
        return ai::Resultado{texto, ""};
    };
    return s;
}

transcription::ResultadoEtapa1 rodar(const fs::path& livro) {
    return transcription::_t_executar(shell::perfil_por_codigo("casamento"), livro, {}, {}, "1", "direita", servicos());
}

// The book's own index with `n` entries of absent records after its own.
std::string indice_inflado(const std::string& proprio, std::size_t n) {
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(proprio);
    std::string r = j.dump(2);
    r.pop_back();  // the closing brace
    r += r.size() > 2 ? ",\n" : "\n";
    for (std::size_t k = 0; k < n; ++k)
        r += fmt::format(R"(  "certidao_{}.txt": {{"paginas": ["{}.jpg [direita]"], "sha256": "{}"}}{})", 5000000 + k,
                         k % 500, base::sha256_hex(std::to_string(k)), k + 1 < n ? ",\n" : "\n");
    return r + "}\n";
}

// Stage 1's work with the index of a book, per record written: the edited
// version looked for (by name, then by content), the entry registered; then
// the sequence correction's renames, and the save.
double operacoes(const fs::path& livro) {
    const fs::path txt = livro / "arquivos";
    const auto t = Relogio::now();
    base::IndiceCertidoes indice(livro);
    for (int k = 0; k < 10000; ++k) {
        const std::string nome = fmt::format("certidao_{}.txt", 20000 + k);
        const std::string conteudo = fmt::format("<<<MATRICULA {}>>>\nAos {} dias", 20000 + k, k);
        if (base::versao_editada(indice, txt, nome, conteudo)) std::abort();
        indice.registrar(nome, {"1.jpg [direita]"}, conteudo);
    }
    for (int k = 0; k < 1000; ++k) {
        indice.renomear(fmt::format("certidao_{}.txt", 20000 + k), fmt::format("certidao_{}.txt", 40000 + k));
        indice.remover(fmt::format("certidao_{}.txt", 5000000 + k));
    }
    indice.salvar();
    return segundos(t);
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return 1;
    std::vector<std::size_t> tamanhos;
    for (int i = 1; i < argc; ++i)
        tamanhos.push_back(std::stoul(argv[i]));
    if (tamanhos.empty()) tamanhos = {10000, 60000, 1000000};

    const fs::path livro = fs::temp_directory_path() / fmt::format("indice-bench-{}", ::getpid());
    fs::create_directories(livro);
    gerar_fotos(livro);
    const auto primeira = rodar(livro);
    const fs::path caminho_indice = livro / base::PASTA_INDICE / base::ARQUIVO_INDICE;
    const std::string proprio = ler(caminho_indice);
    fmt::print("{} fotos → {} TXT, {} núcleo(s)\n", FOTOS, primeira.qtd_txt, base::nucleos_disponiveis());

    for (const std::size_t n : tamanhos) {
        const std::string inflado = indice_inflado(proprio, n);
        gravar(caminho_indice, inflado);
        auto t = Relogio::now();
        double leitura = 0, gravacao = 0;
        {
            base::IndiceCertidoes indice(livro);
            leitura = segundos(t);
            t = Relogio::now();
            indice.salvar();
            gravacao = segundos(t);
        }
        const double pico = pico_mib();

        std::vector<double> vezes;
        std::size_t depois = 0;
        bool avisado = false;
        for (int k = 0; k < 3; ++k) {
            gravar(caminho_indice, inflado);
            t = Relogio::now();
            const auto r = rodar(livro);
            vezes.push_back(segundos(t));
            depois = base::IndiceCertidoes(livro).tamanho();
            avisado = ler(r.log_path).find("ÍNDICE DAS CERTIDÕES") != std::string::npos;
            if (!r.erros.empty()) fmt::print("  ERRO: {}\n", r.erros.front());
            fs::remove(r.log_path);
        }
        std::sort(vezes.begin(), vezes.end());
        fmt::print(
            "{:>8} entradas ({:.0f} MiB): leitura {:.2f} s, gravação {:.2f} s, pico {:.0f} MiB | etapa 1 de novo: "
            "mediana {:.2f} s ({:.2f} / {:.2f} / {:.2f}) | índice depois: {} entradas{}\n",
            n, static_cast<double>(inflado.size()) / 1048576.0, leitura, gravacao, pico, vezes[1], vezes[0], vezes[1],
            vezes[2], depois, avisado ? ", nomeado no log" : "");
        std::fflush(stdout);
    }
    // The texts of stage 1 written once, as a rerun finds them: the runs time the index alone.
    gravar(caminho_indice, proprio);
    operacoes(livro);
    for (const std::size_t n : tamanhos) {
        const std::string inflado = indice_inflado(proprio, n);
        std::vector<double> vezes;
        for (int k = 0; k < 3; ++k) {
            gravar(caminho_indice, inflado);
            vezes.push_back(operacoes(livro));
        }
        std::sort(vezes.begin(), vezes.end());
        fmt::print(
            "{:>8} entradas: 10 000 certidões procuradas e registradas, 1 000 renomeadas, gravação: mediana "
            "{:.2f} s ({:.2f} / {:.2f} / {:.2f})\n",
            n, vezes[1], vezes[0], vezes[1], vezes[2]);
        std::fflush(stdout);
    }
    fs::remove_all(livro);
    return 0;
}
