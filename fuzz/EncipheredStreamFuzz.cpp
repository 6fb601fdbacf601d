// Enciphered configuration files as they come from disk.
#include "foundation/Crypter.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quarn::TCrypter crypter;
    // The plain text must be 16 bytes shorter than the stream: 48 bytes give 32. Adding on the
    // left avoids the wrap that size - 16 would have for short input.
    if (const auto plain = crypter.DecryptStream(bytes); plain && plain->size() + 16 != size)
        __builtin_trap();
    crypter.DecryptBytes(bytes);
    return 0;
}
