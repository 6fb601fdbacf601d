// TModbusDevice: client writes. The written tags are composed in a scratch
// image, runs of consecutive write addresses become temporary write blocks
// (functions 5, 6, 15, 16) sent one per pass before any read, and, when the
// device reads back after writes, temporary read blocks follow them.
#include "drivers/modbus/ModbusDevice.h"

#include "drivers/modbus/ModbusRequest.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "platform/Exception.h"
#include "platform/com/HResult.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace quarn {

namespace {

// Turns queued tag writes into Modbus requests and settles their results. TakeWriteTask hands the
// queue to BuildWriteBlocks, which sorts the tags by write address; MakeWriteBlocks composes their
// values in a scratch image and groups neighbours into blocks, and CloseWriteBlock copies each
// block's bytes out of that image. ProcessWrite then sends the enabled block at FWriteIndex, one
// per call. Each write block ends in TakeWriteAnswer or FailTemporaryBlock, which report the
// result to its tags and remove it. The values must be composed before a block is closed, since
// the block takes whatever the scratch image holds at that moment.
constexpr TDateTime kUnixEpoch = 25569.0;
constexpr double kSecondsPerDay = 86400.0;
constexpr uint32_t kLastAddress = 0xFFFF;

// Decides which of the two lists of BuildWriteBlocks a tag joins: holding and input registers go
// to one, every other space is handled as bits.
bool IsRegisterSpace(TModbusSpaceType space) { return space == msRHR || space == msRIR; }

uint16_t Address(const TModbusRegister& tag, bool write) { return write ? tag.WriteAddr() : tag.Addr(); }

// A register count of zero or less is taken as one, so a tag always occupies at least one address
// in a block.
uint32_t Registers(const TModbusRegister& tag) { return static_cast<uint32_t>(std::max(1, tag.RegsCount())); }

// Joins the tag's range to the block when the block stays within Limit and
// the tag starts at most one address past the block's end.
bool AppendTag(TModbusBlock& block, uint32_t address, uint32_t count, uint32_t limit)
{
    // Tags must come sorted by address, because only the block's end is checked. The limit is
    // tested against the sum of both counts, even when the ranges overlap. The 32-bit sum keeps a
    // block ending at 65535 from wrapping to address 0.
    if (block.Count() + count > limit || address > uint32_t{block.EndReg()} + 1)
        return false;
    // The larger end wins, so a tag lying inside the block does not shrink it. A block at 100..103
    // joined by four registers from 102 ends at 105 and gets a count of 6.
    const uint32_t end = std::max<uint32_t>(block.EndReg(), address + count - 1);
    block.SetRange(block.StartReg(), static_cast<uint16_t>(end - block.StartReg() + 1));
    return true;
}

void SortByAddress(std::vector<TModbusRegister*>& tags, bool write)
{
    // The sort is stable: tags with the same address keep their order in the queue, so the value
    // queued later is composed later.
    std::stable_sort(tags.begin(), tags.end(), [write](const TModbusRegister* a, const TModbusRegister* b) {
        return Address(*a, write) < Address(*b, write);
    });
}

void RefuseTag(std::vector<TModbusRegister*>& tags, TModbusRegister* tag)
{
    // Takes the tag out of the caller's own list, so BuildWriteBlocks makes no read-back for a
    // write that was refused.
    tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
}

} // namespace

// ---- taking the tags ----

void TModbusDevice::TakeWriteTask()
{
    // The base class runs first, because the test below looks at the tag list it leaves behind.
    TDevice::TakeWriteTask();
    if (WriteTags().Count() > 0)
        BuildWriteBlocks();
}

void TModbusDevice::AddWriteTag(TTag* tag)
{
    // A device with read blocks must be connected to accept a write; one without read blocks
    // accepts it unconnected. In both cases the channel must be usable. A tag that fails the test
    // is not handed to the base class.
    if (IsChannelUsable() && (Connected() || ReadBlocks().Count() == 0))
        TDevice::AddWriteTag(tag);
}

