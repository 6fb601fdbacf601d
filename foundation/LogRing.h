#pragma once
// The last records of one log source, packed one after another in a byte
// ring. At most Depth records are kept; a new one pushes out the oldest.
//
// A plant with thousands of channels keeps a hundred traffic records of each
// for viewers that may never come, so a record is kept small: its time as
// its change from the record before it, a channel's traffic as the
// bytes that differ from the frame before it in the same direction (a line
// polled over and over repeats itself), its address and source code once
// for the records that share them. The ring holds what the records left
// behind (the time and the frames of the last records gone), and a reader
// rebuilds each record from there; its text is made only then.
#include "foundation/LogRecord.h"
#include "platform/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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
    // Bytes held for the records, for the tests and the benchmarks.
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
        TReader reader(*this);
        for (size_t i = 0; i < FCount; ++i)
            if (!visit(reader.Next()))
                return;
    }

private:
    // A record: a flags byte (below, and in its high half how its time
    // follows), the body's length (for traffic, three times it plus the
    // frame's form, TFrameForm), the time, the source code (4 bytes) only
    // when it differs from the ring's own, and the body: a text, or traffic
    // (its own address, as a length and the characters, when it differs
    // from the ring's; then the frame's delta). The time: 0-8 low bytes of
    // its bits XOR the record before, or (kTimeInMs) the milliseconds since
    // the record before, zigzag LEB128, for a time of whole milliseconds as
    // Now() makes it after a time such as it; whichever is shorter.
    static constexpr uint8_t kTrafficFlag = 0x01;
    static constexpr uint8_t kOwnCodeFlag = 0x02;
    static constexpr uint8_t kSentFlag = 0x04;
    static constexpr uint8_t kOwnAddressFlag = 0x08;
    static constexpr unsigned kTimeBytesShift = 4;
    static constexpr unsigned kTimeInMs = 9;
    static constexpr size_t kMaxLength = (size_t{1} << 30) - 1; // the most bytes of one text or frame kept
    static constexpr size_t kMaxHeaderSize = 1 + 10 + 10 + 4; // flags, length, time, code

    // How a traffic record gives its frame: see ByteDelta.h and WordSteps.h.
    enum TFrameForm : uint8_t { kDeltaForm, kStepsForm, kWordStepsForm, kFrameForms };

    struct THeader {
        uint8_t Flags = 0;
        uint64_t TimeBits = 0; // XOR the record before
        int64_t TimeStepMs = 0; // or, with kTimeInMs, the milliseconds since it
        uint32_t SourceCode = 0;
        size_t Size = 0;       // of the header as stored
        size_t BodySize = 0;
        uint8_t Form = kDeltaForm; // of a traffic frame
    };

    // Walks the records oldest first, rebuilding times and frames.
    class TReader {
    public:
        explicit TReader(const TLogRing& ring);
        TRecord Next();

    private:
        const TLogRing& FRing;
        size_t FOffset;
        uint64_t FTimeBits;
        std::array<std::vector<uint8_t>, 2> FFrames; // by direction: received, sent
        std::vector<uint8_t> FBody;
        std::string FText;
    };

    size_t Wrap(size_t offset) const { return offset >= FBytes.size() ? offset - FBytes.size() : offset; }
    THeader HeaderAt(size_t offset) const;
    // The bits of the time of the record after one of time Before.
    static uint64_t NextTime(uint64_t before, const THeader& header);
    // Copies across the end of the ring where needed.
    void Read(size_t offset, void* to, size_t size) const;
    void Write(size_t offset, const void* from, size_t size);
    // Writes a new record at the tail.
    void Append(uint8_t flags, TDateTime time, uint32_t sourceCode, std::span<const uint8_t> body,
                uint8_t form = kDeltaForm);
    // Appends to Out the smallest change from Base, the last frame of its
    // direction, to Frame; its form.
    uint8_t AppendFrameChange(size_t direction, std::span<const uint8_t> base, std::span<const uint8_t> frame,
                              std::vector<uint8_t>& out);
    // Turns Frame into the one the header's change describes.
    static void ApplyFrameChange(std::vector<uint8_t>& frame, const THeader& header, std::span<const uint8_t> change);
    // The source code a new record with Code leans on the ring for (false: it carries its own).
    bool SharesCode(uint32_t sourceCode);
    bool SharesAddress(std::string_view address);
    // Splits a traffic body into the record's address and its frame's delta.
    std::span<const uint8_t> TrafficDelta(uint8_t flags, std::span<const uint8_t> body, std::string_view& address) const;
    // Makes room for a record of Size bytes (header included).
    void MakeRoom(size_t size);
    // The room to grow to while the ring fills, for Needed bytes.
    size_t FillingRoom(size_t needed) const;
    void DropOldest();
    // Moves the records to the front of a new buffer of Capacity bytes.
    void Resize(size_t capacity);

    size_t FDepth;
    std::vector<uint8_t> FBytes;
    size_t FHead = 0; // the oldest record
    size_t FUsed = 0;
    size_t FCount = 0;
    bool FFilled = false; // has held Depth records once
    // By direction: the pushes before word steps are tried again, and the
    // tries in a row they lost (at most 15).
    struct TWordStepsTries {
        uint8_t Wait : 4 = 0;
        uint8_t Lost : 4 = 0;
    };
    std::array<TWordStepsTries, 2> FWordStepsTries{};
    uint32_t FSourceCode = 0;
    size_t FCodeUses = 0; // records that lean on FSourceCode
    std::string FAddress;
    size_t FAddressUses = 0; // traffic records that lean on FAddress
    // The bits of the newest record's time and of the last one gone; the
    // frames of the newest traffic and of the last gone, by direction.
    uint64_t FLastTime = 0;
    uint64_t FGoneTime = 0;
    std::array<std::vector<uint8_t>, 2> FLastFrames;
    std::array<std::vector<uint8_t>, 2> FGoneFrames;
};

} // namespace quarn
