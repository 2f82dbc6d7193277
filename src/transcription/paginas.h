#pragma once

// Page images: splitting a photo of an open book into its two pages, reading a
// photo whole, and grouping complementary photos of the same opening.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certidoes::transcription {

inline const std::vector<std::string> T_EXTENSOES_IMG = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp"};
inline constexpr int LARGURA_MINIMA = 1200;
inline constexpr double SOBRA_LOMBADA = 0.04;
inline constexpr int QUALIDADE_JPEG = 95;
inline constexpr std::size_t LIMITE_BYTES = 18000000;
// Far above any camera (a 100 MP medium-format back is 11600x8700): a header
// that claims more is a broken or hostile file, and decoding it would take
// gigabytes. Such a photo is sent whole, as stored, instead of being split.
inline constexpr long long LIMITE_PIXELS = 150'000'000;

struct Dimensoes {
    int largura = 0;
    int altura = 0;
};

// Width and height from the file's header, without decoding it. Fails with
// std::runtime_error when the file cannot be opened as an image.
Dimensoes ler_dimensoes(const std::string& caminho);
// Memory that splitting a photo of that size holds at its peak (bytes).
std::size_t custo_de_divisao(Dimensoes d);

// The part of a photo that stage 1 sends as one page, in the photo's pixels,
// and the size the page is sent at (a page narrower than LARGURA_MINIMA is
// enlarged to it). Stage 1's split and the review window's page view both use
// it, so the window shows exactly what the model read.
struct RetanguloPagina {
    int x = 0;
    int y = 0;
    int largura = 0;  // 0 when the photo is too narrow to split
    int altura = 0;
    int largura_enviada = 0;
    int altura_enviada = 0;
    bool operator==(const RetanguloPagina&) const = default;
};
// The page of side `lado` ("esquerda", "direita", or "inteira": the whole
// photo, sent as stored) of a photo of size `foto`. Any other side counts as
// "inteira".
RetanguloPagina retangulo_da_pagina(Dimensoes foto, std::string_view lado);

// Pixels of an 8-bit RGB image, rows packed, three bytes per pixel.
struct ImagemRgb {
    int largura = 0;
    int altura = 0;
    std::string pixels;
};

// The page of side `lado` of the photo, as retangulo_da_pagina cuts it, scaled
// to `largura` pixels wide (at most the page's sent width) with the sent
// page's proportions, for showing it on screen: a JPEG is decoded already
// shrunk (1/2, 1/4, 1/8), so a 24 MP photo is never decoded whole. Fails with
// std::runtime_error like dividir_em_paginas (unreadable file, not a photo
// format, a header beyond LIMITE_PIXELS).
ImagemRgb ler_pagina_reduzida(const std::string& caminho, std::string_view lado, int largura);

struct PaginaImagem {
    std::string rotulo;  // "esquerda" or "direita"
    std::string jpeg;    // encoded bytes
};

// Splits a photo into ("esquerda", JPEG) and ("direita", JPEG). Fails with
// std::runtime_error when the file cannot be opened or decoded, or when its
// header claims more than LIMITE_PIXELS (nothing is decoded then).
std::vector<PaginaImagem> dividir_em_paginas(const std::string& caminho, std::size_t limite_bytes = LIMITE_BYTES);

// Frees the image library's buffers held by the calling thread (call after
// the last photo a worker thread splits for a while).
void liberar_memoria_da_thread();

// The file's bytes unchanged and the MIME type of its ending. Fails with
// std::runtime_error when the file cannot be read.
std::pair<std::string, std::string> _imagem_para_bytes(const std::string& caminho);
std::string mime_por_extensao(const std::string& caminho);

// The image types the service takes; it refuses any other (TIFF, BMP).
inline const std::vector<std::string> TIPOS_ACEITOS = {"image/png", "image/jpeg", "image/webp", "image/heic",
                                                       "image/heif"};
// The accepted type of image bytes by their own signature, whatever the file
// is called; empty when they are of none.
std::string tipo_aceito(std::string_view bytes);

// A photo as it is sent whole (an opening that did not split).
struct FotoInteira {
    std::string bytes;
    std::string mime;  // one of TIPOS_ACEITOS
};
// A photo that is of no type the service takes and cannot be decoded to be
// converted: it is not sent.
struct FotoRecusada : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The photo's bytes as stored when they are of an accepted type (the file's
// content decides, not its name); otherwise the photo decoded and encoded as
// JPEG at the pages' quality, under the same ceiling (`limite_bytes`). Fails
// with FotoRecusada, whose text names the file, when it must be converted and
// cannot be decoded; with std::runtime_error when the file cannot be read.
FotoInteira foto_para_envio(const std::string& caminho, std::size_t limite_bytes = LIMITE_BYTES);
// The type foto_para_envio sends the photo in, from the file's first bytes:
// its own when accepted, else image/jpeg. Fails with std::runtime_error when
// the file cannot be read.
std::string tipo_de_envio(const std::string& caminho);

// Groups the folder's photo names (already in natural order): principal first,
// then its continuations in folder order. Every name appears exactly once.
std::vector<std::vector<std::string>> agrupar_fotos_complementares(const std::vector<std::string>& nomes);

// Natural sort key of a file name: digit runs compare as numbers, other runs as
// lower-case text, a number sorts before text, and a prefix sorts first.
struct TrechoNatural {
    bool numero;
    std::string texto;  // digits without leading zeros, or lower-case text
};
struct ChaveNatural {
    std::vector<TrechoNatural> trechos;
    bool operator<(const ChaveNatural& outra) const;
};
ChaveNatural _chave_ordem_natural(std::string_view nome);
// Sorts names in natural order; names with equal keys keep their order.
void ordenar_natural(std::vector<std::string>& nomes);

}  // namespace certidoes::transcription
