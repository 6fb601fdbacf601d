/*
 * Hands out one shared notices object, made at the first call.
 */
#include "gui/main/WindowNotices.h"

namespace quarn {

TWindowNotices& WindowNotices()
{
    static TWindowNotices notices;
    return notices;
}

} // namespace quarn
