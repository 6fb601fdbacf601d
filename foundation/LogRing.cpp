#include "foundation/LogRing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quarn {

namespace {

constexpr size_t kMinCapacity = 256;

// Room for Used bytes and a quarter more, so that a few longer texts do not
// move the ring each time.
size_t RoomFor(size_t used) { return std::max(kMinCapacity, used + used / 4); }

} // namespace

TLogRing::THeader TLogRing::HeaderAt(size_t offset) const
{
    THeader header;
    Read(offset, &header, sizeof(header));
    return header;
}

void TLogRing::Read(size_t offset, void* to, size_t size) const
{
    const size_t first = std::min(size, FBytes.size() - offset);
    std::memcpy(to, FBytes.data() + offset, first);
    std::memcpy(static_cast<char*>(to) + first, FBytes.data(), size - first);
}

void TLogRing::Write(size_t offset, const void* from, size_t size)
{
    const size_t first = std::min(size, FBytes.size() - offset);
    std::memcpy(FBytes.data() + offset, from, first);
    std::memcpy(FBytes.data(), static_cast<const char*>(from) + first, size - first);
}

void TLogRing::DropOldest()
{
    const size_t size = sizeof(THeader) + HeaderAt(FHead).Length;
    FHead = Wrap(FHead + size);
    FUsed -= size;
    --FCount;
}

void TLogRing::Resize(size_t capacity)
{
    std::vector<char> bytes(capacity);
    if (FUsed > 0)
        Read(FHead, bytes.data(), FUsed);
    FBytes.swap(bytes);
    FHead = 0;
}

void TLogRing::Push(TDateTime time, uint32_t sourceCode, std::string_view text)
{
    if (FDepth == 0)
        return;
    text = text.substr(0, UINT32_MAX); // what the header can tell
    if (FCount == FDepth)
        DropOldest();
    const size_t size = sizeof(THeader) + text.size();
    if (FUsed + size > FBytes.size())
        Resize(RoomFor(FUsed + size));
    else if (FBytes.size() > kMinCapacity && (FUsed + size) * 4 < FBytes.size())
        Resize(RoomFor(FUsed + size)); // the long texts have left
    const THeader header{time, sourceCode, static_cast<uint32_t>(text.size())};
    const size_t tail = Wrap(FHead + FUsed);
    Write(tail, &header, sizeof(header));
    Write(Wrap(tail + sizeof(header)), text.data(), text.size());
    FUsed += size;
    ++FCount;
}

} // namespace quarn
