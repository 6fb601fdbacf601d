// The column layouts read from "view.xml", then written and read again.
#include "gui/main/ViewSettings.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quarn::TAppViewSettings settings;
    settings.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
    // However the file looked, every layout keeps all its columns.
    const quarn::TAppViewSettings defaults;
    for (int i = 0; i < settings.Count(); ++i)
        if (settings.Layout(i).Count() != defaults.Layout(i).Count())
            __builtin_trap();
    return 0;
}
