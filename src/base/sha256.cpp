/*
 * Digests the bytes through OpenSSL's EVP interface and writes the result as lower-case
 * hexadecimal, 64 characters for the 32 bytes of SHA-256.
 */
#include "base/sha256.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace certidoes::base {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> resumo{};
    unsigned int n = 0;
    // Owned by a unique_ptr so that the context is freed on the throw as well.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), resumo.data(), &n) != 1)
        throw std::runtime_error("SHA-256 indisponível");
    std::string hex;
    hex.reserve(std::size_t{2} * n);
    // Zero padding keeps two digits per byte: 10 becomes "0a".
    for (unsigned int i = 0; i < n; ++i)
        hex += fmt::format("{:02x}", resumo[i]);
    return hex;
}

}  // namespace certidoes::base