void TModbusDevice::BuildWriteBlocks()
{
    std::vector<TModbusRegister*> registers;
    std::vector<TModbusRegister*> bits;
    {
        // The lock covers the walk through the queue and its clearing, so both see the same list.
        // Sorting and composing work on the local vectors after the lock is released.
        TDeviceLockGuard lock;
        TTagsList& written = WriteTags();
        for (int i = 0; i < written.Count(); ++i) {
            TTag* tag = written.GetItem(i);
            auto* modbusTag = dynamic_cast<TModbusRegister*>(tag);
            if (!modbusTag) {
                // A tag of another class has no Modbus address, so its write fails here and it
                // gets into no block.
                SetWriteResult(tag, E_FAIL);
                continue;
            }
            if (!IsRegisterSpace(modbusTag->SpaceType())) {
                bits.push_back(modbusTag);
                continue;
            }
            // One function-16 request carries at most 123 registers.
            if (modbusTag->RegsCount() > std::min<int>(kMaxWriteRegisters, FMaxRegsCount)) {
                SetWriteResult(tag, E_FAIL);
                AddAppLog("Запись в тег \"" + std::string(tag->FullName()) +
                          "\" невозможна, размер данных тега больше чем максимально допустимый размер Modbus пакета");
                continue;
            }
            registers.push_back(modbusTag);
        }
        written.Clear();
    }
    SortByAddress(registers, true);
    SortByAddress(bits, true);
    // Both vectors are passed by reference and come back without the tags that could not be
    // composed.
    MakeWriteBlocks(registers, bits, true);
    if (!PollAfterWrite())
        return;
    const auto writeOnly = [](const TModbusRegister* tag) { return tag->OnlyForWrite(); };
    // Write-only tags get no read-back; TakeWriteAnswer puts their written bytes in the image
    // instead.
    registers.erase(std::remove_if(registers.begin(), registers.end(), writeOnly), registers.end());
    bits.erase(std::remove_if(bits.begin(), bits.end(), writeOnly), bits.end());
    // A tag may be read at another address than it is written to, so the order by write address is
    // of no use for the read blocks.
    SortByAddress(registers, false);
    SortByAddress(bits, false);
    MakeWriteBlocks(registers, bits, false);
}

// ---- composing the blocks ----

