#pragma once
// The system's wait on one word of memory: a thread sleeps while the word
// holds the value it expects, and another wakes it after changing the word.
// Unlike a condition variable it needs no mutex, so a wake-up costs one
// system call on each side and nothing more.
#include <atomic>
#include <cstdint>

namespace quarn {

// Sleeps while Word holds Expected, at most TimeoutMs (negative: no limit).
// May return early (a wake-up, a signal, Word already changed): the caller
// looks at Word again.
void FutexWait(const std::atomic<uint32_t>& word, uint32_t expected, int timeoutMs);
// Wakes every thread sleeping on Word.
void FutexWakeAll(const std::atomic<uint32_t>& word);

} // namespace quarn
