#include "revisao/carregador_paginas.h"

#include "apoio/apoio.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <condition_variable>
#include <mutex>

namespace certidoes::revisao {
namespace {

struct Respostas {
    std::mutex trava;
    std::condition_variable cv;
    std::vector<std::pair<PedidoImagem, std::string>> recebidas;  // request, error
    std::vector<ImagemPagina> imagens;
    CarregadorPaginas::Pronta pronta() {
        return [this](const PedidoImagem& p, ImagemPagina i, const std::string& erro) {
            std::lock_guard l(trava);
            recebidas.emplace_back(p, erro);
            imagens.push_back(std::move(i));
            cv.notify_all();
        };
    }
    void esperar(std::size_t n) {
        std::unique_lock l(trava);
        cv.wait(l, [&] { return recebidas.size() >= n; });
    }
};

TEST(CarregadorPaginas, DecodificaNoFioGuardaEAvisaFotoAusente) {
    ASSERT_EQ(VIPS_INIT("carregador_test"), 0);
    teste::PastaTemporaria p;
    const vips::VImage foto =
        (vips::VImage::black(2600, 1800, vips::VImage::option()->set("bands", 3)) + 180).cast(VIPS_FORMAT_UCHAR);
    foto.write_to_file((p / "1.jpg").c_str());
    CarregadorPaginas c(4);
    Respostas r;
    const PedidoImagem esquerda{p / "1.jpg", "esquerda", 400};
    const PedidoImagem sumida{p / "2.jpg", "direita", 400};
    c.pedir({esquerda, sumida}, r.pronta());
    r.esperar(2);
    ASSERT_TRUE(r.imagens[0]);
    EXPECT_EQ(r.imagens[0]->largura, 400);
    EXPECT_EQ(r.imagens[0]->altura, 1800 * 400 / 1300);
    EXPECT_EQ(r.imagens[0]->pixels.size(), static_cast<std::size_t>(400 * r.imagens[0]->altura * 3));
    EXPECT_EQ(r.recebidas[1].second, "A foto 2.jpg não está na pasta.");
    EXPECT_FALSE(r.imagens[1]);
    EXPECT_EQ(c.em_cache(esquerda), r.imagens[0]);
    EXPECT_EQ(c.em_cache(sumida), nullptr);

    // What is asked for ahead lands in the cache.
    const PedidoImagem direita{p / "1.jpg", "direita", 300};
    c.adiantar({direita});
    c.pedir({direita}, r.pronta());  // answered from the cache or decoded, once
    r.esperar(3);
    ASSERT_TRUE(r.imagens[2]);
    EXPECT_EQ(c.em_cache(direita), r.imagens[2]);
    EXPECT_EQ(r.imagens[2]->largura, 300);
}

}  // namespace
}  // namespace certidoes::revisao
