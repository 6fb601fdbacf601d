#pragma once
// A part of the program kept in a shared module beside the executable and
// loaded only when a run needs it, so that runs without it never map the
// libraries it brings.
#include <string>

namespace quarn {

// Loads FileName from the executable's own folder (never from a search path
// the environment can set) and gives the address of its function
// EntryName. The module stays loaded until the process ends. Raises
// Exception with the loader's reason when either cannot be found.
void* LoadModuleEntry(const std::string& fileName, const std::string& entryName);

} // namespace quarn
