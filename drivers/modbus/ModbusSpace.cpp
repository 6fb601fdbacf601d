#include "drivers/modbus/ModbusSpace.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace quarn {

namespace {

constexpr uint16_t kQualityConfigError = 0x04;
constexpr uint16_t kQualityUncertain = 0x40;
constexpr uint16_t kQualityGood = 0xC0;
constexpr uint16_t kQualityStatusMask = 0xC0;

constexpr size_t kBitBytes = TModbusSpace::kAddressCount / 8;
constexpr size_t kRegisterBytes = TModbusSpace::kAddressCount * 2;

// How many of Count addresses from Addr lie inside the image.
size_t AddressesInside(uint16_t addr, size_t count)
{
    return std::min<size_t>(count, TModbusSpace::kAddressCount - addr);
}

bool RunsPastImage(uint16_t addr, size_t count)
{
    return size_t{addr} + count > TModbusSpace::kAddressCount;
}

void SwapRegisterBytes(std::span<uint8_t> bytes)
{
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

} // namespace

TBitClass::TBitClass() : FBytes(kBitBytes, 0) {}

bool TBitClass::GetBit(uint32_t index) const
{
    if (index >= TModbusSpace::kAddressCount)
        return false;
    return (FBytes[index / 8] >> (index % 8)) & 1;
}

void TBitClass::SetBit(uint32_t index, bool value)
{
    if (index >= TModbusSpace::kAddressCount)
        return;
    const auto mask = static_cast<uint8_t>(1u << (index % 8));
    if (value)
        FBytes[index / 8] |= mask;
    else
        FBytes[index / 8] &= static_cast<uint8_t>(~mask);
}

void TBitClass::Clear()
{
    std::fill(FBytes.begin(), FBytes.end(), 0);
}

TModbusSpace::TModbusSpace()
    : FHoldingSpace(kRegisterBytes), FInputSpace(kRegisterBytes), FCoilSpaceQuality(kAddressCount),
      FDiscreteSpaceQuality(kAddressCount), FHoldingSpaceQuality(kAddressCount), FInputSpaceQuality(kAddressCount)
{
    Clear();
}

void TModbusSpace::Clear()
{
    std::fill(FHoldingSpace.begin(), FHoldingSpace.end(), 0);
    std::fill(FInputSpace.begin(), FInputSpace.end(), 0);
    FCoilsSpace.Clear();
    FDiscreteSpace.Clear();
    SetQualityForAll(kQualityUncertain);
}

const TBitClass* TModbusSpace::Bits(TModbusSpaceType space) const
{
    switch (space) {
    case msRC: return &FCoilsSpace;
    case msRDI: return &FDiscreteSpace;
    default: return nullptr;
    }
}

TBitClass* TModbusSpace::Bits(TModbusSpaceType space)
{
    return const_cast<TBitClass*>(std::as_const(*this).Bits(space));
}

std::span<const uint8_t> TModbusSpace::Registers(uint16_t addr, size_t count, TModbusSpaceType space) const
{
    const std::vector<uint8_t>* image = nullptr;
    if (space == msRHR)
        image = &FHoldingSpace;
    else if (space == msRIR)
        image = &FInputSpace;
    if (!image || RunsPastImage(addr, count))
        return {};
    return std::span(*image).subspan(size_t{addr} * 2, count * 2);
}

std::span<uint8_t> TModbusSpace::Registers(uint16_t addr, size_t count, TModbusSpaceType space)
{
    const auto bytes = std::as_const(*this).Registers(addr, count, space);
    return {const_cast<uint8_t*>(bytes.data()), bytes.size()};
}

const std::vector<uint16_t>* TModbusSpace::Qualities(TModbusSpaceType space) const
{
    switch (space) {
    case msRC: return &FCoilSpaceQuality;
    case msRDI: return &FDiscreteSpaceQuality;
    case msRHR: return &FHoldingSpaceQuality;
    case msRIR: return &FInputSpaceQuality;
    }
    return nullptr;
}

std::vector<uint16_t>* TModbusSpace::Qualities(TModbusSpaceType space)
{
    return const_cast<std::vector<uint16_t>*>(std::as_const(*this).Qualities(space));
}

void TModbusSpace::SetQualityForAll(uint16_t quality)
{
    for (auto* qualities : {&FCoilSpaceQuality, &FDiscreteSpaceQuality, &FHoldingSpaceQuality, &FInputSpaceQuality})
        std::fill(qualities->begin(), qualities->end(), quality);
}

void TModbusSpace::QualityToSpace(uint16_t addr, uint16_t count, TModbusSpaceType space, uint16_t quality)
{
    auto* qualities = Qualities(space);
    if (!qualities || RunsPastImage(addr, count))
        return;
    std::fill_n(qualities->begin() + addr, count, quality);
}

uint16_t TModbusSpace::QualityFromSpace(uint16_t addr, uint16_t count, TModbusSpaceType space) const
{
    const auto* qualities = Qualities(space);
    if (!qualities)
        return kQualityUncertain;
    if (RunsPastImage(addr, count))
        return kQualityConfigError;
    for (size_t i = addr; i < size_t{addr} + count; ++i) {
        const uint16_t status = (*qualities)[i] & kQualityStatusMask;
        if (status == 0 || status == kQualityUncertain)
            return (*qualities)[i];
    }
    return kQualityGood;
}

void TModbusSpace::BuffToSpace(uint16_t addr, uint16_t count, TModbusSpaceType space, std::span<const uint8_t> data)
{
    if (TBitClass* bits = Bits(space)) {
        const size_t n = std::min(AddressesInside(addr, count), data.size() * 8);
        for (size_t k = 0; k < n; ++k)
            bits->SetBit(static_cast<uint32_t>(addr + k), (data[k / 8] >> (k % 8)) & 1);
        return;
    }
    const auto registers = Registers(addr, std::min(AddressesInside(addr, count), data.size() / 2), space);
    std::copy_n(data.begin(), registers.size(), registers.begin());
}

void TModbusSpace::SpaceToBuff(uint16_t addr, uint16_t count, TModbusSpaceType space, std::span<uint8_t> data) const
{
    if (const TBitClass* bits = Bits(space)) {
        const size_t n = std::min(AddressesInside(addr, count), data.size() * 8);
        for (size_t k = 0; k < n; ++k) {
            const auto mask = static_cast<uint8_t>(1u << (k % 8));
            if (bits->GetBit(static_cast<uint32_t>(addr + k)))
                data[k / 8] |= mask;
            else
                data[k / 8] &= static_cast<uint8_t>(~mask);
        }
        return;
    }
    const auto registers = Registers(addr, std::min(AddressesInside(addr, count), data.size() / 2), space);
    std::copy(registers.begin(), registers.end(), data.begin());
}

uint64_t TModbusSpace::ValueFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format,
                                      int registers) const
{
    const auto bytes = Registers(addr, static_cast<size_t>(registers), space);
    if (bytes.empty())
        return 0;
    const std::string_view order = ModbusByteOrder(format, registers);
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        value |= uint64_t{bytes[i]} << (8 * (order[i] - '0'));
    return value;
}

