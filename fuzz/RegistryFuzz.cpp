// The registration store's reading of its file, and lookups in what it read.
#include "platform/Exception.h"
#include "foundation/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        quarn::TRegistry store("/nonexistent/registry.xml",
                               std::string_view(reinterpret_cast<const char*>(data), size));
        (void)store.ReadValue("CLSID\\{14104633-6154-4382-BA25-9B7299C433BB}\\LocalServer32");
        for (const std::string& key : store.SubKeys(""))
            (void)store.SubKeys(key);
        store.DeleteTree("CLSID");
    } catch (const quarn::Exception&) {
        // A file that is no store is refused.
    }
    return 0;
}
