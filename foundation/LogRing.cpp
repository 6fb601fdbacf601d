#include "foundation/LogRing.h"

#include "foundation/ByteDelta.h"
#include "foundation/WordSteps.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace quarn {

namespace {

constexpr size_t kMinCapacity = 256;
constexpr size_t kMaxAddress = UINT16_MAX;

// Room for Used bytes and an eighth more, so that a few longer texts do not
// move the ring each time.
size_t RoomFor(size_t used) { return std::max(kMinCapacity, used + used / 8); }
// The room a full ring keeps: its records come and go at about the same
// lengths, and a record a few bytes longer than the one it pushes out
// still fits.
size_t FullRoomFor(size_t used) { return std::max(kMinCapacity, used + used / 32); }

// Scratch of the thread that pushes: the body being made and the body of
// the record going out. Their room is kept, so a push allocates nothing.
thread_local std::vector<uint8_t> tNewBody;
thread_local std::vector<uint8_t> tGoneBody;

uint64_t TimeBits(TDateTime time)
{
    uint64_t bits;
    std::memcpy(&bits, &time, sizeof(bits));
    return bits;
}

constexpr int64_t kMsPerDayInt = 86'400'000;
constexpr double kMaxDays = 3'000'000; // about the year 10,000

// A time as Now() composes it from a day and a millisecond of that day.
TDateTime FromMs(int64_t ms)
{
    return static_cast<double>(ms / kMsPerDayInt) + static_cast<double>(ms % kMsPerDayInt) / kMsPerDay;
}

// The milliseconds since 1899-12-30 of a time that FromMs gives back bit
// for bit; false for any other.
bool WholeMs(uint64_t bits, int64_t& ms)
{
    TDateTime time;
    std::memcpy(&time, &bits, sizeof(time));
    if (!(time >= 0 && time < kMaxDays))
        return false;
    const auto days = static_cast<int64_t>(time);
    // Rounded the cheap way: a millisecond that does not give the time back is refused below.
    ms = days * kMsPerDayInt + static_cast<int64_t>((time - static_cast<double>(days)) * kMsPerDay + 0.5);
    return TimeBits(FromMs(ms)) == bits;
}

uint64_t ZigZag(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }
int64_t UnZigZag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

} // namespace

TLogRing::THeader TLogRing::HeaderAt(size_t offset) const
{
    // Parsed from one run of bytes: the ring's own where the longest header
    // fits before its end (nearly always), else a copy across the end.
    std::array<uint8_t, kMaxHeaderSize> copy;
    const uint8_t* bytes = FBytes.data() + offset;
    if (offset + kMaxHeaderSize > FBytes.size()) {
        Read(offset, copy.data(), std::min(kMaxHeaderSize, FBytes.size()));
        bytes = copy.data();
    }
    THeader header;
    size_t at = 0;
    header.Flags = bytes[at++];
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t byte = bytes[at++];
        header.BodySize |= size_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80))
            break;
    }
    if (header.Flags & kTrafficFlag) {
        header.Form = static_cast<uint8_t>(header.BodySize % kFrameForms);
        header.BodySize /= kFrameForms;
    }
    const unsigned timeBytes = header.Flags >> kTimeBytesShift;
    if (timeBytes == kTimeInMs) {
        uint64_t step = 0;
        for (unsigned shift = 0;; shift += 7) {
            const uint8_t byte = bytes[at++];
            step |= uint64_t{byte & 0x7Fu} << shift;
            if (!(byte & 0x80))
                break;
        }
        header.TimeStepMs = UnZigZag(step);
    } else {
        for (unsigned i = 0; i < timeBytes; ++i)
            header.TimeBits |= uint64_t{bytes[at++]} << (8 * i);
    }
    if (header.Flags & kOwnCodeFlag) {
        for (unsigned i = 0; i < sizeof(header.SourceCode); ++i)
            header.SourceCode |= uint32_t{bytes[at++]} << (8 * i);
    } else {
        header.SourceCode = FSourceCode;
    }
    header.Size = at;
    return header;
}

