#include "transcription/paginas.h"

#include "apoio/apoio.h"
#include "shell/logs.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdint>
#include <functional>

namespace certidoes::transcription {
namespace {

using vips::VImage;

class Paginas : public testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("paginas_test"), 0); }

    std::string caminho(const std::string& nome) const { return (pasta_ / nome).string(); }

    // An 8-bit RGB photo with a white stripe over columns [faixa, faixa + 10).
    std::string foto(const std::string& nome, int w, int h, int faixa = -1) {
        VImage img = VImage::black(w, h, VImage::option()->set("bands", 3)) + 60;
        img = img.cast(VIPS_FORMAT_UCHAR).copy_memory();
        if (faixa >= 0) img.draw_rect({255, 255, 255}, faixa, 0, 10, h, VImage::option()->set("fill", true));
        img.cast(VIPS_FORMAT_UCHAR).write_to_file(caminho(nome).c_str());
        return caminho(nome);
    }

    static VImage ler(const std::string& jpeg) {
        return VImage::new_from_buffer(jpeg.data(), jpeg.size(), "").copy_memory();
    }

    teste::PastaTemporaria pasta_;
    shell::diag::Captura log_;
};

TEST_F(Paginas, FotoPequenaEAmpliadaParaLarguraMinima) {
    const auto paginas = dividir_em_paginas(foto("12.jpg", 1000, 1500));
    ASSERT_EQ(paginas.size(), 2u);
    EXPECT_EQ(paginas[0].rotulo, "esquerda");
    EXPECT_EQ(paginas[1].rotulo, "direita");
    const VImage esq = ler(paginas[0].jpeg), dir = ler(paginas[1].jpeg);
    EXPECT_EQ(std::make_pair(esq.width(), esq.height()), std::make_pair(1200, 3600));
    EXPECT_EQ(std::make_pair(dir.width(), dir.height()), std::make_pair(1200, 3333));
    EXPECT_EQ(log_.mensagens(shell::diag::Nivel::info),
              (std::vector<std::string>{"12.jpg [esquerda]: foto pequena — ampliada para 1200px (fallback)",
                                        "12.jpg [direita]: foto pequena — ampliada para 1200px (fallback)"}));
}

TEST_F(Paginas, LombadaRepetidaNaPaginaDireita) {
    // w = 4001: half 2000, strip 160; the right page starts at column 1840.
    const auto paginas = dividir_em_paginas(foto("4001.png", 4001, 1300, 1840));
    const VImage esq = ler(paginas[0].jpeg), dir = ler(paginas[1].jpeg);
    EXPECT_EQ(esq.width(), 2000);
    EXPECT_EQ(dir.width(), 2161);
    EXPECT_EQ(dir.height(), 1300);
    EXPECT_GT(dir.extract_area(0, 0, 10, 1300).avg(), 200);  // the stripe opens the right page
    EXPECT_LT(dir.extract_area(20, 0, 10, 1300).avg(), 100);
    EXPECT_GT(esq.extract_area(1840, 0, 10, 1300).avg(), 200);  // and stays on the left page
    EXPECT_TRUE(log_.registros().empty());                      // nothing enlarged, nothing re-encoded
}

