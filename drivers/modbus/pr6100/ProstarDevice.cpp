// TProstarPR6100: construction, settings, the read blocks and the control tags.
#include "drivers/modbus/pr6100/ProstarDevice.h"

#include "drivers/modbus/ModbusRequest.h"
#include "drivers/modbus/ModbusTasksPool.h"
#include "engine/TagQuality.h"
#include "foundation/SettingsAttributes.h"

#include <cmath>

namespace quarn {

namespace {

// ControlPending and RestoreControl find queued commands by this block name.
const char* const kControlBlock = "Control";
// Hundredths of a hertz travel in one 16-bit register.
constexpr double kMaxFreqWord = 65535;

} // namespace

TProstarPR6100::TProstarPR6100()
{
    SetDeviceType(dtProstarPR6100);
    MutablePermissions().Exclude(ENABLE_IMPEXP);
    MutablePermissions().Include(CHANGE_TAGS_GROUP_SETTINGS);
}

void TProstarPR6100::Init()
{
    TModbusDevice::Init();
    FControlGroup = new TGroup;
    FControlGroup->SetName("Control");
    FControlGroup->SetParent(SystemGroup());
    SystemGroups().Add(FControlGroup);
    FStartTag = AddSystemTag("Start/Stop", VT_BOOL, Variant(false), true, "Команда запуска");
    FStartTag->SetGroup(FControlGroup);
    FFreqTag = AddSystemTag("Freq", VT_R4, Variant(0.0f), true, "Уставка частоты, гц");
    FFreqTag->SetGroup(FControlGroup);
}

// The pointers refer to rows of ProstarParams(), which must outlive the list. An unknown group
// gives an empty list.
std::vector<std::pair<std::string, const TProstarParam*>> TProstarPR6100::GetParamsList(
    const std::string& groupName) const
{
    std::vector<std::pair<std::string, const TProstarParam*>> list;
    for (const TProstarParam& row : ProstarParams())
        if (row.GroupName == groupName)
            list.emplace_back(row.Name + " (" + row.Description + ")", &row);
    return list;
}

// ---- settings ----

void TProstarPR6100::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TModbusDevice::Assign(source);
    // A source of another device kind still passes on the common settings, while the retry values
    // here stay.
    if (const auto* converter = dynamic_cast<const TProstarPR6100*>(&source)) {
        FTryDelay = converter->FTryDelay;
        FTryCount = converter->FTryCount;
    }
    ReadBlocks().Clear();
    CreateBlocksTags();
}

void TProstarPR6100::SaveSettings(TXmlNode node) const
{
    TModbusDevice::SaveSettings(node);
    // Blocks are made from the tags at every start.
    TXmlNode blocks = node.child("blocks");
    while (blocks.first_child())
        blocks.remove_child(blocks.first_child());
    SetNodeAttribute(node, "trydelay", FTryDelay);
    SetNodeAttribute(node, "trycount", FTryCount);
}

void TProstarPR6100::LoadSettings(TXmlNode node)
{
    TModbusDevice::LoadSettings(node);
    // Blocks are made from the tags at every start.
    ReadBlocks().Clear();
    CreateBlocksTags();
    // These are copied into blocks as the blocks are made, so read blocks pick up a change at the
    // next CreateReadBlocks.
    FTryDelay = GetUInt32Attribute(node, "trydelay", 1000);
    FTryCount = GetUInt32Attribute(node, "trycount", 3);
}

// ---- start and stop ----

void TProstarPR6100::CreateReadBlocks()
{
    // Each register tag gets a block of its own, one register long, with the tag's own periods;
    // neighbouring addresses are not joined.
    ReadBlocks().Clear();
    for (int i = 0; i < Tags().Count(); ++i) {
        auto* tag = dynamic_cast<TModbusRegister*>(Tags().GetItem(i));
        if (!tag)
            continue;
        auto block = std::make_unique<TModbusBlock>();
        block->SetCmd(kModbusReadHoldingRegisters);
        block->SetRange(tag->Addr(), 1);
        block->SetEnableConfig(true);
        block->SetEnable(true);
        block->SetEnableOPC(false);
        block->SetTryDelay(FTryDelay);
        block->SetTryCount(FTryCount);
        block->SetPeriod(kMainChannel, tag->GetPeriod(kMainChannel));
        block->SetPeriod(kReserveChannel, tag->GetPeriod(kReserveChannel));
        block->Tags().Add(tag);
        ReadBlocks().Add(block.release());
    }
}

void TProstarPR6100::Start(bool manual)
{
    // The blocks have to exist before the base class starts.
    CreateReadBlocks();
    TModbusDevice::Start(manual);
    // The control state restarts as stopped at 0 Hz. A "Start/Stop" tag that is still true then
    // differs from FOldStartFlag, and CheckControl takes that as a change.
    FOldStartFlag = FAcceptedStart = FSentStart = false;
    FOldFreq = FAcceptedFreq = FSentFreq = 0;
    FControlsPending = 0;
}

void TProstarPR6100::Stop()
{
    TModbusDevice::Stop();
    ReadBlocks().Clear();
}

// ---- the control tags ----

void TProstarPR6100::ProcessSystemTag(TTag& tag)
{
    // Here the write is only accepted; the command for the converter is made in CheckControl.
    if (&tag == FStartTag || &tag == FFreqTag) {
        AcceptSettingWrite(tag);
        return;
    }
    TModbusDevice::ProcessSystemTag(tag);
}

void TProstarPR6100::ProcessSystemTags()
{
    TModbusDevice::ProcessSystemTags();
    CheckControl();
}

