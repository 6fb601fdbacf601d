/*
 * Turns the time of a history request, given as text or as a FILETIME, into a date-time.
 */
#include "opc/HdaTime.h"

#include "opc/OpcChecks.h"
#include "platform/Formats.h"
#include "platform/com/TaskMem.h"

namespace quarn {

TDateTime OpcHdaTimeToDateTime(OPCHDA_TIME* time)
{
    if (!time)
        return 0;
    if (time->bString) {
        TDateTime value = 0;
        if (!ClientTextFits(time->szTime) || !TryStrToDateTime(WideStringToUtf8(time->szTime), value))
            return 0;
        // A rejected text has already returned above, leaving ftTime as it came.
        DateTimeToFileTime(time->ftTime, value);
        return value;
    }
    return FileTimeToDateTime(time->ftTime);
}

} // namespace quarn
