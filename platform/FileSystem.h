#pragma once
// File reading and the one way the program replaces a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quarn {

// Files that can hold plant data or secrets: owner and group only.
constexpr mode_t kPrivateFileMode = 0640;

// Writes Bytes to a temporary file in the same folder, flushes it to disk,
// renames it over Path and flushes the folder, so that Path holds either
// the old or the new content. The file gets exactly Mode, whatever the
// umask. Temporary files that an interrupted earlier save of Path left are
// removed first. Raises Exception with the reason on failure; the old file
// stays.
void SaveFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = kPrivateFileMode);

// Removes the file; false when there was none. Raises Exception with the
// reason when it cannot be removed.
bool RemoveFile(const std::string& path);

// Whole-file reads. The file is opened once and judged by that descriptor:
// anything but a regular file (a device, a fifo, a folder, also behind a
// link) is refused, and no more than MaxSize bytes and a page are read,
// whatever size the file reports or reaches while it is read; a longer file
// is refused. Every reader of a file from outside states its own bound.
constexpr size_t kDefaultMaxFileRead = size_t{256} << 20;

// False when the file cannot be read, with errno set (EFBIG: longer than
// MaxSize; EINVAL: no regular file) and the reason in Error when given.
bool ReadWholeFile(const std::string& path, std::string& bytes, size_t maxSize = kDefaultMaxFileRead,
                   std::string* error = nullptr);
// Reads the first Count bytes at most (fewer when the file is shorter).
bool ReadFilePrefix(const std::string& path, size_t count, std::string& bytes);

// Reads a whole file into memory that Allocate gives and Release frees, for
// a reader that takes the bytes over (a parser that works in place): read
// straight into it, without a copy. Data holds Size bytes and a zero byte
// after them (for a parser that wants its text terminated), also for an
// empty file. False, with nothing left allocated, when it cannot be read.
using TAllocateFunction = void* (*)(size_t);
using TReleaseFunction = void (*)(void*);
bool ReadWholeFile(const std::string& path, TAllocateFunction allocate, TReleaseFunction release, char*& data,
                   size_t& size, size_t maxSize = kDefaultMaxFileRead, std::string* error = nullptr);

// "64 МБ" for whole mebibytes, else "1000 байт": a bound as a message names it.
std::string FileSizeText(uint64_t bytes);

} // namespace quarn