TEST_F(Paginas, QualquerModoDeCorViraJpegRgb) {
    const int w = 2600, h = 1400;
    VImage cinza = VImage::black(w, h) + 128;
    cinza.cast(VIPS_FORMAT_UCHAR).write_to_file(caminho("cinza.tif").c_str());
    VImage rgba = (VImage::black(w, h, VImage::option()->set("bands", 4)) + 100).cast(VIPS_FORMAT_UCHAR);
    rgba.write_to_file(caminho("alfa.png").c_str());
    VImage cinza_alfa = VImage::bandjoin({cinza, cinza}).cast(VIPS_FORMAT_UCHAR);
    cinza_alfa.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
        .write_to_file(caminho("cinza-alfa.png").c_str());
    VImage rgb16 = (VImage::black(w, h, VImage::option()->set("bands", 3)) + 30000).cast(VIPS_FORMAT_USHORT);
    rgb16 = rgb16.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    rgb16.write_to_file(caminho("16bits.png").c_str());
    VImage paleta = (VImage::black(w, h, VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR);
    paleta.write_to_file(caminho("paleta.png").c_str(), VImage::option()->set("palette", true));

    for (const char* nome : {"cinza.tif", "cinza-alfa.png", "alfa.png", "16bits.png", "paleta.png"}) {
        SCOPED_TRACE(nome);
        const auto paginas = dividir_em_paginas(caminho(nome));
        for (const auto& p : paginas) {
            ASSERT_TRUE(p.jpeg.starts_with("\xFF\xD8")) << "não é JPEG";
            const VImage img = ler(p.jpeg);
            EXPECT_EQ(img.bands(), 3);
            EXPECT_EQ(img.format(), VIPS_FORMAT_UCHAR);
            EXPECT_EQ(img.interpretation(), VIPS_INTERPRETATION_sRGB);
        }
        const double media = std::string(nome) == "16bits.png" ? 30000.0 / 256
                             : std::string(nome) == "alfa.png" ? 100
                                                               : -1;
        if (media > 0) {
            EXPECT_NEAR(ler(paginas[0].jpeg).avg(), media, 2);  // scaled, and alpha dropped rather than blended
        }
    }
}

TEST_F(Paginas, ArquivoQueNaoEImagemOuTruncadoFalha) {
    teste::gravar(caminho("lixo.jpg"), "isto não é uma imagem");
    const std::string boa = foto("boa.jpg", 2600, 1800);
    const std::string bytes = teste::ler(boa);
    teste::gravar(caminho("truncada.jpg"), bytes.substr(0, bytes.size() / 2));
    for (const char* nome : {"lixo.jpg", "truncada.jpg", "nao-existe.jpg"}) {
        SCOPED_TRACE(nome);
        EXPECT_THROW(dividir_em_paginas(caminho(nome)), std::runtime_error);
    }
}

// A 24-bit BMP of w x h pixels (rows bottom-up, each a multiple of 4 bytes).
std::string bmp(int w, int h) {
    const auto le = [](std::string& b, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t linha = static_cast<std::uint32_t>(w) * 3;  // w a multiple of 4
    const std::uint32_t dados = linha * static_cast<std::uint32_t>(h);
    std::string b = "BM";
    le(b, 54 + dados, 4);
    le(b, 0, 4);
    le(b, 54, 4);
    for (const auto& [v, n] : std::vector<std::pair<std::uint32_t, int>>{{40, 4},
                                                                         {static_cast<std::uint32_t>(w), 4},
                                                                         {static_cast<std::uint32_t>(h), 4},
                                                                         {1, 2},
                                                                         {24, 2},
                                                                         {0, 4},
                                                                         {dados, 4},
                                                                         {2835, 4},
                                                                         {2835, 4},
                                                                         {0, 4},
                                                                         {0, 4}})
        le(b, v, n);
    for (std::uint32_t i = 0; i < dados; ++i)
        b.push_back(static_cast<char>(i % 3 == 0 ? 10 : 200));
    return b;
}

// A one-page PDF with a correct cross-reference table.
std::string pdf() {
    const char* objetos[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"};
    std::string b = "%PDF-1.4\n";
    std::vector<std::size_t> posicoes;
    for (std::size_t i = 0; i < 3; ++i) {
        posicoes.push_back(b.size());
        b += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objetos[i]);
    }
    const std::size_t xref = b.size();
    b += "xref\n0 4\n0000000000 65535 f \n";
    for (const std::size_t p : posicoes)
        b += fmt::format("{:010d} 00000 n \n", p);
    return b + fmt::format("trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
}

TEST_F(Paginas, ConteudoDecideOFormatoNaoONome) {
    VImage png = (VImage::black(64, 32, VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR);
    png.write_to_file(caminho("png.png").c_str());
    std::filesystem::rename(caminho("png.png"), caminho("png-chamado.jpg"));
    png.write_to_file(caminho("jpeg.jpg").c_str());
    std::filesystem::rename(caminho("jpeg.jpg"), caminho("jpeg-chamado.tif"));
    teste::gravar(caminho("foto.bmp"), bmp(64, 32));
    const struct {
        std::string nome, conteudo;  // empty content: written above
        bool aceita;
        std::string formato;  // in the refusal
    } casos[] = {
        {"png-chamado.jpg", "", true, ""},
        {"jpeg-chamado.tif", "", true, ""},
        {"foto.bmp", "", true, ""},
        {"svg.jpg",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"3000\"><rect width=\"4000\" "
         "height=\"3000\" fill=\"red\"/></svg>",
         false, "(é svg)"},
        {"pdf.jpg", pdf(), false, "(é pdf)"},
        {"gif.png",
         std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                     "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"  // "\x02D" would be one byte
                     "D\x01\x00;",
                     43),
         false, "(é gif)"},
        {"ppm.bmp", "P6\n4 2\n255\n" + std::string(24, '\x7f'), false, "(é ppm)"},
        // Read only by ImageMagick, like BMP, but without BMP's header.
        {"xpm.bmp", "/* XPM */\nstatic char *x[] = {\n\"2 2 1 1\",\n\". c #ff0000\",\n\"..\",\n\"..\"};\n", false,
         "(é magick)"},
        {"bm-quebrado.bmp", "BM" + std::string(100, '\0'), false, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (!c.conteudo.empty()) teste::gravar(caminho(c.nome), c.conteudo);
        if (c.aceita) {
            EXPECT_EQ(ler_dimensoes(caminho(c.nome)).largura, 64);
            const auto paginas = dividir_em_paginas(caminho(c.nome));
            ASSERT_EQ(paginas.size(), 2u);
            EXPECT_EQ(ler(paginas[0].jpeg).width(), LARGURA_MINIMA);
            continue;
        }
        for (const auto& tentar : {std::function<void()>([&] { ler_dimensoes(caminho(c.nome)); }),
                                   std::function<void()>([&] { dividir_em_paginas(caminho(c.nome)); })}) {
            try {
                tentar();
                ADD_FAILURE() << "deveria recusar";
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), testing::StartsWith("não foi possível ler a imagem " + c.nome + ": "));
                EXPECT_THAT(e.what(), testing::HasSubstr(c.formato));
            }
        }
        // Sent whole, as stored, with the type of its name: the service judges it.
        EXPECT_EQ(_imagem_para_bytes(caminho(c.nome)).first, teste::ler(caminho(c.nome)));
    }
}

// A small real JPEG whose frame header is rewritten to claim largura x altura.
std::string jpeg_que_diz(const std::string& caminho, int largura, int altura) {
    VImage img = (VImage::black(64, 64, VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR);
    img.write_to_file(caminho.c_str());
    std::string b = teste::ler(caminho);
    for (std::size_t i = 2; i + 9 < b.size(); ++i) {
        if (static_cast<unsigned char>(b[i]) == 0xFF && static_cast<unsigned char>(b[i + 1]) == 0xC0) {
            b[i + 5] = static_cast<char>(altura >> 8);
            b[i + 6] = static_cast<char>(altura & 0xFF);
            b[i + 7] = static_cast<char>(largura >> 8);
            b[i + 8] = static_cast<char>(largura & 0xFF);
            break;
        }
    }
    teste::gravar(caminho, b);
    return b;
}

TEST_F(Paginas, CabecalhoGiganteNaoEDecodificado) {
    const std::string bytes = jpeg_que_diz(caminho("bomba.jpg"), 30000, 30000);
    EXPECT_LT(bytes.size(), 2000u);
    const Dimensoes d = ler_dimensoes(caminho("bomba.jpg"));
    EXPECT_EQ(d.largura, 30000);
    EXPECT_EQ(d.altura, 30000);
    EXPECT_EQ(custo_de_divisao(d), static_cast<std::size_t>(LIMITE_PIXELS) * 6);  // capped: it is never decoded
    try {
        dividir_em_paginas(caminho("bomba.jpg"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "imagem grande demais (30000×30000 pixels; o limite é 150 megapixels)");
    }
    // A sliver: its left page enlarged to 1200 px would be 480 000 px tall.
    jpeg_que_diz(caminho("lasca.jpg"), 200, 40000);
    EXPECT_EQ(custo_de_divisao(ler_dimensoes(caminho("lasca.jpg"))), 200u * 40000 * 6 + 1200u * 65500 * 3);
    try {
        dividir_em_paginas(caminho("lasca.jpg"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "imagem estreita demais para ampliar (200×40000 pixels)");
    }
}

TEST_F(Paginas, EscadaDeQualidadeAbaixoDoTeto) {
    VImage ruido = VImage::gaussnoise(2600, 1500, VImage::option()->set("sigma", 60));
    ruido = VImage::bandjoin({ruido, ruido, ruido}).cast(VIPS_FORMAT_UCHAR);
    ruido.write_to_file(caminho("ruido.png").c_str());

    const auto sem_teto = dividir_em_paginas(caminho("ruido.png"));
    EXPECT_TRUE(log_.registros().empty());

    dividir_em_paginas(caminho("ruido.png"), sem_teto[0].jpeg.size() - 1);
    const auto linhas = log_.mensagens(shell::diag::Nivel::info);
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas[0], "ruido.png [esquerda]: acima do teto da API — qualidade JPEG reduzida para 85");

    shell::diag::Captura todas;
    const auto no_minimo = dividir_em_paginas(caminho("ruido.png"), 1);
    std::vector<std::string> esperadas;
    for (const char* lado : {"esquerda", "direita"})
        for (int q : {85, 75, 65, 55})
            esperadas.push_back(
                fmt::format("ruido.png [{}]: acima do teto da API — qualidade JPEG reduzida para {}", lado, q));
    EXPECT_EQ(todas.mensagens(shell::diag::Nivel::info), esperadas);
    EXPECT_LT(no_minimo[0].jpeg.size(), sem_teto[0].jpeg.size());  // still returned at 55
}

TEST_F(Paginas, ImagemInteiraETiposMime) {
    teste::gravar(caminho("A.TIFF"), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(_imagem_para_bytes(caminho("A.TIFF")),
              std::make_pair(std::string("\x00\x01\x02", 3), std::string("image/tiff")));
    EXPECT_THROW(_imagem_para_bytes(caminho("nada.jpg")), std::runtime_error);
    for (const auto& [nome, mime] : std::vector<std::pair<std::string, std::string>>{{"a.jpg", "image/jpeg"},
                                                                                     {"a.JPEG", "image/jpeg"},
                                                                                     {"a.png", "image/png"},
                                                                                     {"a.tif", "image/tiff"},
                                                                                     {"a.Bmp", "image/bmp"},
                                                                                     {"a.gif", "image/jpeg"},
                                                                                     {"a", "image/jpeg"}})
        EXPECT_EQ(mime_por_extensao(nome), mime) << nome;
}

TEST_F(Paginas, FotoInteiraSoEmTiposQueOServicoAceita) {
    struct Caso {
        std::string nome, conteudo;
        std::string mime;    // what is sent; empty: refused
        bool como_guardada;  // the stored bytes unchanged
    };
    const std::string jpeg = teste::ler(foto("j.jpg", 64, 32));
    const std::string png = teste::ler(foto("p.png", 64, 32));
    const std::string tiff = teste::ler(foto("t.tif", 64, 32));
    teste::gravar(caminho("b.bmp"), bmp(64, 32));
    const std::string webp("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);
    const std::string heic = std::string("\x00\x00\x00\x18", 4) + "ftypheic";
    const std::vector<Caso> casos = {
        {"a.jpg", jpeg, "image/jpeg", true},
        {"jpeg-chamado.tif", jpeg, "image/jpeg", true},  // the content decides, not the name
        {"a.png", png, "image/png", true},
        {"a.webp.jpg", webp, "image/webp", true},
        {"a.heic.jpg", heic, "image/heic", true},
        {"a.tif", tiff, "image/jpeg", false},
        {"b.bmp", teste::ler(caminho("b.bmp")), "image/jpeg", false},
        {"lixo.tif", "não é uma imagem", "", false},
        {"png-quebrado.tif", png.substr(1), "", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::gravar(caminho(c.nome), c.conteudo);
        if (c.mime.empty()) {
            try {
                foto_para_envio(caminho(c.nome));
                ADD_FAILURE() << "enviada";
            } catch (const FotoRecusada& e) {
                EXPECT_THAT(e.what(), testing::HasSubstr("a foto " + c.nome + " não é PNG, JPEG, WEBP, HEIC nem HEIF"));
            }
            continue;
        }
        const FotoInteira f = foto_para_envio(caminho(c.nome));
        EXPECT_EQ(f.mime, c.mime);
        EXPECT_EQ(tipo_aceito(f.bytes), c.mime);
        EXPECT_EQ(f.bytes == c.conteudo, c.como_guardada);
        if (!c.como_guardada) {
            const VImage convertida = VImage::new_from_buffer(f.bytes.data(), f.bytes.size(), "");
            EXPECT_EQ(std::make_pair(convertida.width(), convertida.height()), std::make_pair(64, 32));
        }
    }
    EXPECT_THROW(foto_para_envio(caminho("nao-existe.tif")), std::runtime_error);
}

// A photo whose every column and row looks different (gradients and
// stripes), so that a page cut from the wrong place cannot pass for the right one.
std::string foto_com_relevo(const std::string& caminho, int w, int h) {
    const VImage xy = VImage::xyz(w, h);
    const VImage x = xy.extract_band(0), y = xy.extract_band(1);
    const VImage faixas = ((x / 37).cast(VIPS_FORMAT_INT) & 1) * 255;
    VImage img = VImage::bandjoin({x * (255.0 / w), y * (255.0 / h), faixas}).cast(VIPS_FORMAT_UCHAR);
    img.write_to_file(caminho.c_str(), VImage::option()->set("Q", 95));
    return caminho;
}

VImage de_rgb(const ImagemRgb& i) {
    return VImage(
        vips_image_new_from_memory_copy(i.pixels.data(), i.pixels.size(), i.largura, i.altura, 3, VIPS_FORMAT_UCHAR));
}

double diferenca(const VImage& a, const VImage& b) {
    return (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs().avg();
}

TEST_F(Paginas, RetanguloDaPaginaEOCorteDaEtapa1) {
    struct Caso {
        std::string nome;
        int w, h;
    };
    // Wide, odd width, and narrow (both pages enlarged to 1200 wide).
    for (const Caso& c :
         std::vector<Caso>{{"larga.jpg", 2500, 1000}, {"impar.png", 2401, 700}, {"estreita.jpg", 1000, 1500}}) {
        SCOPED_TRACE(c.nome);
        const std::string arq = foto_com_relevo(caminho(c.nome), c.w, c.h);
        const VImage original = VImage::new_from_file(arq.c_str()).copy_memory();
        const auto paginas = dividir_em_paginas(arq);
        ASSERT_EQ(paginas.size(), 2u);
        for (const auto& pagina : paginas) {
            SCOPED_TRACE(pagina.rotulo);
            const VImage enviada = ler(pagina.jpeg);
            const RetanguloPagina r = retangulo_da_pagina({c.w, c.h}, pagina.rotulo);
            EXPECT_EQ(std::make_pair(r.largura_enviada, r.altura_enviada),
                      std::make_pair(enviada.width(), enviada.height()));
            const auto no_tamanho = [&](const VImage& v) {
                return v.resize(static_cast<double>(enviada.width()) / v.width(),
                                VImage::option()->set("vscale", static_cast<double>(enviada.height()) / v.height()));
            };
            EXPECT_LT(diferenca(no_tamanho(original.extract_area(r.x, r.y, r.largura, r.altura)), enviada), 3);
            // The spine strip is what tells the two pages apart: the other one is far off.
            const int outro_x = r.x == 0 ? c.w / 2 - 4 * c.w / 100 : 0;
            EXPECT_GT(
                diferenca(no_tamanho(original.extract_area(outro_x, 0, std::min(r.largura, c.w - outro_x), r.altura)),
                          enviada),
                20);

            // The review window's view: the same page, at full size and reduced.
            const VImage inteira = de_rgb(ler_pagina_reduzida(arq, pagina.rotulo, 100000));
            EXPECT_EQ(std::make_pair(inteira.width(), inteira.height()),
                      std::make_pair(enviada.width(), enviada.height()));
            EXPECT_LT(diferenca(inteira, enviada), 3);
            const VImage reduzida = de_rgb(ler_pagina_reduzida(arq, pagina.rotulo, 300));
            EXPECT_EQ(reduzida.width(), 300);
            EXPECT_EQ(reduzida.height(), enviada.height() * 300 / enviada.width());
            EXPECT_LT(diferenca(reduzida,
                                enviada.resize(300.0 / enviada.width(),
                                               VImage::option()->set("vscale", static_cast<double>(reduzida.height()) /
                                                                                   enviada.height()))),
                      6);
        }
        // A photo sent whole is shown whole.
        const RetanguloPagina inteira = retangulo_da_pagina({c.w, c.h}, "inteira");
        EXPECT_EQ(inteira, (RetanguloPagina{0, 0, c.w, c.h, c.w, c.h}));
        EXPECT_EQ(ler_pagina_reduzida(arq, "inteira", 200).largura, 200);
    }
    EXPECT_EQ(retangulo_da_pagina({1, 100}, "direita").largura, 0);
}

TEST_F(Paginas, PaginaReduzidaDeArquivoRuimFalha) {
    teste::gravar(caminho("ruim.jpg"), "isto não é uma foto");
    EXPECT_THROW(ler_pagina_reduzida(caminho("ruim.jpg"), "esquerda", 300), std::runtime_error);
    EXPECT_THROW(ler_pagina_reduzida(caminho("sumiu.jpg"), "esquerda", 300), std::runtime_error);
    teste::gravar(caminho("imagem.svg"), R"(<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="900"/>)");
    EXPECT_THROW(ler_pagina_reduzida(caminho("imagem.svg"), "esquerda", 300), std::runtime_error);
}

TEST(Agrupamento, FotosComplementares) {
    using Grupos = std::vector<std::vector<std::string>>;
    struct Caso {
        std::vector<std::string> nomes;
        Grupos grupos;
    };
    const std::vector<Caso> casos = {
        {{"1.jpg", "2 (2).jpg", "2.jpg", "2b.jpg", "3.1.jpg", "4a.jpg", "5.jpg", "5.png"},
         {{"1.jpg"}, {"2.jpg", "2 (2).jpg", "2b.jpg"}, {"3.1.jpg"}, {"4a.jpg"}, {"5.jpg"}, {"5.png"}}},
        {{"12.jpg", "12a.jpg"}, {{"12.jpg", "12a.jpg"}}},
        {{"012.jpg", "12a.jpg"}, {{"012.jpg"}, {"12a.jpg"}}},
        {{"12a.jpg"}, {{"12a.jpg"}}},
        {{"12 (2).jpg", "12.jpg"}, {{"12.jpg", "12 (2).jpg"}}},
        {{"7.tiff", "7_b.png", "7-verso.jpg", "x.jpg"}, {{"7.tiff", "7_b.png", "7-verso.jpg"}, {"x.jpg"}}},
        {{}, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.nomes));
        EXPECT_EQ(agrupar_fotos_complementares(c.nomes), c.grupos);
    }
}

TEST(OrdemNatural, NumerosComoNumerosEEmpatesNaOrdemDaPasta) {
    std::vector<std::string> nomes = {"10a.jpg",
                                      "12.jpg",
                                      "2.jpg",
                                      "1.jpg",
                                      "10.jpg",
                                      "01.jpg",
                                      "B.jpg",
                                      "a.jpg",
                                      "11.jpg",
                                      "12 (2).jpg",
                                      "99999999999999999999.jpg",
                                      "3.JPG"};
    ordenar_natural(nomes);
    EXPECT_EQ(nomes, (std::vector<std::string>{"1.jpg", "01.jpg", "2.jpg", "3.JPG", "10.jpg", "10a.jpg", "11.jpg",
                                               "12 (2).jpg", "12.jpg", "99999999999999999999.jpg", "a.jpg", "B.jpg"}));
    EXPECT_TRUE(_chave_ordem_natural("abc") < _chave_ordem_natural("abcd"));
    EXPECT_FALSE(_chave_ordem_natural("01.jpg") < _chave_ordem_natural("1.jpg"));
    EXPECT_FALSE(_chave_ordem_natural("1.jpg") < _chave_ordem_natural("01.jpg"));
}

}  // namespace
}  // namespace certidoes::transcription