void TModbusDevice::ComposeWriteValue(TModbusSpace& scratch, TModbusRegister& tag, uint16_t addr, uint16_t imageAddr,
                                      bool& firstOfAddress)
{
    // Every exception thrown here is caught in MakeWriteBlocks, which fails this one tag and goes
    // on with the others.
    const Variant value = tag.WriteValue();
    if (value.IsNull() || value.IsEmpty())
        throw Exception("нет значения для записи");
    const TModbusFormat format = tag.DataFormat();
    switch (tag.vType()) {
    case VT_I2: scratch.ShortToSpace(static_cast<int16_t>(value.AsInteger()), addr, format, msRHR); break;
    case VT_I4: scratch.IntToSpace(value.AsInteger(), addr, format, msRHR); break;
    case VT_R4: scratch.FloatToSpace(static_cast<float>(value.AsDouble()), addr, format, msRHR); break;
    case VT_R8: scratch.DoubleToSpace(value.AsDouble(), addr, format, msRHR); break;
    case VT_DATE:
        if (tag.UnixTime()) {
            // Dates count days, with 25569 as 1 January 1970. For 25570.5 the result is 1.5 *
            // 86400 = 129600 seconds. Rounding is needed because most fractions of a day have no
            // exact double, and plain truncation could lose a second.
            const double seconds = std::round((value.AsDateTime() - kUnixEpoch) * kSecondsPerDay);
            scratch.DWordToSpace(static_cast<uint32_t>(static_cast<int64_t>(seconds)), addr, format, msRHR);
        } else {
            scratch.DoubleToSpace(value.AsDateTime(), addr, format, msRHR);
        }
        break;
    case VT_BSTR:
        scratch.StringToSpace(value.AsString(), addr, tag.StringType(), format, msRHR,
                              static_cast<uint16_t>(Registers(tag)));
        break;
    case VT_BOOL:
    case VT_UI2: {
        // Both types share this branch because a bit and a bit field each change a part of one
        // register. A VT_UI2 tag without EnableBits replaces the whole register and leaves the
        // branch early.
        const bool bit = tag.vType() == VT_BOOL;
        if (!bit && !tag.EnableBits()) {
            scratch.WordToSpace(static_cast<uint16_t>(value.AsInteger()), addr, format, msRHR);
            break;
        }
        // A part of a register: the rest keeps what the device last said.
        const bool flag = bit && value.AsBoolean();
        const uint16_t field = bit ? 0 : static_cast<uint16_t>(value.AsInteger());
        // The first tag at a write address copies the register from the device image, taken at the
        // tag's read address. Later tags at the same address must not repeat this, or they would
        // wipe the bits composed before them.
        if (firstOfAddress) {
            uint8_t current[2] = {0, 0};
            FModbusSpace->SpaceToBuff(imageAddr, 1, msRHR, current);
            scratch.BuffToSpace(addr, 1, msRHR, current);
        }
        if (bit) {
            scratch.BitToSpace(flag, addr, format, msRHR, tag.WriteBitAddr());
        } else {
            // Bits FirstBit to LastBit are set in the mask, cut off at bit 15. With bits 4 to 7
            // the mask is 0x00F0; writing 5 shifts it to 0x0050 and turns a register of 0x1234
            // into 0x1254.
            uint16_t mask = 0;
            for (int b = tag.FirstBit(); b <= tag.LastBit() && b < 16; ++b)
                mask = static_cast<uint16_t>(mask | 1u << b);
            // A field starting at bit 16 or higher gives an empty mask and a zero value, so the
            // register stays as it was.
            const uint16_t shifted = tag.FirstBit() < 16 ? static_cast<uint16_t>(field << tag.FirstBit()) : 0;
            // The word is read and written back with the same format, so the bit numbers mean the
            // same in both directions.
            const uint16_t word = scratch.WordFromSpace(addr, msRHR, format);
            scratch.WordToSpace(static_cast<uint16_t>((word & ~mask) | (shifted & mask)), addr, format, msRHR);
        }
        break;
    }
    case VT_UI4: scratch.DWordToSpace(static_cast<uint32_t>(value.AsUInt64()), addr, format, msRHR); break;
    case VT_I8: scratch.Int64ToSpace(value.AsInt64(), addr, format, msRHR); break;
    default: throw Exception("тип данных тега не поддерживается при записи");
    }
}

