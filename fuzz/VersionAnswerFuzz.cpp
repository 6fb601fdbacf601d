// The update endpoint's answer to the version check.
#include "gui/main/VersionAnswer.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto version = quarn::ParseVersionAnswer(text, &error)) {
        // A version given is one that reads back the same.
        if (quarn::ParseVersionText(quarn::VersionText(*version)) != version)
            __builtin_trap();
    } else if (error.empty())
        __builtin_trap();
    quarn::ParseVersionText(text);
    return 0;
}
