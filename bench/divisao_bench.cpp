// Photo splitting benchmark: photos per second and peak resident memory, one
// photo after another or on a pool of all cores.
//
//   divisao_bench gerar <pasta> <n> [largura altura [grao]]   makes n synthetic photos (grain: the
//                                                      paper's noise, 10 by default; 4 gives the sizes of
//                                                      real 24 MP photos: 5.4 MB, pages of 3.5 MB)
//   divisao_bench sequencial|paralelo <pasta>          splits every photo of the folder

#include "base/pool.h"
#include "transcription/paginas.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// A paper-coloured page with grain and dark "handwriting" strokes.
void gerar(const fs::path& pasta, int n, int w, int h, double grao_sigma) {
    fs::create_directories(pasta);
    certidoes::base::PoolTrabalho pool(certidoes::base::nucleos_disponiveis());
    for (int i = 0; i < n; ++i)
        pool.submeter([=] {
            VImage grao = VImage::gaussnoise(
                w, h, VImage::option()->set("sigma", grao_sigma)->set("mean", 0)->set("seed", i + 1));
            VImage papel = VImage::bandjoin({grao, grao - 8, grao - 30});
            papel = (papel + std::vector<double>{226, 220, 208}).cast(VIPS_FORMAT_UCHAR).copy_memory();
            for (int y = 300; y < h - 300; y += 90)
                for (int x = 200 + (y * 7 + i * 13) % 150; x < w - 300; x += 260)
                    papel.draw_rect({40, 35, 30}, x, y, 140 + (x * y) % 90, 6, VImage::option()->set("fill", true));
            papel.write_to_file((pasta / fmt::format("{}.jpg", i + 1)).c_str(), VImage::option()->set("Q", 90));
        });
    pool.aguardar();
}

long pico_kib() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

int dividir(const std::string& modo, const fs::path& pasta) {
    std::vector<std::string> fotos;
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().extension() == ".jpg") fotos.push_back(e.path().string());
    if (fotos.empty()) {
        std::cerr << "nenhuma foto em " << pasta << "\n";
        return 1;
    }
    std::atomic<std::size_t> bytes{0};
    std::atomic<int> falhas{0};
    auto uma = [&](const std::string& f) {
        try {
            for (const auto& p : certidoes::transcription::dividir_em_paginas(f))
                bytes += p.jpeg.size();
        } catch (const std::exception& e) {
            ++falhas;
            std::cerr << e.what() << "\n";
        }
    };
    const auto inicio = std::chrono::steady_clock::now();
    std::size_t trabalhadores = 1;
    if (modo == "sequencial") {
        for (const auto& f : fotos)
            uma(f);
    } else {
        certidoes::base::PoolTrabalho pool(certidoes::base::nucleos_disponiveis());
        trabalhadores = pool.tamanho();
        for (const auto& f : fotos)
            pool.submeter([&, f] { uma(f); });
        pool.aguardar();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    fmt::print(
        "{:<10}  {} fotos  {} trabalhador(es)  {:.2f} s  {:.2f} fotos/s  pico de memória {:.0f} MiB  "
        "({:.1f} MiB de JPEG){}\n",
        modo, fotos.size(), trabalhadores, s, fotos.size() / s, pico_kib() / 1024.0, bytes / 1048576.0,
        falhas ? fmt::format("  {} falha(s)", falhas.load()) : "");
    return falhas ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 3 && a[0] == "gerar") {
        gerar(a[1], std::stoi(a[2]), a.size() > 3 ? std::stoi(a[3]) : 6000, a.size() > 4 ? std::stoi(a[4]) : 4000,
              a.size() > 5 ? std::stod(a[5]) : 10.0);
        return 0;
    }
    if (a.size() == 2 && (a[0] == "sequencial" || a[0] == "paralelo")) return dividir(a[0], a[1]);
    std::cerr << "uso: divisao_bench gerar <pasta> <n> [largura altura [grao]] | sequencial|paralelo <pasta>\n";
    return 2;
}
