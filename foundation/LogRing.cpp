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
    if (size == 0)
        return;
    const size_t first = std::min(size, FBytes.size() - offset);
    std::memcpy(FBytes.data() + offset, from, first);
    std::memcpy(FBytes.data(), static_cast<const char*>(from) + first, size - first);
}

void TLogRing::DropOldest()
{
    const size_t size = sizeof(THeader) + (HeaderAt(FHead).Length & ~kTrafficFlag);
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

void TLogRing::MakeRoom(size_t size)
{
    if (FCount == FDepth)
        DropOldest();
    if (FUsed + size > FBytes.size())
        Resize(RoomFor(FUsed + size));
    else if (FBytes.size() > kMinCapacity && (FUsed + size) * 4 < FBytes.size())
        Resize(RoomFor(FUsed + size)); // the long texts have left
}

void TLogRing::Push(TDateTime time, uint32_t sourceCode, std::string_view text)
{
    if (FDepth == 0)
        return;
    text = text.substr(0, kMaxLength); // what the header can tell
    const size_t size = sizeof(THeader) + text.size();
    MakeRoom(size);
    const THeader header{time, sourceCode, static_cast<uint32_t>(text.size())};
    const size_t tail = Wrap(FHead + FUsed);
    Write(tail, &header, sizeof(header));
    Write(Wrap(tail + sizeof(header)), text.data(), text.size());
    FUsed += size;
    ++FCount;
}

// Packed as: direction (1 byte), address length (2 bytes), address, bytes.
void TLogRing::PushTraffic(TDateTime time, uint32_t sourceCode, const TTrafficParts& parts)
{
    if (FDepth == 0)
        return;
    const std::string_view address = parts.Address.substr(0, UINT16_MAX);
    const size_t fixed = 3 + address.size();
    const std::span<const uint8_t> shown = parts.Shown.first(std::min(parts.Shown.size(), kMaxLength - fixed));
    const size_t length = fixed + shown.size();
    const size_t size = sizeof(THeader) + length;
    MakeRoom(size);
    const THeader header{time, sourceCode, static_cast<uint32_t>(length) | kTrafficFlag};
    const uint8_t head[3] = {static_cast<uint8_t>(parts.Sent ? 1 : 0), static_cast<uint8_t>(address.size() >> 8),
                             static_cast<uint8_t>(address.size())};
    size_t at = Wrap(FHead + FUsed);
    Write(at, &header, sizeof(header));
    at = Wrap(at + sizeof(header));
    Write(at, head, sizeof(head));
    at = Wrap(at + sizeof(head));
    Write(at, address.data(), address.size());
    at = Wrap(at + address.size());
    Write(at, shown.data(), shown.size());
    FUsed += size;
    ++FCount;
}

std::string TLogRing::TrafficText(std::string_view packed)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(packed.data());
    const size_t addressSize = size_t{bytes[1]} << 8 | bytes[2];
    return TrafficLogText({packed.substr(3, addressSize), bytes[0] != 0,
                           std::span<const uint8_t>(bytes + 3 + addressSize, packed.size() - 3 - addressSize)});
}

} // namespace quarn
