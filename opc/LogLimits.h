#pragma once
// What one client can write to the log is bounded: a call of many items
// writes the lines of its first few items and then one line with the
// count of the rest; a run of refusals or notices writes its first few
// lines and one line with the count of the rest at the next run.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quarn {

// What a call (or work done in slices) wrote of item lines, by kind, and
// how many it left out.
struct TItemLineCounts {
    std::map<const char*, size_t> Written;
    size_t LeftOut = 0;
};

// Per-item lines of one client call on this thread (AddItems,
// ValidateItems, RemoveItems, writes, the history handle calls): the first
// kItemLinesPerCall of each kind go to the log, the rest are counted and
// told in one line when the call ends.
class TItemLinesOfCall {
public:
    static constexpr size_t kItemLinesPerCall = 20;

    TItemLinesOfCall();
    // Work done in slices: each slice counts into Carried, and whoever
    // carries it tells the count once the work is done.
    explicit TItemLinesOfCall(TItemLineCounts& carried);
    ~TItemLinesOfCall();
    TItemLinesOfCall(const TItemLinesOfCall&) = delete;
    TItemLinesOfCall& operator=(const TItemLinesOfCall&) = delete;

    // Whether a call is under way on this thread.
    static bool Active();
    // Writes the count left out, if any, and starts Counts anew.
    static void Tell(TItemLineCounts& counts);

private:
    friend void AddItemLogLine(const char* kind, const std::string& text);
    TItemLinesOfCall* FOuter;
    TItemLineCounts FOwn;
    TItemLineCounts& FCounts;
    const bool FTells;
};

// A line about one item, of a kind (the line's fixed text): counted
// against the call under way on this thread, written as it is outside one.
void AddItemLogLine(const char* kind, const std::string& text);

// Lines of one kind from one client: the first Few of a run go to the
// log, the rest are counted; a run ends after QuietMs without a line (or
// after a minute of lines), and the first line of the next run is
// preceded by the count left out.
class TBurstLog {
public:
    static constexpr uint64_t kLongestRunMs = 60'000;

    explicit TBurstLog(size_t few, uint64_t quietMs = 10'000) : FFew(few), FQuietMs(quietMs) {}
    // The count left out is told at the end too.
    ~TBurstLog() { Flush(); }
    TBurstLog(const TBurstLog&) = delete;
    TBurstLog& operator=(const TBurstLog&) = delete;

    void Add(const std::string& text);
    // Tells the count left out so far, if any (the client ends).
    void Flush();

private:
    std::mutex FLock;
    const size_t FFew;
    const uint64_t FQuietMs;
    uint64_t FLastMs = 0;
    uint64_t FRunStartMs = 0;
    size_t FWritten = 0;
    size_t FLeftOut = 0;
};

} // namespace quarn
