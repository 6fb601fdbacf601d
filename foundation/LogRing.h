#pragma once
// The last records of one log source, packed one after another in a byte
// ring: a record costs its text and a 12-byte header instead of a node and a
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
            TDateTime time;
            uint32_t sourceCode;
            offset = ReadRecord(offset, time, sourceCode, text);
            if (!visit(TRecord{time, sourceCode, text}))
                return;
        }
    }

private:
    // A record is its time (8 bytes), a word of flags and length (4), the
    // source code (4) only when it differs from the ring's own, and its
    // bytes. The records of one source nearly always share the code, and a
    // channel's traffic records its address: the ring keeps each once and a
    // record carries its own only when it differs while older records still
    // lean on the ring's one.
    static constexpr uint32_t kTrafficFlag = 0x80000000u; // the bytes are traffic parts, not text
    static constexpr uint32_t kOwnCodeFlag = 0x40000000u;
    static constexpr uint32_t kLengthMask = kOwnCodeFlag - 1;
    static constexpr size_t kMaxLength = kLengthMask;
    static constexpr size_t kHeaderSize = sizeof(TDateTime) + sizeof(uint32_t);
    // The first byte of traffic parts: the direction, and whether an address follows.
    static constexpr uint8_t kSentFlag = 1;
    static constexpr uint8_t kOwnAddressFlag = 2;

    struct THeader {
        TDateTime Time;
        uint32_t Word; // flags and length
        uint32_t SourceCode;
        size_t Size; // of the header as stored
        size_t Length() const { return Word & kLengthMask; }
    };

    size_t Wrap(size_t offset) const { return offset >= FBytes.size() ? offset - FBytes.size() : offset; }
    THeader HeaderAt(size_t offset) const;
    // The record at Offset as Time, SourceCode and Text; gives the next offset.
    size_t ReadRecord(size_t offset, TDateTime& time, uint32_t& sourceCode, std::string& text) const;
    // Copies across the end of the ring where needed.
    void Read(size_t offset, void* to, size_t size) const;
    void Write(size_t offset, const void* from, size_t size);
    // Writes the header of a new record at the tail; gives where its bytes go.
    size_t WriteHeader(TDateTime time, uint32_t sourceCode, uint32_t word, bool ownCode);
    // The source code a new record with Code leans on the ring for (false: it carries its own).
    bool SharesCode(uint32_t sourceCode);
    bool SharesAddress(std::string_view address);
    // The text of traffic parts as PushTraffic packed them.
    std::string TrafficText(std::string_view packed) const;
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
    uint32_t FSourceCode = 0;
    size_t FCodeUses = 0; // records that lean on FSourceCode
    std::string FAddress;
    size_t FAddressUses = 0; // traffic records that lean on FAddress
};

} // namespace quarn
