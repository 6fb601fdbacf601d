// Hexadecimal texts from files and attributes: stored passwords, checksums.
#include "foundation/Crypter.h"
#include "foundation/HexText.h"

#include <cstdint>
#include <string_view>

// Passes the input as one text to four hex-text calls and checks the result of the first alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    uint8_t buffer[64];
    const int n = quarn::HexToBytes(text, buffer, sizeof(buffer));
    // Malformed or overlong text must still give a count from 0 to 64.
    if (n < 0 || n > static_cast<int>(sizeof(buffer)))
        __builtin_trap();
    quarn::HexToBytes(text);
    quarn::VerifyCheckSum(text);
    quarn::DecryptPassword(text);
    return 0;
}