void TModbusDevice::MakeWriteBlocks(std::vector<TModbusRegister*>& registers, std::vector<TModbusRegister*>& bits,
                                    bool write)
{
    // One scratch image serves both passes: registers go to its msRHR space and coils to msRC, so
    // equal addresses do not collide.
    auto scratch = std::make_unique<TModbusSpace>();
    for (int pass = 0; pass < 2; ++pass) {
        const bool registerPass = pass == 0;
        std::vector<TModbusRegister*>& tags = registerPass ? registers : bits;
        // The protocol's limit for this kind of request and the device's own setting both apply;
        // the smaller one counts.
        const uint32_t limit =
            registerPass ? std::min<uint32_t>(write ? kMaxWriteRegisters : TModbusBlock::kMaxReadRegisters, FMaxRegsCount)
                         : std::min<uint32_t>(write ? kMaxWriteCoils : TModbusBlock::kMaxReadBits, FMaxCoilsCount);
        std::unique_ptr<TModbusBlock> open;
        const TModbusRegister* last = nullptr;
        std::set<uint16_t> addressesMet;
        // The loop walks a copy, because RefuseTag erases from the original list while the loop is
        // running.
        for (TModbusRegister* tag : std::vector<TModbusRegister*>(tags)) {
            const uint32_t address = Address(*tag, write);
            const uint32_t count = registerPass ? Registers(*tag) : 1;
            if (write) {
                try {
                    // Computed in 32 bits, so the overrun is seen before the address is narrowed:
                    // four registers from 65534 would end at 65537.
                    if (address + count - 1 > kLastAddress)
                        throw Exception("адрес тега выходит за последний адрес Modbus (65535)");
                    if (registerPass) {
                        bool first = addressesMet.insert(static_cast<uint16_t>(address)).second;
                        ComposeWriteValue(*scratch, *tag, tag->WriteAddr(), tag->Addr(), first);
                    } else {
                        scratch->BitToSpace(tag->WriteValue().AsBoolean(), static_cast<uint16_t>(address), mf_None,
                                            msRC, 0);
                    }
                } catch (const std::exception& e) {
                    SetWriteResult(tag, E_FAIL);
                    AddAppLog("Запись в тег \"" + std::string(tag->FullName()) + "\" невозможна: " + e.what());
                    RefuseTag(tags, tag);
                    // A refused tag leaves its addresses out of the open block. If this makes a
                    // gap, the next tag fails AppendTag and starts a new block.
                    continue;
                }
            }
            // Write blocks do not mix access types, because the answer methods ask just the first
            // tag whether the block is write-only. The test of open comes first: last is null
            // until a block has been opened.
            const bool joins = open && (!write || tag->AccessType() == last->AccessType()) &&
                               AppendTag(*open, address, count, limit);
            if (!joins) {
                if (open)
                    CloseWriteBlock(std::move(open), *scratch, registerPass, write);
                open = std::make_unique<TModbusBlock>();
                open->SetTemporary(true);
                open->SetEnable(true);
                open->SetWriteable(write);
                open->SetQuality(OPC_QUALITY_UNCERTAIN); // not answered yet
                open->SetRange(static_cast<uint16_t>(address), static_cast<uint16_t>(count));
            }
            open->Tags().Add(tag);
            last = tag;
        }
        // The loop closes a block when the next one starts, so the last run is still open here.
        if (open)
            CloseWriteBlock(std::move(open), *scratch, registerPass, write);
    }
}

void TModbusDevice::CloseWriteBlock(std::unique_ptr<TModbusBlock> block, TModbusSpace& scratch, bool registers,
                                    bool write)
{
    // A read-back needs no data, just its function and range. It goes to the read list, while
    // writes go to the write list.
    if (!write) {
        block->SetCmd(registers ? kModbusReadHoldingRegisters : kModbusReadCoils);
        ReadBlocks().Add(block.release());
        return;
    }
    if (registers) {
        std::vector<uint8_t> data(size_t{block->Count()} * 2);
        scratch.SpaceToBuff(block->StartReg(), block->Count(), msRHR, data);
        block->SetWriteBuff(data.data(), static_cast<uint32_t>(data.size()));
        // The single-register function needs both a count of one and the device's setting;
        // otherwise even one register goes out with the multiple-write function. Coils follow the
        // same rule below.
        block->SetCmd(block->Count() == 1 && FUse06Cmd ? kModbusWriteSingleRegister : kModbusWriteMultipleRegisters);
    } else {
        std::vector<uint8_t> data(block->Count() / 8u + 1, 0);
        scratch.SpaceToBuff(block->StartReg(), block->Count(), msRC, data);
        block->SetWriteBuff(data.data(), static_cast<uint32_t>(data.size()));
        block->SetCmd(block->Count() == 1 && FUse05Cmd ? kModbusWriteSingleCoil : kModbusWriteMultipleCoils);
    }
    WriteBlocks().Add(block.release());
}