uint64_t TLogRing::NextTime(uint64_t before, const THeader& header)
{
    if ((header.Flags >> kTimeBytesShift) != kTimeInMs)
        return before ^ header.TimeBits;
    int64_t ms = 0;
    WholeMs(before, ms); // the writer saw it whole
    return TimeBits(FromMs(ms + header.TimeStepMs));
}

void TLogRing::Read(size_t offset, void* to, size_t size) const
{
    if (size == 0)
        return;
    const size_t first = std::min(size, FBytes.size() - offset);
    std::memcpy(to, FBytes.data() + offset, first);
    if (first < size)
        std::memcpy(static_cast<char*>(to) + first, FBytes.data(), size - first);
}

void TLogRing::Write(size_t offset, const void* from, size_t size)
{
    if (size == 0)
        return;
    const size_t first = std::min(size, FBytes.size() - offset);
    std::memcpy(FBytes.data() + offset, from, first);
    if (first < size)
        std::memcpy(FBytes.data(), static_cast<const char*>(from) + first, size - first);
}

std::span<const uint8_t> TLogRing::TrafficDelta(uint8_t flags, std::span<const uint8_t> body,
                                                std::string_view& address) const
{
    if (!(flags & kOwnAddressFlag)) {
        address = FAddress;
        return body;
    }
    size_t pos = 0;
    uint64_t length = 0;
    ReadVarint(body, pos, length);
    length = std::min<uint64_t>(length, body.size() - pos);
    address = std::string_view(reinterpret_cast<const char*>(body.data() + pos), static_cast<size_t>(length));
    return body.subspan(pos + static_cast<size_t>(length));
}

void TLogRing::DropOldest()
{
    const THeader header = HeaderAt(FHead);
    FGoneTime = NextTime(FGoneTime, header);
    if (!(header.Flags & kOwnCodeFlag))
        --FCodeUses;
    if (header.Flags & kTrafficFlag) {
        // The frame after it in its direction is kept as a change of it.
        // The body is read in place unless it runs across the end.
        const size_t bodyAt = Wrap(FHead + header.Size);
        std::span<const uint8_t> body(FBytes.data() + bodyAt, header.BodySize);
        if (bodyAt + header.BodySize > FBytes.size()) {
            tGoneBody.resize(header.BodySize);
            Read(bodyAt, tGoneBody.data(), tGoneBody.size());
            body = tGoneBody;
        }
        std::string_view address;
        const std::span<const uint8_t> delta = TrafficDelta(header.Flags, body, address);
        if (!(header.Flags & kOwnAddressFlag))
            --FAddressUses;
        ApplyFrameChange(FGoneFrames[(header.Flags & kSentFlag) ? 1 : 0], header, delta);
    }
    const size_t size = header.Size + header.BodySize;
    FHead = Wrap(FHead + size);
    FUsed -= size;
    --FCount;
}

void TLogRing::Resize(size_t capacity)
{
    std::vector<uint8_t> bytes(capacity);
    if (FUsed > 0)
        Read(FHead, bytes.data(), FUsed);
    FBytes.swap(bytes);
    FHead = 0;
}

void TLogRing::MakeRoom(size_t size)
{
    if (FCount == FDepth)
        DropOldest();
    if (FUsed + size > FBytes.size()) {
        // While it fills, in large steps; once full, only by what it needs.
        Resize(FFilled ? RoomFor(FUsed + size) : FillingRoom(FUsed + size));
    } else if (FBytes.size() > kMinCapacity && (FUsed + size) * 4 < FBytes.size()) {
        Resize(RoomFor(FUsed + size)); // the long texts have left
    }
}

size_t TLogRing::FillingRoom(size_t needed) const
{
    // Records of one source are mostly alike: the step stops where Depth
    // records as long as the ones so far will end, not half past it.
    const size_t full = FullRoomFor(needed / (FCount + 1) * FDepth);
    return std::max(FullRoomFor(needed), std::min(FBytes.size() * 3 / 2, full));
}

