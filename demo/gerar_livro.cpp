// Makes the sample book: synthetic photos of an open marriage book, two pages
// per photo, with handwriting-like text on paper-coloured pages. The page sizes
// are what the simulator scenario (demo/cenario.json) keys its answers by.
//
//   gerar_livro_demo <pasta>

#include <fmt/format.h>
#include <vips/vips8>

#include <array>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

struct Foto {
    std::string nome;
    int largura, altura;
    std::string esquerda, direita;           // text written on each page
    std::vector<std::array<int, 4>> fichas;  // loose cards lying on the pages (x, y, w, h)
};

// The page text in ink on paper, as a 3-band image of the given size.
VImage pagina(int w, int h, const std::string& texto, unsigned semente) {
    VImage grao = VImage::gaussnoise(
        w, h, VImage::option()->set("sigma", 6)->set("mean", 0)->set("seed", static_cast<int>(semente)));
    VImage papel = VImage::bandjoin({grao + 226, grao + 212, grao + 178});
    if (texto.empty()) return papel;
    VImage tinta = VImage::text(texto.c_str(), VImage::option()
                                                   ->set("font", "DejaVu Serif Italic")
                                                   ->set("width", w - 160)
                                                   ->set("dpi", 220)
                                                   ->set("spacing", 18));
    tinta = tinta.embed(80, 120, w, h) / 255.0;
    const std::vector<double> cor = {38, 34, 60};
    return papel * (1 - tinta) + tinta * cor;
}

void gerar(const fs::path& pasta, const Foto& f, unsigned semente) {
    const int meio = f.largura / 2;
    VImage esquerda = pagina(meio, f.altura, f.esquerda, semente);
    VImage direita = pagina(f.largura - meio, f.altura, f.direita, semente + 1);
    VImage foto = esquerda.join(direita, VIPS_DIRECTION_HORIZONTAL).cast(VIPS_FORMAT_UCHAR).copy_memory();
    // The spine: a darker fold in the middle.
    foto.draw_rect({90, 80, 60}, meio - 6, 0, 12, f.altura, VImage::option()->set("fill", true));
    for (const auto& c : f.fichas)
        foto.draw_rect({245, 245, 240}, c[0], c[1], c[2], c[3], VImage::option()->set("fill", true));
    foto.write_to_file((pasta / f.nome).c_str(), VImage::option()->set("Q", 88));
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0 || argc != 2) {
        std::cerr << "uso: gerar_livro_demo <pasta>\n";
        return 2;
    }
    const fs::path pasta = argv[1];
    fs::create_directories(pasta);
    // What each page shows (the scenario holds the full transcriptions).
    const std::string termo =
        "TERMO DE ABERTURA\n\nO presente livro número 31, com 200 folhas, numeradas e rubricadas por mim, "
        "destina-se ao registro de casamentos deste Cartório do Registro Civil da Comarca de Santa Rita do "
        "Sapucaí.\n\nSanta Rita do Sapucaí, 2 de janeiro de 1934.";
    const std::string folha1 =
        "1\n3225\nAos vinte e dois dias do mês de março de mil novecentos e trinta e quatro, nesta cidade de Santa "
        "Rita do Sapucaí, em meu cartório, compareceram os contrahentes José Ferreira da Silva, solteiro, "
        "lavrador...\n\n3226\nAos vinte e nove dias do mês de março de mil novecentos e trinta e quatro...";
    const std::string folha1v =
        "e Luzia Aparecida dos Santos, solteira...\n\n322?\nAos cinco dias do mês de abril de mil novecentos e "
        "trinta e quatro, nesta cidade, compareceram os contrahentes Sebastião Moreira, viúvo...";
    const std::string folha2 =
        "2\n3228\nAos doze dias do mês de abril de mil novecentos e trinta e quatro...\n\n3229\nAos quatorze "
        "dias do mês de abril...";
    const std::string folha2v =
        "Aos dezoito dias do mês de abril de mil novecentos e trinta e quatro, nesta cidade, compareceram os "
        "contrahentes Lázaro Fernandes, solteiro...";
    const std::string folha3 = "3\n????\nAos vinte dias do mês de abril de mil novecentos e trinta e quatro...";
    const std::string folha3v =
        "3231\nAos vinte e sete dias do mês de abril de mil novecentos e trinta e quatro, nesta cidade, "
        "compareceram os contrahentes Olavo Bastos, solteiro...";
    // 2.jpg and 2a.jpg show the same opening, with loose cards in different places.
    const std::vector<Foto> fotos = {
        {"1.jpg", 2600, 1800, termo, folha1, {}},
        {"2.jpg", 2700, 1850, folha1v, folha2, {{300, 700, 500, 300}, {1700, 900, 420, 260}}},
        {"2a.jpg", 2700, 1850, folha1v, folha2, {{700, 300, 480, 280}, {2100, 1300, 400, 300}}},
        {"3.jpg", 2000, 1500, folha2v, folha3, {}},  // narrow: its pages are enlarged
        {"4.jpg", 2800, 1900, folha3v, "", {}},
    };
    unsigned semente = 11;
    for (const auto& f : fotos) {
        gerar(pasta, f, semente);
        semente += 2;
    }
    std::cout << fmt::format("{} fotos do livro de amostra em {}\n", fotos.size(), pasta.string());
    return 0;
}
