#pragma once
// File reading and the one way the program replaces a file.
#include <string>
#include <string_view>

namespace quarn {

// Writes Bytes to a temporary file in the same folder, flushes it to disk
// and renames it over Path, so that Path holds either the old or the new
// content. Raises Exception with the reason on failure; the old file stays.
void SaveFileAtomically(const std::string& path, std::string_view bytes);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

} // namespace quarn
