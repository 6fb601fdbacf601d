#pragma once

namespace quarn {

// For end-to-end tests that must act while the start is under way (connect
// a log viewer, send a stop) only: when the environment holds
// QUARN_TEST_LOAD_GATE, the path of a fifo, the configuration is loaded
// only after a writer has opened that fifo and closed it again. Nothing
// happens otherwise.
void WaitForLoadGateTestHook();

} // namespace quarn