bool TLogRing::SharesCode(uint32_t sourceCode)
{
    if (sourceCode != FSourceCode && FCodeUses == 0)
        FSourceCode = sourceCode; // no record leans on the old one
    return sourceCode == FSourceCode;
}

bool TLogRing::SharesAddress(std::string_view address)
{
    if (address == FAddress)
        return true;
    if (FAddressUses != 0)
        return false;
    FAddress = address; // no record leans on the old one
    return true;
}

void TLogRing::ApplyFrameChange(std::vector<uint8_t>& frame, const THeader& header, std::span<const uint8_t> change)
{
    switch (header.Form) {
    case kStepsForm:
        ApplySteps(frame, change);
        break;
    case kWordStepsForm:
        ApplyWordSteps(frame, change);
        break;
    default:
        ApplyDelta(frame, change);
    }
}

uint8_t TLogRing::AppendFrameChange(size_t direction, std::span<const uint8_t> base, std::span<const uint8_t> frame,
                                    std::vector<uint8_t>& out)
{
    // Word steps win on a line that answers with registers moving a little,
    // and seldom on others: tried on every push while they win; after N
    // lost tries in a row, on the (N+1)th push, at the most the 16th.
    TWordStepsTries& tries = FWordStepsTries[direction];
    if (tries.Wait > 0) {
        --tries.Wait;
        return AppendSmallest(base, frame, out) ? kStepsForm : kDeltaForm;
    }
    const auto lost = [&tries] {
        if (tries.Lost < 15)
            ++tries.Lost;
        tries.Wait = tries.Lost;
    };
    // Tried first, as far as the other forms could still be smaller: when
    // they win, the others are not written at all.
    const size_t start = out.size();
    const TSmallestBounds others = SmallestBounds(base, frame);
    if (!AppendWordStepsBelow(base, frame, others.Most, out)) {
        lost();
        return AppendSmallest(base, frame, out) ? kStepsForm : kDeltaForm;
    }
    const size_t words = out.size() - start;
    if (words <= others.Least) {
        tries.Lost = 0;
        return kWordStepsForm;
    }
    const bool steps = AppendSmallest(base, frame, out);
    const size_t smallest = out.size() - start - words;
    if (words + 1 >= smallest)
        lost(); // a byte saved is not worth trying them on every push
    else
        tries.Lost = 0;
    if (words < smallest) {
        out.resize(start + words);
        return kWordStepsForm;
    }
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(start),
              out.begin() + static_cast<std::ptrdiff_t>(start + words));
    return steps ? kStepsForm : kDeltaForm;
}

void TLogRing::Append(uint8_t flags, TDateTime time, uint32_t sourceCode, std::span<const uint8_t> body, uint8_t form)
{
    const uint64_t bits = TimeBits(time);
    const uint64_t changed = bits ^ FLastTime;
    unsigned timeBytes = (static_cast<unsigned>(std::bit_width(changed)) + 7) / 8;
    int64_t lastMs = 0, ms = 0;
    const bool inMs = timeBytes > 1 && WholeMs(FLastTime, lastMs) && WholeMs(bits, ms) &&
                      VarintSize(ZigZag(ms - lastMs)) < timeBytes;
    flags |= static_cast<uint8_t>((inMs ? kTimeInMs : timeBytes) << kTimeBytesShift);

    uint8_t header[kMaxHeaderSize];
    size_t headerSize = 0;
    header[headerSize++] = flags;
    const auto putVarint = [&](uint64_t value) {
        for (;; value >>= 7) {
            header[headerSize++] = static_cast<uint8_t>(value >= 0x80 ? (value & 0x7F) | 0x80 : value);
            if (value < 0x80)
                break;
        }
    };
    putVarint((flags & kTrafficFlag) ? body.size() * kFrameForms + form : body.size());
    if (inMs)
        putVarint(ZigZag(ms - lastMs));
    else
        for (unsigned i = 0; i < timeBytes; ++i)
            header[headerSize++] = static_cast<uint8_t>(changed >> (8 * i));
    if (flags & kOwnCodeFlag)
        for (unsigned i = 0; i < sizeof(sourceCode); ++i)
            header[headerSize++] = static_cast<uint8_t>(sourceCode >> (8 * i));
    else
        ++FCodeUses;

    const size_t size = headerSize + body.size();
    MakeRoom(size);
    const size_t at = Wrap(FHead + FUsed);
    Write(at, header, headerSize);
    Write(Wrap(at + headerSize), body.data(), body.size());
    FUsed += size;
    ++FCount;
    FLastTime = bits;
    if (!FFilled && FCount == FDepth) {
        // Full for the first time: give back what the large steps left over.
        FFilled = true;
        if (FBytes.size() > FullRoomFor(FUsed))
            Resize(FullRoomFor(FUsed));
    }
}

