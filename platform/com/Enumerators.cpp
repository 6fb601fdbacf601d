#include "platform/com/Enumerators.h"

namespace quarn {

bool HandOutItem(const std::u16string& item, LPWSTR& out)
{
    out = TaskMemWideString(std::u16string_view(item));
    return out != nullptr;
}

} // namespace quarn
