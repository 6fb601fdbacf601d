#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn {

using TMd5Digest = std::array<uint8_t, 16>;

// MD5 (RFC 1321) of a byte block, through OpenSSL's EVP interface.
TMd5Digest Md5(const void* data, size_t size);

} // namespace quarn