void TModbusSpace::ValueToSpace(uint64_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space,
                                int registers)
{
    const auto bytes = Registers(addr, static_cast<size_t>(registers), space);
    const std::string_view order = ModbusByteOrder(format, registers);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * (order[i] - '0')));
}

uint16_t TModbusSpace::WordFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<uint16_t>(ValueFromSpace(addr, space, format, 1));
}

void TModbusSpace::WordToSpace(uint16_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(value, addr, format, space, 1);
}

int16_t TModbusSpace::ShortFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<int16_t>(WordFromSpace(addr, space, format));
}

void TModbusSpace::ShortToSpace(int16_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    WordToSpace(static_cast<uint16_t>(value), addr, format, space);
}

uint32_t TModbusSpace::DWordFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<uint32_t>(ValueFromSpace(addr, space, format, 2));
}

void TModbusSpace::DWordToSpace(uint32_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(value, addr, format, space, 2);
}

int32_t TModbusSpace::IntFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<int32_t>(DWordFromSpace(addr, space, format));
}

void TModbusSpace::IntToSpace(int32_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    DWordToSpace(static_cast<uint32_t>(value), addr, format, space);
}

float TModbusSpace::FloatFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return std::bit_cast<float>(DWordFromSpace(addr, space, format));
}

void TModbusSpace::FloatToSpace(float value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    DWordToSpace(std::bit_cast<uint32_t>(value), addr, format, space);
}

