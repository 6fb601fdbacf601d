// Parameter bases as a file or a download delivers them.
#include "drivers/modbus/abak/AbakXParams.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const auto params = quarn::ParseXParams(std::string(reinterpret_cast<const char*>(data), size));
        if (params->Version() == 0) // a base is refused without a version from 1 to 65535
            __builtin_trap();
        for (int i = 0; i < params->Count(); ++i)
            for (int j = 0; j < params->GetItem(i)->Count(); ++j)
                for (int k = 0; const quarn::TXParam* param = params->GetItem(i)->GetItem(j)->GetItem(k); ++k)
                    (void)param->GetValue(quarn::Variant(1));
    } catch (const std::exception&) {
    }
    return 0;
}
