// TOmniDevice: client writes. Written tags are composed in a scratch image
// at their points' image registers; runs of adjacent points of one size
// become temporary write blocks (6 or 16, 5 or 15), and with read-back
// after writes, temporary read blocks follow.
#include "drivers/modbus/omni/OmniDevice.h"

#include "drivers/modbus/ModbusRequest.h"
#include "engine/DeviceLock.h"
#include "engine/TagQuality.h"
#include "foundation/AppLog.h"
#include "platform/com/HResult.h"

#include <algorithm>
#include <set>

namespace quarn {

namespace {

uint16_t PointOf(const TModbusRegister& tag, bool write) { return write ? tag.WriteAddr() : tag.Addr(); }

// The sort is stable, so tags at the same point are composed in the order they were queued.
void SortByPoint(std::vector<TModbusRegister*>& tags, bool write)
{
    std::stable_sort(tags.begin(), tags.end(), [write](const TModbusRegister* a, const TModbusRegister* b) {
        return PointOf(*a, write) < PointOf(*b, write);
    });
}

} // namespace

void TOmniDevice::BuildWriteBlocks()
{
    // Registers and coils are kept apart because they need different functions and limits.
    std::vector<TModbusRegister*> registers;
    std::vector<TModbusRegister*> coils;
    {
        // The queue is read and emptied under one lock, so a tag written in between cannot be
        // lost; one queued later waits for the next call. The blocks are built after the lock is
        // released.
        TDeviceLockGuard lock;
        TTagsList& written = WriteTags();
        for (int i = 0; i < written.Count(); ++i) {
            TTag* tag = written.GetItem(i);
            auto* omniTag = dynamic_cast<TModbusRegister*>(tag);
            // A point in no range was logged when the blocks were made.
            if (!omniTag || Unmapped(*omniTag) || !FindSpace(omniTag->WriteAddr())) {
                // A tag that cannot be placed gets its failed result at once and does not hold up
                // the others.
                SetWriteResult(tag, E_FAIL);
                continue;
            }
            (omniTag->SpaceType() == msRC ? coils : registers).push_back(omniTag);
        }
        written.Clear();
    }
    // MakeWriteBlocks extends a run only upwards, so it needs ascending points.
    SortByPoint(registers, true);
    SortByPoint(coils, true);
    // The vectors go in by reference: tags whose value could not be composed are removed from
    // them, and so are not read back either.
    MakeWriteBlocks(registers, coils, true);
    if (!PollAfterWrite())
        return;
    const auto writeOnly = [](const TModbusRegister* tag) { return tag->OnlyForWrite(); };
    registers.erase(std::remove_if(registers.begin(), registers.end(), writeOnly), registers.end());
    coils.erase(std::remove_if(coils.begin(), coils.end(), writeOnly), coils.end());
    // Reading back goes by Addr, which may order the tags differently from WriteAddr.
    SortByPoint(registers, false);
    SortByPoint(coils, false);
    MakeWriteBlocks(registers, coils, false);
}

void TOmniDevice::MakeWriteBlocks(std::vector<TModbusRegister*>& registers, std::vector<TModbusRegister*>& coils,
                                  bool write)
{
    // Values are composed here and not in the device's own image, and both passes share it.
    TModbusSpace scratch;
    for (int pass = 0; pass < 2; ++pass) {
        const bool registerPass = pass == 0;
        // One request's byte count is one byte: longer runs are split.
        const uint32_t limit = registerPass ? (write ? kMaxWriteRegisters : TModbusBlock::kMaxReadRegisters)
                                            : (write ? kMaxWriteCoils : TModbusBlock::kMaxReadBits);
        std::unique_ptr<TEnronBlock> open;
        // Tells whether a point is composed for the first time in this pass. Two bit tags writing
        // to point 3001 pass true, then false, to ComposeWriteValue.
        std::set<uint16_t> addressesMet;
        // Finishes the current run and hands it to the read or write list. It does nothing without
        // an open block, and release leaves open empty for the next run.
        const auto close = [&] {
            if (!open)
                return;
            open->SetTemporary(true);
            open->SetEnable(true);
            open->SetWriteable(write);
            open->SetQuality(OPC_QUALITY_UNCERTAIN);
            const uint16_t image = ImageAddress(open->StartReg());
            if (!write) {
                open->SetCmd(registerPass ? kModbusReadHoldingRegisters : kModbusReadCoils);
                ReadBlocks().Add(open.release());
                return;
            }
            if (registerPass) {
                // The block counts points but the request counts registers: 3 points of 2
                // registers are 6 registers, 12 bytes.
                const uint32_t count = uint32_t{open->Count()} * open->PointSize();
                std::vector<uint8_t> data(size_t{count} * 2);
                scratch.SpaceToBuff(image, static_cast<uint16_t>(count), msRHR, data);
                open->SetWriteBuff(data.data(), static_cast<uint32_t>(data.size()));
                // The choice goes by registers, so even one point of 2 registers needs the
                // multiple write.
                open->SetCmd(count == 1 ? kModbusWriteSingleRegister : kModbusWriteMultipleRegisters);
            } else {
                std::vector<uint8_t> data(open->Count() / 8u + 1, 0);
                scratch.SpaceToBuff(image, open->Count(), msRC, data);
                open->SetWriteBuff(data.data(), static_cast<uint32_t>(data.size()));
                open->SetCmd(open->Count() == 1 ? kModbusWriteSingleCoil : kModbusWriteMultipleCoils);
            }
            WriteBlocks().Add(open.release());
        };
        std::vector<TModbusRegister*>& tags = registerPass ? registers : coils;
        // The loop runs over a copy because a failed tag is erased from the vector itself below.
        for (TModbusRegister* tag : std::vector<TModbusRegister*>(tags)) {
            const uint16_t point = PointOf(*tag, write);
            const uint16_t size = registerPass ? PointSizeOf(tag->Addr()) : 1;
            const uint32_t points =
                registerPass ? std::max<uint32_t>(1, static_cast<uint32_t>(std::max(1, tag->RegsCount())) / size) : 1;
            const uint32_t last = point + points - 1;
            if (write) {
                // Composing comes before joining, so a tag that fails neither widens the open
                // block nor enters its tag list.
                try {
                    if (registerPass) {
                        bool first = addressesMet.insert(point).second;
                        ComposeWriteValue(scratch, *tag, ImageAddress(point), ImageAddress(tag->Addr()), first);
                    } else {
                        scratch.BitToSpace(tag->WriteValue().AsBoolean(), ImageAddress(point), mf_None, msRC, 0);
                    }
                } catch (const std::exception& e) {
                    SetWriteResult(tag, E_FAIL);
                    AddAppLog("Запись в тег \"" + std::string(tag->FullName()) + "\" невозможна: " + e.what());
                    tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
                    continue;
                }
            }
            bool joins = false;
            // Unlike in BuildBlocks, a gap ends the run, since filling it would write points
            // nobody asked to write: 3001, 3002 and 3004 make two blocks. Overlapping points do
            // join. The 32-bit sum keeps an end of 65535 from wrapping to 0.
            if (open && point <= uint32_t{open->EndReg()} + 1 && size == open->PointSize()) {
                // A tag lying inside the run must not shorten it.
                const uint32_t end = std::max<uint32_t>(open->EndReg(), last);
                const uint32_t count = end - open->StartReg() + 1;
                // The limit is in registers here, hence the multiplication by the point size.
                if (count * size <= limit && FitsOneSpace(open->StartReg(), count)) {
                    open->SetRange(open->StartReg(), static_cast<uint16_t>(count));
                    joins = true;
                }
            }
            if (!joins) {
                close();
                open = std::make_unique<TEnronBlock>();
                open->SetPointSize(size);
                open->SetRange(point, static_cast<uint16_t>(points));
            }
            open->Tags().Add(tag);
        }
        // The last run has no following tag to close it.
        close();
    }
}

} // namespace quarn
