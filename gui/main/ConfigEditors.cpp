/*
 * Holds the one editors table, created empty on first call.
 */
#include "gui/main/ConfigEditors.h"

namespace quarn {

TConfigEditors& ConfigEditors()
{
    static TConfigEditors editors;
    return editors;
}

} // namespace quarn
