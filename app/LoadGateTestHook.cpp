#include "app/LoadGateTestHook.h"

#include <cstdlib>
#include <fstream>
#include <limits>

namespace quarn {

void WaitForLoadGateTestHook()
{
    const char* gate = std::getenv("QUARN_TEST_LOAD_GATE");
    if (!gate || !*gate)
        return;
    // Opening a fifo for reading waits for its writer; reading ends with the writer's close.
    std::ifstream fifo(gate, std::ios::binary);
    fifo.ignore(std::numeric_limits<std::streamsize>::max());
}

} // namespace quarn
