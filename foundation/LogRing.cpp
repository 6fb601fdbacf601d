#include "foundation/LogRing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quarn {

namespace {

constexpr size_t kMinCapacity = 256;

// Room for Used bytes and an eighth more, so that a few longer texts do not
// move the ring each time.
size_t RoomFor(size_t used) { return std::max(kMinCapacity, used + used / 8); }

} // namespace

TLogRing::THeader TLogRing::HeaderAt(size_t offset) const
{
    THeader header{};
    Read(offset, &header.Time, sizeof(header.Time));
    Read(Wrap(offset + sizeof(header.Time)), &header.Word, sizeof(header.Word));
    header.Size = kHeaderSize;
    if (header.Word & kOwnCodeFlag) {
        Read(Wrap(offset + kHeaderSize), &header.SourceCode, sizeof(header.SourceCode));
        header.Size += sizeof(header.SourceCode);
    } else {
        header.SourceCode = FSourceCode;
    }
    return header;
}

size_t TLogRing::ReadRecord(size_t offset, TDateTime& time, uint32_t& sourceCode, std::string& text) const
{
    const THeader header = HeaderAt(offset);
    offset = Wrap(offset + header.Size);
    text.resize(header.Length());
    Read(offset, text.data(), text.size());
    if (header.Word & kTrafficFlag)
        text = TrafficText(text);
    time = header.Time;
    sourceCode = header.SourceCode;
    return Wrap(offset + header.Length());
}

void TLogRing::Read(size_t offset, void* to, size_t size) const
{
    if (size == 0)
        return;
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
    const THeader header = HeaderAt(FHead);
    if (!(header.Word & kOwnCodeFlag))
        --FCodeUses;
    if (header.Word & kTrafficFlag) {
        uint8_t flags = 0;
        Read(Wrap(FHead + header.Size), &flags, 1);
        if (!(flags & kOwnAddressFlag))
            --FAddressUses;
    }
    const size_t size = header.Size + header.Length();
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

bool TLogRing::SharesCode(uint32_t sourceCode)
{
    if (sourceCode != FSourceCode && FCodeUses == 0)
        FSourceCode = sourceCode; // no record leans on the old one
    return sourceCode == FSourceCode;
}

bool TLogRing::SharesAddress(std::string_view address)
{
    if (address != FAddress && FAddressUses == 0)
        FAddress = address;
    return address == FAddress;
}

size_t TLogRing::WriteHeader(TDateTime time, uint32_t sourceCode, uint32_t word, bool ownCode)
{
    size_t at = Wrap(FHead + FUsed);
    Write(at, &time, sizeof(time));
    at = Wrap(at + sizeof(time));
    Write(at, &word, sizeof(word));
    at = Wrap(at + sizeof(word));
    if (ownCode) {
        Write(at, &sourceCode, sizeof(sourceCode));
        at = Wrap(at + sizeof(sourceCode));
    } else {
        ++FCodeUses;
    }
    return at;
}

void TLogRing::Push(TDateTime time, uint32_t sourceCode, std::string_view text)
{
    if (FDepth == 0)
        return;
    text = text.substr(0, kMaxLength); // what the header can tell
    const bool ownCode = !SharesCode(sourceCode);
    const size_t size = kHeaderSize + (ownCode ? sizeof(sourceCode) : 0) + text.size();
    MakeRoom(size);
    const uint32_t word = static_cast<uint32_t>(text.size()) | (ownCode ? kOwnCodeFlag : 0);
    Write(WriteHeader(time, sourceCode, word, ownCode), text.data(), text.size());
    FUsed += size;
    ++FCount;
}

// Packed as: flags (1 byte: direction, own address), and with an own
// address its length (2 bytes) and the address; then the bytes.
void TLogRing::PushTraffic(TDateTime time, uint32_t sourceCode, const TTrafficParts& parts)
{
    if (FDepth == 0)
        return;
    const std::string_view address = parts.Address.substr(0, UINT16_MAX);
    const bool ownCode = !SharesCode(sourceCode);
    const bool ownAddress = !SharesAddress(address);
    const size_t fixed = ownAddress ? 3 + address.size() : 1;
    const std::span<const uint8_t> shown = parts.Shown.first(std::min(parts.Shown.size(), kMaxLength - fixed));
    const size_t length = fixed + shown.size();
    const size_t size = kHeaderSize + (ownCode ? sizeof(sourceCode) : 0) + length;
    MakeRoom(size);
    const uint32_t word = static_cast<uint32_t>(length) | kTrafficFlag | (ownCode ? kOwnCodeFlag : 0);
    size_t at = WriteHeader(time, sourceCode, word, ownCode);
    const uint8_t flags = static_cast<uint8_t>((parts.Sent ? kSentFlag : 0) | (ownAddress ? kOwnAddressFlag : 0));
    Write(at, &flags, 1);
    at = Wrap(at + 1);
    if (ownAddress) {
        const uint8_t addressSize[2] = {static_cast<uint8_t>(address.size() >> 8),
                                        static_cast<uint8_t>(address.size())};
        Write(at, addressSize, sizeof(addressSize));
        at = Wrap(at + sizeof(addressSize));
        Write(at, address.data(), address.size());
        at = Wrap(at + address.size());
    } else {
        ++FAddressUses;
    }
    Write(at, shown.data(), shown.size());
    FUsed += size;
    ++FCount;
}

std::string TLogRing::TrafficText(std::string_view packed) const
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(packed.data());
    const bool sent = (bytes[0] & kSentFlag) != 0;
    if (!(bytes[0] & kOwnAddressFlag))
        return TrafficLogText({FAddress, sent, std::span<const uint8_t>(bytes + 1, packed.size() - 1)});
    const size_t addressSize = size_t{bytes[1]} << 8 | bytes[2];
    return TrafficLogText({packed.substr(3, addressSize), sent,
                           std::span<const uint8_t>(bytes + 3 + addressSize, packed.size() - 3 - addressSize)});
}

} // namespace quarn
