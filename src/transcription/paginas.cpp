#include "transcription/paginas.h"

#include "base/arquivos.h"
#include "base/padroes.h"
#include "base/texto.h"
#include "shell/logs.h"

#include <fmt/format.h>
#include <vips/vips8>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

namespace certidoes::transcription {

namespace {

using vips::VImage;
using vips::VOption;

void iniciar_vips() {
    static std::once_flag feito;
    std::call_once(feito, [] {
        if (VIPS_INIT("certidoes") != 0) throw std::runtime_error("libvips não pôde ser iniciada");
        // Every photo is different: caching operations would only hold memory.
        vips_cache_set_max(0);
        // Photos are split on a pool of all cores, one photo per thread: threads
        // inside each operation would only add contention and memory.
        vips_concurrency_set(1);
    });
}

std::string primeira_linha(std::string texto) {
    const auto pos = texto.find('\n');
    if (pos != std::string::npos) texto.resize(pos);
    return base::aparar(texto);
}

// Height of the left (narrower) page once enlarged to the minimum width; 0
// when the photo is wide enough for no enlargement.
long long altura_ampliada(Dimensoes d) {
    const long long meio = d.largura / 2;
    if (meio <= 0 || meio >= LARGURA_MINIMA) return 0;
    return static_cast<long long>(d.altura) * LARGURA_MINIMA / meio;
}

// JPEG cannot hold a taller page; libjpeg's own limit.
constexpr long long ALTURA_MAXIMA_JPEG = 65500;

// Refuses, from the header alone, a photo whose split would take gigabytes: a
// giant, or a sliver so narrow that its enlarged page could never be encoded.
void conferir_tamanho(Dimensoes d) {
    if (static_cast<long long>(d.largura) * d.altura > LIMITE_PIXELS)
        throw std::runtime_error(fmt::format("imagem grande demais ({}×{} pixels; o limite é {} megapixels)", d.largura,
                                             d.altura, LIMITE_PIXELS / 1'000'000));
    if (altura_ampliada(d) > ALTURA_MAXIMA_JPEG)
        throw std::runtime_error(
            fmt::format("imagem estreita demais para ampliar ({}×{} pixels)", d.largura, d.altura));
}

// The loaders of the photo formats a book photo may be: the file's content
// picks the loader, whatever its name says, and anything else libvips could
// read (SVG, PDF, GIF, ...) is not a photo and is not decoded.
constexpr std::string_view CARREGADORES_PERMITIDOS[] = {"jpegload", "pngload", "tiffload"};
// libvips reads BMP only through ImageMagick, which reads almost anything; it
// gets only a file whose first bytes are BMP's own, and from memory, so that
// no part of the file name is taken for an ImageMagick format prefix.
constexpr std::string_view CARREGADOR_BMP = "magickload";

std::string nome_do_arquivo(const std::string& caminho) {
    return std::filesystem::path(caminho).filename().string();
}

bool cabecalho_bmp(const std::string& caminho) {
    std::FILE* f = std::fopen(caminho.c_str(), "rb");
    if (!f) return false;
    char inicio[2] = {};
    const bool bm = std::fread(inicio, 1, 2, f) == 2 && inicio[0] == 'B' && inicio[1] == 'M';
    std::fclose(f);
    return bm;
}

// Opens the photo (header only) with the loader its content calls for, when
// that loader is one of the photo formats. Fails with vips::VError when no
// loader reads it, and with std::runtime_error for any other format.
VImage abrir_foto(const std::string& caminho, VOption* opcoes_cruas) {
    std::unique_ptr<VOption> opcoes(opcoes_cruas);  // VImage::call takes them over
    // The loaders open by name: a link (put there since the listing) is refused first.
    if (base::e_link_simbolico(caminho))
        throw base::ErroLinkSimbolico(
            fmt::format("a foto {} é um link simbólico e não foi lida", nome_do_arquivo(caminho)));
    const char* classe = vips_foreign_find_load(caminho.c_str());
    if (!classe) throw vips::VError();
    const char* apelido = vips_nickname_find(g_type_from_name(classe));
    const std::string_view carregador = apelido ? apelido : "";
    if (std::find(std::begin(CARREGADORES_PERMITIDOS), std::end(CARREGADORES_PERMITIDOS), carregador) !=
        std::end(CARREGADORES_PERMITIDOS)) {
        VImage img;
        VImage::call(std::string(carregador).c_str(),
                     opcoes.release()->set("filename", caminho.c_str())->set("out", &img));
        return img;
    }
    if (carregador == CARREGADOR_BMP && cabecalho_bmp(caminho)) {
        const std::string bytes = base::ler_bytes(caminho, 0, base::Links::recusar);
        const std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> blob(vips_blob_copy(bytes.data(), bytes.size()),
                                                                  [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
        VImage img;  // holds its own reference to the bytes while it needs them
        VImage::call("magickload_buffer", opcoes.release()->set("buffer", blob.get())->set("out", &img));
        return img;
    }
    std::string formato(carregador);
    if (formato.ends_with("load")) formato.resize(formato.size() - 4);
    throw std::runtime_error(
        fmt::format("não foi possível ler a imagem {}: o conteúdo não é JPEG, PNG, TIFF nem BMP "
                    "(é {}), seja qual for o nome do arquivo",
                    nome_do_arquivo(caminho), formato.empty() ? "outro formato" : formato));
}

// The image as 8-bit RGB (grey repeated, alpha dropped, 16 bits cut to 8).
VImage para_rgb(VImage img) {
    if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR)
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
    if (img.bands() <= 2) {  // grey, possibly with alpha
        const VImage cinza = img.extract_band(0);
        img = VImage::bandjoin({cinza, cinza, cinza});
    }
    if (img.bands() > 3) img = img.extract_band(0, VImage::option()->set("n", 3));  // alpha dropped
    if (img.format() == VIPS_FORMAT_USHORT) img = (img >> 8);
    if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
    return img;
}

// Whether libvips reads the file with its JPEG loader (which can decode it
// already shrunk).
bool e_jpeg(const std::string& caminho) {
    const char* classe = vips_foreign_find_load(caminho.c_str());
    const char* apelido = classe ? vips_nickname_find(g_type_from_name(classe)) : nullptr;
    return apelido && std::string_view(apelido) == "jpegload";
}

// 8-bit RGB, decoded once into one memory buffer that every crop and encoding
// reads: sequential access streams the decoder straight into it (random access
// would decode into a buffer of its own first, then copy). A photo sent whole
// needs no page cut from it: only its size in pixels is checked then.
VImage decodificar_rgb(const std::string& caminho, bool para_dividir = true) {
    VImage img = abrir_foto(
        caminho, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    // Opening reads the header only: nothing has been decoded yet.
    if (para_dividir)
        conferir_tamanho({img.width(), img.height()});
    else if (static_cast<long long>(img.width()) * img.height() > LIMITE_PIXELS)
        throw std::runtime_error(fmt::format("imagem grande demais ({}×{} pixels)", img.width(), img.height()));
    return para_rgb(img).copy_memory();
}

std::string codificar_jpeg(const VImage& pagina, int qualidade) {
    void* bruto = nullptr;
    std::size_t tam = 0;
    // 4:2:0 like the camera's own files: at Q >= 90 libvips would keep full
    // chroma, slower to encode and larger, with nothing to show for it.
    pagina.write_to_buffer(
        ".jpg", &bruto, &tam,
        VImage::option()->set("Q", qualidade)->set("strip", true)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    const std::unique_ptr<void, decltype(&g_free)> buf(bruto, &g_free);
    return std::string(static_cast<const char*>(buf.get()), tam);
}

// Exactly `largura` × `altura`, with Lanczos resampling.
VImage redimensionar(const VImage& img, int largura, int altura) {
    VImage r = img.resize(static_cast<double>(largura) / img.width(),
                          VImage::option()
                              ->set("vscale", static_cast<double>(altura) / img.height())
                              ->set("kernel", VIPS_KERNEL_LANCZOS3));
    if (r.width() != largura || r.height() != altura)
        r = r.embed(0, 0, largura, altura, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    return r;
}

// The JPEG of an image at the pages' quality, lowered while it is above the ceiling.
std::string codificar_sob_teto(const VImage& pagina, const std::string& nome, const std::string& rotulo,
                               std::size_t limite_bytes) {
    int qualidade = QUALIDADE_JPEG;
    std::string jpeg = codificar_jpeg(pagina, qualidade);
    while (jpeg.size() > limite_bytes && qualidade > 60) {
        qualidade -= 10;
        jpeg = codificar_jpeg(pagina, qualidade);
        shell::diag::info(
            fmt::format("{} [{}]: acima do teto da API — qualidade JPEG reduzida para {}", nome, rotulo, qualidade));
    }
    return jpeg;
}

std::string preparar_pagina(const VImage& foto, const RetanguloPagina& r, const std::string& nome,
                            const std::string& rotulo, std::size_t limite_bytes) {
    VImage pagina = foto.extract_area(r.x, r.y, r.largura, r.altura);
    if (r.largura_enviada != r.largura) {
        pagina = redimensionar(pagina, r.largura_enviada, r.altura_enviada);
        pagina = pagina.copy_memory();
        shell::diag::info(
            fmt::format("{} [{}]: foto pequena — ampliada para {}px (fallback)", nome, rotulo, LARGURA_MINIMA));
    }
    return codificar_sob_teto(pagina, nome, rotulo, limite_bytes);
}

bool comeca_com(std::string_view bytes, std::size_t pos, std::string_view assinatura) {
    return bytes.size() >= pos + assinatura.size() && bytes.substr(pos, assinatura.size()) == assinatura;
}

}  // namespace

std::vector<PaginaImagem> dividir_em_paginas(const std::string& caminho, std::size_t limite_bytes) {
    iniciar_vips();
    const std::string nome = std::filesystem::path(caminho).filename().string();
    try {
        const VImage foto = decodificar_rgb(caminho);
        const Dimensoes d{foto.width(), foto.height()};
        std::vector<PaginaImagem> paginas;
        for (const char* lado : {"esquerda", "direita"}) {
            const RetanguloPagina r = retangulo_da_pagina(d, lado);
            if (r.largura < 1) throw std::runtime_error(fmt::format("imagem estreita demais ({} px)", d.largura));
            paginas.push_back({lado, preparar_pagina(foto, r, nome, lado, limite_bytes)});
        }
        vips_error_clear();
        return paginas;
    } catch (const vips::VError& e) {
        vips_error_clear();
        throw std::runtime_error(fmt::format("não foi possível ler a imagem {}: {}", nome, primeira_linha(e.what())));
    }
}

RetanguloPagina retangulo_da_pagina(Dimensoes foto, std::string_view lado) {
    const int w = foto.largura;
    const int h = foto.altura;
    RetanguloPagina r;
    r.altura = h;
    if (lado == "esquerda" || lado == "direita") {
        const int s = 4 * w / 100;  // spine strip, floor(w * SOBRA_LOMBADA)
        const int meio = w / 2;
        if (meio < 1) return r;
        r.x = lado == "esquerda" ? 0 : meio - s;
        r.largura = lado == "esquerda" ? meio : w - meio + s;
    } else {
        r.largura = w;
    }
    r.largura_enviada = r.largura;
    r.altura_enviada = h;
    if ((lado == "esquerda" || lado == "direita") && r.largura < LARGURA_MINIMA) {
        r.largura_enviada = LARGURA_MINIMA;
        r.altura_enviada = static_cast<int>(static_cast<long long>(h) * LARGURA_MINIMA / r.largura);
    }
    return r;
}

ImagemRgb ler_pagina_reduzida(const std::string& caminho, std::string_view lado, int largura) {
    iniciar_vips();
    const std::string nome = nome_do_arquivo(caminho);
    try {
        const VImage cabecalho = abrir_foto(caminho, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        const Dimensoes d{cabecalho.width(), cabecalho.height()};
        if (static_cast<long long>(d.largura) * d.altura > LIMITE_PIXELS)
            throw std::runtime_error(fmt::format("imagem grande demais ({}×{} pixels)", d.largura, d.altura));
        const RetanguloPagina r = retangulo_da_pagina(d, lado);
        if (r.largura < 1 || r.altura < 1)
            throw std::runtime_error(fmt::format("imagem estreita demais ({} px)", d.largura));
        const int alvo = std::clamp(largura, 1, r.largura_enviada);
        const int alvo_altura = std::max(
            1, static_cast<int>(static_cast<long long>(alvo) * r.altura_enviada / std::max(1, r.largura_enviada)));

        // The largest JPEG shrink that leaves the page at least nine tenths of `alvo`
        // wide: enlarging the rest of the way costs nothing one can see, decoding a
        // four times larger image costs four times the time.
        int reducao = 1;
        const bool jpeg = e_jpeg(caminho);
        while (jpeg && reducao < 8 && 10LL * (r.largura / (reducao * 2)) >= 9LL * alvo)
            reducao *= 2;
        VOption* opcoes =
            VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
        if (reducao > 1) opcoes->set("shrink", reducao);
        const VImage img = abrir_foto(caminho, opcoes);
        // The rectangle in the shrunk image's pixels (libjpeg rounds its size up).
        const int x = std::min(r.x / reducao, img.width() - 1);
        const int y = std::min(r.y / reducao, img.height() - 1);
        const int w = std::clamp((r.x + r.largura) / reducao - x, 1, img.width() - x);
        const int h = std::clamp((r.y + r.altura) / reducao - y, 1, img.height() - y);
        const VImage pagina = redimensionar(para_rgb(img.extract_area(x, y, w, h)), alvo, alvo_altura).copy_memory();
        ImagemRgb saida{pagina.width(), pagina.height(), {}};
        std::size_t tamanho = 0;
        void* bruto = pagina.write_to_memory(&tamanho);
        const std::unique_ptr<void, decltype(&g_free)> buf(bruto, &g_free);
        saida.pixels.assign(static_cast<const char*>(buf.get()), tamanho);
        vips_error_clear();
        return saida;
    } catch (const vips::VError& e) {
        vips_error_clear();
        throw std::runtime_error(fmt::format("não foi possível ler a imagem {}: {}", nome, primeira_linha(e.what())));
    }
}

Dimensoes ler_dimensoes(const std::string& caminho) {
    iniciar_vips();
    try {
        const VImage img = abrir_foto(caminho, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return {img.width(), img.height()};
    } catch (const vips::VError& e) {
        vips_error_clear();
        throw std::runtime_error(fmt::format("não foi possível ler a imagem {}: {}",
                                             std::filesystem::path(caminho).filename().string(),
                                             primeira_linha(e.what())));
    }
}

std::size_t custo_de_divisao(Dimensoes d) {
    // The decoded RGB photo and its copy in memory, for the largest photo
    // allowed, and an enlarged page beside them.
    const long long pixels = std::min(static_cast<long long>(d.largura) * d.altura, LIMITE_PIXELS);
    const long long ampliada = std::min(altura_ampliada(d), ALTURA_MAXIMA_JPEG) * LARGURA_MINIMA;
    return static_cast<std::size_t>(std::max(pixels, 0LL) * 3 * 2 + ampliada * 3);
}

void liberar_memoria_da_thread() {
    vips_thread_shutdown();
}

std::string mime_por_extensao(const std::string& caminho) {
    const std::string ext = base::minusculas(std::filesystem::path(caminho).extension().string());
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".tif" || ext == ".tiff") return "image/tiff";
    if (ext == ".bmp") return "image/bmp";
    return "image/jpeg";
}

std::pair<std::string, std::string> _imagem_para_bytes(const std::string& caminho) {
    return {base::ler_bytes(caminho, 0, base::Links::recusar), mime_por_extensao(caminho)};
}

std::string tipo_aceito(std::string_view b) {
    if (comeca_com(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (comeca_com(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
    if (comeca_com(b, 0, "RIFF") && comeca_com(b, 8, "WEBP")) return "image/webp";
    if (comeca_com(b, 4, "ftyp") && b.size() >= 12) {
        const std::string_view marca = b.substr(8, 4);
        for (std::string_view heic : {"heic", "heix", "hevc", "hevx", "heim", "heis"})
            if (marca == heic) return "image/heic";
        for (std::string_view heif : {"mif1", "msf1", "heif"})
            if (marca == heif) return "image/heif";
    }
    return "";
}

std::string tipo_de_envio(const std::string& caminho) {
    if (base::e_link_simbolico(caminho))
        throw base::ErroLinkSimbolico(
            fmt::format("a foto {} é um link simbólico e não foi lida", nome_do_arquivo(caminho)));
    std::ifstream f(caminho, std::ios::binary);
    if (!f) throw std::runtime_error(fmt::format("não foi possível ler a foto {}", nome_do_arquivo(caminho)));
    std::string inicio(16, '\0');
    f.read(inicio.data(), static_cast<std::streamsize>(inicio.size()));
    inicio.resize(static_cast<std::size_t>(f.gcount()));
    const std::string tipo = tipo_aceito(inicio);
    return tipo.empty() ? "image/jpeg" : tipo;
}

FotoInteira foto_para_envio(const std::string& caminho, std::size_t limite_bytes) {
    std::string bytes = base::ler_bytes(caminho, 0, base::Links::recusar);
    if (std::string tipo = tipo_aceito(bytes); !tipo.empty()) return {std::move(bytes), std::move(tipo)};
    bytes = {};
    iniciar_vips();
    const std::string nome = nome_do_arquivo(caminho);
    try {
        const VImage foto = decodificar_rgb(caminho, false);
        std::string jpeg = codificar_sob_teto(foto, nome, "inteira", limite_bytes);
        vips_error_clear();
        shell::diag::info(
            fmt::format("{}: tipo de imagem que o serviço não aceita — enviada convertida para JPEG", nome));
        return {std::move(jpeg), "image/jpeg"};
    } catch (const vips::VError& e) {
        vips_error_clear();
        throw FotoRecusada(
            fmt::format("a foto {} não é PNG, JPEG, WEBP, HEIC nem HEIF e não pôde ser lida para ser "
                        "convertida ({}): não foi enviada",
                        nome, primeira_linha(e.what())));
    } catch (const base::ErroLinkSimbolico&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw FotoRecusada(
            fmt::format("a foto {} não é PNG, JPEG, WEBP, HEIC nem HEIF e não pôde ser convertida "
                        "({}): não foi enviada",
                        nome, e.what()));
    }
}

std::vector<std::vector<std::string>> agrupar_fotos_complementares(const std::vector<std::string>& nomes) {
    static const base::Padrao principal(R"(([0-9]+)\.[A-Za-z0-9]+)");
    static const base::Padrao continuacao(R"(([0-9]+)[^0-9.][^.]*\.[A-Za-z0-9]+)");

    std::map<std::string, std::size_t> principal_de;  // number -> index of its principal
    for (std::size_t i = 0; i < nomes.size(); ++i)
        if (const auto m = principal.inteiro(nomes[i])) principal_de.emplace(std::string(m->grupo(1)), i);

    std::map<std::size_t, std::vector<std::size_t>> continuacoes;  // principal index -> continuations
    std::set<std::size_t> tomados;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const auto m = continuacao.inteiro(nomes[i]);
        if (!m) continue;
        const auto p = principal_de.find(std::string(m->grupo(1)));
        if (p == principal_de.end()) continue;
        continuacoes[p->second].push_back(i);
        tomados.insert(i);
    }

    std::vector<std::vector<std::string>> grupos;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        if (tomados.count(i)) continue;
        std::vector<std::string> grupo{nomes[i]};
        if (const auto c = continuacoes.find(i); c != continuacoes.end())
            for (std::size_t j : c->second)
                grupo.push_back(nomes[j]);
        grupos.push_back(std::move(grupo));
    }
    return grupos;
}

namespace {

int comparar(const TrechoNatural& a, const TrechoNatural& b) {
    if (a.numero != b.numero) return a.numero ? -1 : 1;  // a number sorts before text
    if (a.numero && a.texto.size() != b.texto.size()) return a.texto.size() < b.texto.size() ? -1 : 1;
    const int c = a.texto.compare(b.texto);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool ChaveNatural::operator<(const ChaveNatural& outra) const {
    for (std::size_t i = 0; i < trechos.size() && i < outra.trechos.size(); ++i)
        if (const int c = comparar(trechos[i], outra.trechos[i]); c != 0) return c < 0;
    return trechos.size() < outra.trechos.size();
}

ChaveNatural _chave_ordem_natural(std::string_view nome) {
    ChaveNatural chave;
    std::size_t i = 0;
    while (i < nome.size()) {
        const bool digito = std::isdigit(static_cast<unsigned char>(nome[i])) != 0;
        std::size_t j = i;
        while (j < nome.size() && (std::isdigit(static_cast<unsigned char>(nome[j])) != 0) == digito)
            ++j;
        std::string_view trecho = nome.substr(i, j - i);
        if (digito) {
            // Leading zeros do not count: digit runs compare as numbers of any size.
            while (trecho.size() > 1 && trecho.front() == '0')
                trecho.remove_prefix(1);
            chave.trechos.push_back({true, std::string(trecho)});
        } else {
            chave.trechos.push_back({false, base::minusculas(trecho)});
        }
        i = j;
    }
    return chave;
}

void ordenar_natural(std::vector<std::string>& nomes) {
    std::vector<std::pair<ChaveNatural, std::string>> pares;
    pares.reserve(nomes.size());
    for (auto& n : nomes)
        pares.emplace_back(_chave_ordem_natural(n), std::move(n));
    std::stable_sort(pares.begin(), pares.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    nomes.clear();
    for (auto& p : pares)
        nomes.push_back(std::move(p.second));
}

}  // namespace certidoes::transcription