// ---- sending and answers ----

void TModbusDevice::ProcessWrite()
{
    if (!EnableTagValue())
        return;
    for (;;) {
        if (FWriteIndex >= WriteBlocks().Count()) {
            FWriteIndex = 0;
            return;
        }
        // The index is not advanced after sending. The block keeps its place until its answer or
        // failure removes it, and disabled blocks are stepped over.
        auto* block = static_cast<TModbusBlock*>(WriteBlocks().GetItem(FWriteIndex));
        if (block->Enable()) {
            SendWriteRequest(*block);
            return;
        }
        ++FWriteIndex;
    }
}

void TModbusDevice::SendWriteRequest(TModbusBlock& block)
{
    const int channel = CurrChannel();
    const TModbusFraming framing = FramingFor(channel);
    // Only TCP framing carries a transaction number, so the other framings do not use one up.
    const uint16_t id = framing == mfrTCP ? NewTransactionId(channel) : 0;
    const std::vector<uint8_t> request =
        ModbusWriteRequest(framing, id, UnitId(), block.Cmd(), block.StartReg(), block.Count(),
                           std::span<const uint8_t>(block.WriteBuff(), block.WriteBuffSize()));
    TModbusTask& task = RequestTask();
    task.SetSendBuff(request.data(), static_cast<uint32_t>(request.size()));
    task.SetTCP(framing == mfrTCP);
    task.SetTCPID(id);
    block.SetFail(false);
    // The first send takes the same path as a repeat, with the request bytes already stored in the
    // task.
    Resend(task, block);
}

void TModbusDevice::TakeWriteAnswer(TModbusBlock& block)
{
    block.SetTryCounter(0);
    block.SetModbusError(0);
    const TTag* first = block.Tags().GetItem(0);
    const TModbusSpaceType space =
        block.Cmd() == kModbusWriteSingleCoil || block.Cmd() == kModbusWriteMultipleCoils ? msRC : msRHR;
    // When a read-back follows, it brings the new value and the image is left alone. Without one,
    // or for write-only tags, the acknowledged bytes are the only source, so they enter the image
    // with good quality before the tags are decoded.
    if (!PollAfterWrite() || (first && first->OnlyForWrite())) {
        FModbusSpace->BuffToSpace(block.StartReg(), block.Count(), space,
                                  std::span<const uint8_t>(block.WriteBuff(), block.WriteBuffSize()));
        FModbusSpace->QualityToSpace(block.StartReg(), block.Count(), space, OPC_QUALITY_GOOD);
    }
    CountGoodPacket();
    if (block.Enable()) {
        block.SetQuality(OPC_QUALITY_GOOD);
        DecodeTags(&block);
    }
    // The result is reported while the block still holds its tags. RemoveBlock comes last, as
    // nothing may use the block after it.
    SetBlockWriteResult(&block, S_OK);
    EndSuccessfulRequest(block);
    RemoveBlock(block);
}

void TModbusDevice::FailTemporaryBlock(TModbusBlock& block, uint16_t quality)
{
    if (!block.Writeable()) { // a read-back never fails anything
        RemoveBlock(block);
        return;
    }
    SetBlockWriteResult(&block, E_FAIL);
    const TTag* first = block.Tags().GetItem(0);
    // Only a block of write-only tags takes on the bad quality. Other tags are also read, so a
    // failed write leaves their quality as it was.
    if (first && first->OnlyForWrite()) {
        block.SetQuality(quality);
        const TModbusSpaceType space =
            block.Cmd() == kModbusWriteSingleCoil || block.Cmd() == kModbusWriteMultipleCoils ? msRC : msRHR;
        FModbusSpace->QualityToSpace(ImageAddressOf(block.StartReg()), block.Count(), space, quality);
        DecodeTags(&block);
    }
    RemoveBlock(block);
}

} // namespace quarn
