// I-7050 family: eight discrete outputs, then discrete inputs each with a
// counter (DO01..DO08, DI01, COUNTER01, DI02, ...).
#include "drivers/field/dcon/DCONModules.h"

namespace quarn {

namespace {

// Adds eight outputs in front of the input and counter pairs and leaves the counters to the base
// class. FDI holds the known states, outputs in the low byte and inputs in the high byte, while
// FDO holds the outputs being written. Reads replace all of FDI, an accepted write only its low
// byte, and ShowStates then passes the bits on to the tags.
constexpr int kOutputs = 8;

} // namespace

void TI7050Device::CreateModule()
{
    // The outputs must be added before the pairs: their positions 0 to 7 double as bit numbers in
    // MakeWriteBlocks.
    FDOGroup = AddUserGroup("DO");
    for (int n = 1; n <= kOutputs; ++n)
        AddUserTag(FDOGroup, DCONNumbered("DO", n), VT_BOOL, false, atFull, "Дискретный выход №" + std::to_string(n));
    CreatePairs();
}

void TI7050Device::Start(bool manual)
{
    TDCONDevice::Start(manual);
    FDI = 0;
}

std::string TI7050Device::GetWriteCommand(const TDCONBlock& block)
{
    if (block.Cmd() == dcSetOutputs)
        return "@" + Address() + DCONHex2(FDO);
    return TDCONCounterModule::GetWriteCommand(block);
}

void TI7050Device::ShowStates()
{
    int bit = 0;
    for (int i = 0; i < Tags().Count() && bit < 16; ++i) {
        TTag& tag = *Tags().GetItem(i);
        // Counters are skipped without using up a bit, so bit 8 falls on DI01 and bit 9 on DI02.
        // An FDI of 0x0201 switches on DO01 and DI02.
        if (tag.Group() == FCountersGroup)
            continue;
        StoreValue(tag, Variant(((FDI >> bit) & 1) != 0));
        ++bit;
    }
}

bool TI7050Device::ParseAnswer(TDCONBlock& block, const std::string& answer, uint16_t& quality)
{
    const char expected = block.Cmd() == dcSetOutputs ? '>' : '!';
    if (RejectFirstChar(answer, expected, quality))
        return false;
    if (block.Cmd() == dcSetOutputs) {
        // The answer confirms only the outputs, so the input byte keeps its last reading.
        FDI = static_cast<uint16_t>((FDI & 0xFF00u) | FDO);
        ShowStates();
        return true;
    }
    if (block.Cmd() == dcReadInputs) {
        const std::string data = AnswerData(answer);
        uint8_t outputs = 0;
        uint8_t inputs = 0;
        if (data.size() >= 4 && DCONHexByte(data.substr(0, 2), outputs) && DCONHexByte(data.substr(2, 2), inputs)) {
            // Outputs come first in the answer: "0502" gives 0x0205, that is DO01, DO03 and DI02
            // on.
            FDI = static_cast<uint16_t>(outputs | inputs << 8);
            ShowStates();
        } else {
            // Counters are left out because their own blocks report on them.
            for (int i = 0; i < Tags().Count(); ++i)
                if (Tags().GetItem(i)->Group() != FCountersGroup)
                    MarkNotDelivered(*Tags().GetItem(i));
        }
        return true;
    }
    return ParseCounter(block, answer);
}

void TI7050Device::MakeWriteBlocks()
{
    std::vector<TTag*> outputs;
    // Starts from the known outputs so that those not written keep their state: 0x05 with DO02
    // switched on becomes 0x07.
    uint8_t written = static_cast<uint8_t>(FDI & 0xFFu);
    for (int i = 0; i < WriteTags().Count(); ++i) {
        TTag* tag = WriteTags().GetItem(i);
        if (tag->Group() == FCountersGroup) {
            AddWriteBlock(dcClearCounter, {tag});
            continue;
        }
        const int position = TagPosition(Tags(), tag);
        if (tag->Group() != FDOGroup || position < 0 || position >= kOutputs)
            continue;
        try {
            const bool on = tag->WriteValue().AsBoolean();
            written = static_cast<uint8_t>(on ? written | 1u << position : written & ~(1u << position));
            outputs.push_back(tag);
        } catch (const std::exception&) {
            // A value that is no flag is refused: its result stays E_FAIL.
        }
    }
    WriteTags().Clear();
    if (!outputs.empty()) {
        // FDO changes only when at least one output was accepted; clearing counters alone leaves
        // it as it was.
        FDO = written;
        AddWriteBlock(dcSetOutputs, outputs);
    }
}

} // namespace quarn