int64_t TModbusSpace::Int64FromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return static_cast<int64_t>(ValueFromSpace(addr, space, format, 4));
}

void TModbusSpace::Int64ToSpace(int64_t value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(static_cast<uint64_t>(value), addr, format, space, 4);
}

double TModbusSpace::DoubleFromSpace(uint16_t addr, TModbusSpaceType space, TModbusFormat format) const
{
    return std::bit_cast<double>(ValueFromSpace(addr, space, format, 4));
}

void TModbusSpace::DoubleToSpace(double value, uint16_t addr, TModbusFormat format, TModbusSpaceType space)
{
    ValueToSpace(std::bit_cast<uint64_t>(value), addr, format, space, 4);
}

std::string TModbusSpace::StringFromSpace(uint16_t addr, uint16_t count, TModbusStringType stringType,
                                          TModbusFormat format, TModbusSpaceType space) const
{
    const auto source = Registers(addr, AddressesInside(addr, count), space == msRHR ? msRHR : msRIR);
    std::vector<uint8_t> bytes(source.begin(), source.end());
    if (format == mf_10)
        SwapRegisterBytes(bytes);

    if (stringType == mstUnicode) {
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
            if (unit == 0)
                break;
            text.push_back(unit);
        }
        return Utf16ToUtf8(text);
    }
    const auto end = std::find(bytes.begin(), bytes.end(), 0);
    return AnsiToUtf8(std::string(bytes.begin(), end));
}

void TModbusSpace::StringToSpace(const std::string& text, uint16_t addr, TModbusStringType stringType,
                                 TModbusFormat format, TModbusSpaceType space, uint16_t count)
{
    const auto target = Registers(addr, AddressesInside(addr, count), space);
    std::fill(target.begin(), target.end(), 0);

    std::vector<uint8_t> bytes;
    if (stringType == mstUnicode) {
        for (char16_t unit : Utf8ToUtf16(text)) {
            bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
    } else {
        const std::string ansi = Utf8ToAnsi(text);
        bytes.assign(ansi.begin(), ansi.end());
    }
    std::copy_n(bytes.begin(), std::min(bytes.size(), target.size()), target.begin());
    if (format == mf_10)
        SwapRegisterBytes(target);
}

bool TModbusSpace::BitFromSpace(uint16_t addr, uint8_t offset, TModbusFormat format, TModbusSpaceType space) const
{
    if (const TBitClass* bits = Bits(space))
        return bits->GetBit(addr);
    if (offset > 15)
        return false;
    const uint16_t word = static_cast<uint16_t>(ValueFromSpace(addr, space, format == mf_10 ? mf_10 : mf_01, 1));
    return (word >> offset) & 1;
}

void TModbusSpace::BitToSpace(bool bit, uint16_t addr, TModbusFormat format, TModbusSpaceType space, uint8_t offset)
{
    if (TBitClass* bits = Bits(space)) {
        bits->SetBit(addr, bit);
        return;
    }
    if (offset > 15)
        return;
    const TModbusFormat order = format == mf_10 ? mf_10 : mf_01;
    uint16_t word = static_cast<uint16_t>(ValueFromSpace(addr, space, order, 1));
    const auto mask = static_cast<uint16_t>(1u << offset);
    word = bit ? word | mask : word & static_cast<uint16_t>(~mask);
    ValueToSpace(word, addr, order, space, 1);
}

} // namespace quarn
