/*
 * Hands out a stored string as a task-memory copy, reporting failure as false.
 */
#include "platform/com/Enumerators.h"

namespace quarn {

bool HandOutItem(const std::u16string& item, LPWSTR& out)
{
    return SUCCEEDED(HandOutText(item, &out));
}

} // namespace quarn
