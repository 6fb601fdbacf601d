/*
 * Computes an MD5 digest in one pass through an OpenSSL digest context, which is freed on every
 * way out.
 */
#include "platform/Md5.h"

#include "platform/Exception.h"

#include <memory>
#include <openssl/evp.h>

namespace quarn {

TMd5Digest Md5(const void* data, size_t size)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    TMd5Digest digest{};
    unsigned int length = 0;
    // Stops at the first step that fails; the digest must come out at exactly 16 bytes.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data, size) != 1 || EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 ||
        length != digest.size())
        throw Exception("MD5 is not available");
    return digest;
}

} // namespace quarn
