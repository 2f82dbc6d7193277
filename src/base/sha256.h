#pragma once

// SHA-256 of bytes: what the resume manifest, the stage-2 journal and the
// record-file index compare contents by.

#include <string>
#include <string_view>

namespace certidoes::base {

// SHA-256 of `bytes`, lower-case hexadecimal. Fails with std::runtime_error
// only when the digest is unavailable.
std::string sha256_hex(std::string_view bytes);

}  // namespace certidoes::base