bool TProstarPR6100::ControlPending() const
{
    // The const_cast is needed only to reach the list; nothing in it is changed.
    for (const TBlock* block : const_cast<TProstarPR6100*>(this)->WriteBlocks())
        if (block->Name() == kControlBlock)
            return true;
    return false;
}

// Compares the two control tags with the values handled last and queues one command for a change.
// Without a usable channel the tags go back to the last accepted state instead.
void TProstarPR6100::CheckControl()
{
    // Both tags are created in Init, so before it there is nothing to check.
    if (!FStartTag || !FFreqTag)
        return;
    // A command dropped with the line (or by "Enable") never reached the converter.
    if (FControlsPending > 0 && !ControlPending()) {
        FControlsPending = 0;
        RestoreControl("команда управления не передана преобразователю");
    }
    try {
        FFreq = static_cast<float>(FFreqTag->Value().AsDouble());
        FStartFlag = FStartTag->Value().AsBoolean();
    } catch (const std::exception&) {
        return;
    }
    // A set-point that would wrap in its register is never sent: the last one sent stays.
    if (!std::isfinite(FFreq) || std::trunc(double{FFreq} * 100) > kMaxFreqWord) {
        // For example, 700 Hz would need 70000 in a register that ends at 65535. Negative values
        // pass this check and are raised to 0 in SendControl.
        LogMessage("недопустимая уставка частоты " + std::to_string(FFreq) + " Гц не отправлена");
        // The check goes on with the last sent set-point, so a start or stop given at the same
        // time still goes out.
        FFreq = FSentFreq;
        SetCommandTagValue(FFreqTag, Variant(FFreq));
        FFreqTag->UpdateEventProc(Variant(FFreq));
    }
    // While stopped, a new frequency alone sends nothing. Going from 0 to 50 Hz is only
    // remembered, and the next start carries the 50 Hz with it.
    const bool changed = FStartFlag != FOldStartFlag || (FStartFlag && !(FFreq == FOldFreq));
    if (changed) {
        if (!IsChannelUsable() || !EnableTagValue()) {
            RestoreControl("нет связи с преобразователем, команда управления не отправлена");
            return;
        }
        SendControl();
    }
    // This follows SendControl because that may have raised FFreq to 0, and the raised value is
    // what the tag now shows.
    FOldFreq = FFreq;
    FOldStartFlag = FStartFlag;
}

void TProstarPR6100::SendControl()
{
    const auto showFreq = [this](float value) {
        SetCommandTagValue(FFreqTag, Variant(value));
        FFreqTag->UpdateEventProc(Variant(value));
    };
    // A negative value would wrap in the unsigned register: -1 Hz gives -100, which becomes 65436,
    // or 654.36 Hz.
    if (FFreq < 0) {
        FFreq = 0;
        showFreq(0);
    }
    const uint16_t run = FStartFlag ? kRunCommand : kStopCommand;
    // 50.5 Hz becomes 5050; anything finer than a hundredth is cut off, not rounded.
    const auto freqWord = static_cast<uint16_t>(static_cast<int32_t>(std::trunc(double{FFreq} * 100)));
    ModbusSpace().WordToSpace(run, kRunRegister, mf_10, msRHR);
    ModbusSpace().WordToSpace(freqWord, kRunRegister + 1, mf_10, msRHR);
    uint8_t data[4];
    // Two registers make the four bytes of data. Run command and frequency travel in one request,
    // so a start cannot arrive without its set-point.
    ModbusSpace().SpaceToBuff(kRunRegister, 2, msRHR, data);

    auto block = std::make_unique<TModbusBlock>();
    block->SetName(kControlBlock);
    block->SetTemporary(true);
    block->SetEnable(true);
    block->SetWriteable(true);
    block->SetQuality(OPC_QUALITY_UNCERTAIN);
    block->SetRange(kRunRegister, 2);
    block->SetCmd(kModbusWriteMultipleRegisters);
    block->SetTryCount(FTryCount);
    block->SetTryDelay(FTryDelay);
    block->SetWriteBuff(data, sizeof data);
    WriteBlocks().Add(block.release());
    // Sent means queued here, not confirmed: RestoreControl goes back to the accepted pair, not to
    // this one.
    FSentStart = FStartFlag;
    FSentFreq = FFreq;
    ++FControlsPending;
}

void TProstarPR6100::RestoreControl(const std::string& reason)
{
    // Other commands behind the failed one would leave the tags wrong again.
    for (int i = WriteBlocks().Count() - 1; i >= 0; --i)
        if (WriteBlocks().GetItem(i)->Name() == kControlBlock && RequestTask().Data() != WriteBlocks().GetItem(i))
            WriteBlocks().Delete(i);
    // The loop spares the block that the current request task still refers to, so one command may
    // remain and is counted.
    FControlsPending = ControlPending() ? 1 : 0;
    // Old, sent and current values all take the accepted state, so the next CheckControl sees no
    // change and does not send the command again.
    FStartFlag = FOldStartFlag = FSentStart = FAcceptedStart;
    FFreq = FOldFreq = FSentFreq = FAcceptedFreq;
    // The tags must follow as well, because CheckControl reads its values from them.
    SetCommandTagValue(FStartTag, Variant(FAcceptedStart));
    FStartTag->UpdateEventProc(Variant(FAcceptedStart));
    SetCommandTagValue(FFreqTag, Variant(FAcceptedFreq));
    FFreqTag->UpdateEventProc(Variant(FAcceptedFreq));
    LogMessage(reason + ": \"Start/Stop\" = " + (FAcceptedStart ? "true" : "false") +
               ", \"Freq\" = " + std::to_string(FAcceptedFreq));
}

} // namespace quarn
