#pragma once
// The last records of one log source, packed one after another in a byte
// ring: a record costs its text and a 16-byte header instead of a node and a
// string of its own, and storage follows what the records need (it grows
// with longer texts and shrinks again when they get short). At most Depth
// records are kept; a new one pushes out the oldest. A channel's traffic
// record is kept as its parts (address, direction, bytes), a third of its
// text, and its text is made again only when the ring is read.
#include "foundation/LogRecord.h"
#include "platform/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

class TLogRing {
public:
    explicit TLogRing(size_t depth) : FDepth(depth) {}

    void Push(TDateTime time, uint32_t sourceCode, std::string_view text);
    void PushTraffic(TDateTime time, uint32_t sourceCode, const TTrafficParts& parts);
    size_t Count() const { return FCount; }
    // Bytes held, for the tests and the benchmarks.
    size_t Capacity() const { return FBytes.size(); }

    struct TRecord {
        TDateTime Time;
        uint32_t SourceCode;
        const std::string& Text; // valid during the call
    };
    // Oldest first, until Visit returns false.
    template <class TVisit>
    void ForEach(TVisit&& visit) const
    {
        std::string text;
        size_t offset = FHead;
        for (size_t i = 0; i < FCount; ++i) {
            const THeader header = HeaderAt(offset);
            offset = Wrap(offset + sizeof(THeader));
            const uint32_t length = header.Length & ~kTrafficFlag;
            text.resize(length);
            Read(offset, text.data(), length);
            offset = Wrap(offset + length);
            if (header.Length & kTrafficFlag)
                text = TrafficText(text);
            if (!visit(TRecord{header.Time, header.SourceCode, text}))
                return;
        }
    }

private:
    // In a header's Length: the bytes are traffic parts, not text.
    static constexpr uint32_t kTrafficFlag = 0x80000000u;
    static constexpr size_t kMaxLength = kTrafficFlag - 1;

    struct THeader {
        TDateTime Time;
        uint32_t SourceCode;
        uint32_t Length;
    };
    static_assert(sizeof(THeader) == 16);

    size_t Wrap(size_t offset) const { return offset >= FBytes.size() ? offset - FBytes.size() : offset; }
    THeader HeaderAt(size_t offset) const;
    // Copies across the end of the ring where needed.
    void Read(size_t offset, void* to, size_t size) const;
    void Write(size_t offset, const void* from, size_t size);
    // The text of traffic parts as PushTraffic packed them.
    static std::string TrafficText(std::string_view packed);
    // Makes room for a record of Size bytes (header included).
    void MakeRoom(size_t size);
    void DropOldest();
    // Moves the records to the front of a new buffer of Capacity bytes.
    void Resize(size_t capacity);

    size_t FDepth;
    std::vector<char> FBytes;
    size_t FHead = 0; // the oldest record
    size_t FUsed = 0;
    size_t FCount = 0;
};

} // namespace quarn
