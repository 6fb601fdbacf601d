#pragma once
// Times of history requests: an OPCHDA_TIME as a local date-time.
#include "opc/interfaces/OpcHda.h"
#include "platform/DateTime.h"

namespace quarn {

// A text is read in the fixed formats ("dd.MM.yyyy h:mm:ss"); when it
// parses, Time's FILETIME is set to the same moment (UTC). A text that does
// not parse (relative expressions such as "NOW" included) gives 0, as do a
// missing time and a zero FILETIME.
TDateTime OpcHdaTimeToDateTime(OPCHDA_TIME* time);

} // namespace quarn