void TLogRing::Push(TDateTime time, uint32_t sourceCode, std::string_view text)
{
    if (FDepth == 0)
        return;
    text = text.substr(0, kMaxLength);
    const bool ownCode = !SharesCode(sourceCode);
    Append(ownCode ? kOwnCodeFlag : 0, time, sourceCode,
           std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void TLogRing::PushTraffic(TDateTime time, uint32_t sourceCode, const TTrafficParts& parts)
{
    if (FDepth == 0)
        return;
    // A full ring of a busy plant is cold: ask for what this push reads and
    // writes at once rather than wait for each in turn.
    const size_t direction = parts.Sent ? 1 : 0;
    if (!FBytes.empty()) {
        __builtin_prefetch(FBytes.data() + FHead);
        __builtin_prefetch(FBytes.data() + Wrap(FHead + FUsed), 1);
    }
    __builtin_prefetch(FLastFrames[direction].data(), 1);
    __builtin_prefetch(FGoneFrames[direction].data(), 1);
    const std::string_view address = parts.Address.substr(0, kMaxAddress);
    const std::span<const uint8_t> shown = parts.Shown.first(std::min(parts.Shown.size(), kMaxLength));
    const bool ownCode = !SharesCode(sourceCode);
    const bool ownAddress = !SharesAddress(address);
    tNewBody.clear();
    if (ownAddress) {
        AppendVarint(tNewBody, address.size());
        tNewBody.insert(tNewBody.end(), address.begin(), address.end());
    }
    std::vector<uint8_t>& last = FLastFrames[direction];
    const uint8_t form = AppendFrameChange(direction, last, shown, tNewBody);
    last.assign(shown.begin(), shown.end());
    const uint8_t flags = static_cast<uint8_t>(kTrafficFlag | (ownCode ? kOwnCodeFlag : 0) |
                                               (parts.Sent ? kSentFlag : 0) | (ownAddress ? kOwnAddressFlag : 0));
    Append(flags, time, sourceCode, tNewBody, form);
    if (!ownAddress)
        ++FAddressUses;
}

TLogRing::TReader::TReader(const TLogRing& ring)
    : FRing(ring), FOffset(ring.FHead), FTimeBits(ring.FGoneTime), FFrames(ring.FGoneFrames)
{
}

TLogRing::TRecord TLogRing::TReader::Next()
{
    const THeader header = FRing.HeaderAt(FOffset);
    FTimeBits = NextTime(FTimeBits, header);
    FBody.resize(header.BodySize);
    FRing.Read(FRing.Wrap(FOffset + header.Size), FBody.data(), FBody.size());
    FOffset = FRing.Wrap(FOffset + header.Size + header.BodySize);
    if (header.Flags & kTrafficFlag) {
        const bool sent = (header.Flags & kSentFlag) != 0;
        std::string_view address;
        const std::span<const uint8_t> delta = FRing.TrafficDelta(header.Flags, FBody, address);
        std::vector<uint8_t>& frame = FFrames[sent ? 1 : 0];
        ApplyFrameChange(frame, header, delta);
        FText = TrafficLogText({address, sent, frame});
    } else {
        FText.assign(reinterpret_cast<const char*>(FBody.data()), FBody.size());
    }
    TDateTime time;
    std::memcpy(&time, &FTimeBits, sizeof(time));
    return TRecord{time, header.SourceCode, FText};
}

} // namespace quarn
