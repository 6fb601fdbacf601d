/*
 * Builds the parameter tables of the pulse counter and the two heat meters, and registers these
 * kinds and the Modbus counter with the device factory. Each BuildParams lets the base class build
 * its part, then adds protocol blocks and ties rows to them, with nullptr where there is no write
 * block. The pulse counter's table depends on its channel count, so Assign and LoadSettings settle
 * the count first, then rebuild the table and rebind the tags by full name. The heat meters draw
 * on one shared row list.
 */
#include "drivers/field/pulsar/PulsarModels.h"

#include "drivers/field/pulsar/PulsarGroups.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "engine/DeviceFactory.h"
#include "foundation/SettingsAttributes.h"

namespace quarn {

namespace {

// Group names are part of the full names that RebindTags looks up, so a changed text would leave
// tags that carry the old name without a row.
const char* const kCurrent = "Текущие значения";
const char* const kSettings = "Настроечные параметры и диагностика";

std::string ChannelName(int channel) { return "Канал №" + std::to_string(channel); }

bool IsCounterType(int channels) { return channels == 2 || channels == 6 || channels == 10 || channels == 16; }

} // namespace

// ---- the pulse counter ----

void TPulsarPulseCounter::BuildParams()
{
    TPulsarDevice::BuildParams();
    const int channels = FCounterType;
    // The rows of all channels share one block, so one request with a channel mask covers them
    // instead of one request per channel.
    TPulsarBlock* current = AddBlock(1, 0, false);
    TPulsarBlock* currentWrite = AddBlock(3, 0, true);
    for (int i = 1; i <= channels; ++i)
        AddParam(kCurrent, ChannelName(i), i, VT_R8, current, currentWrite, false);
    TPulsarBlock* average = AddBlock(62, 0, false);
    for (int i = 1; i <= channels; ++i)
        AddParam("Средние значения", ChannelName(i), i, VT_R8, average, nullptr, true);
    TPulsarBlock* weights = AddBlock(7, 0, false);
    TPulsarBlock* weightsWrite = AddBlock(8, 0, true);
    for (int i = 1; i <= channels; ++i)
        AddParam("Веса импульсов", ChannelName(i), i, VT_R8, weights, weightsWrite, false);
    // A command 10 request carries a single subcommand, so each setting needs a block of its own;
    // command 11 with the same subcommand is its write side.
    AddParam(kSettings, "Признак автоперехода на летнее время и обратно", 0, VT_BOOL, AddBlock(10, 1, false),
             AddBlock(11, 1, true), false);
    AddParam(kSettings, "Длительность импульса", 0, VT_R4, AddBlock(10, 3, false), AddBlock(11, 3, true), false,
             false, "Длительность импульса, мс");
    AddParam(kSettings, "Длительность паузы", 0, VT_R4, AddBlock(10, 4, false), AddBlock(11, 4, true), false, false,
             "Длительность паузы, мс");
    AddParam(kSettings, "Версия прошивки", 0, VT_UI2, AddBlock(10, 5, false), nullptr, true);
    // Both flags below are bits of the same answer, told apart by Index 2 and 3, so they share one
    // block and one request.
    TPulsarBlock* diagnostics = AddBlock(10, 6, false);
    AddParam(kSettings, "Ошибка записи в EEPROM", 2, VT_BOOL, diagnostics, nullptr, true);
    AddParam(kSettings, "Отрицательное значение в канале", 3, VT_BOOL, diagnostics, nullptr, true);
}

void TPulsarPulseCounter::RebindTags()
{
    for (int i = 0; i < Tags().Count();) {
        auto* tag = dynamic_cast<TPulsarTag*>(Tags().GetItem(i));
        TPulsarParam* param = tag ? FindParam(tag->InternalName()) : nullptr;
        if (param) {
            tag->BindParam(*param);
            ++i;
            continue;
        }
        if (tag)
            tag->SetInternalName({});
        // The index stays, because the next tag moves into the freed place. With one tag per
        // channel in order, going from 16 to 10 channels removes index 10 six times.
        Tags().Delete(i);
    }
}

void TPulsarPulseCounter::Assign(const TDevice& source)
{
    if (&source == this)
        return;
    TPulsarDevice::Assign(source);
    if (const auto* counter = dynamic_cast<const TPulsarPulseCounter*>(&source))
        FCounterType = counter->FCounterType;
    // Rebinding ties the copied tags to the rows and blocks just built for this device. Names are
    // refreshed last, when the bindings are in place.
    BuildParams();
    RebindTags();
    UpdateTagsNames();
}

void TPulsarPulseCounter::SaveSettings(TXmlNode node) const
{
    TPulsarDevice::SaveSettings(node);
    SetNodeAttribute(node, "ctype", static_cast<int>(FCounterType));
}

void TPulsarPulseCounter::LoadSettings(TXmlNode node)
{
    TPulsarDevice::LoadSettings(node);
    // Read as int and checked before it is narrowed: 6 is kept and 8 becomes 16, while 258 cast
    // first would turn into a seemingly good 2.
    const int channels = GetNodeAttribute(node, "ctype", 16);
    // Another number of channels is no counter of this kind: the full one is kept.
    FCounterType = static_cast<uint8_t>(IsCounterType(channels) ? channels : 16);
    BuildParams();
    RebindTags();
}

// ---- the heat meters ----

namespace {

struct THeatRow {
    int Index;
    const char* Name;
    const char* Description;
    VARTYPE Type;
    bool Correction;
};

// Index is the channel number, whose bit Index - 1 goes into the request mask. With a tag on each
// of the 13 rows the mask is 83FFCh: bits 2..13 and bit 19. VT_R4 and VT_UI4 are both four bytes
// wide, which ParseFourByteValues relies on.
constexpr THeatRow kHeatRows[] = {
    {3, "Температура под", "Температура под [°C]", VT_R4, false},
    {4, "Температура обр", "Температура обр [°C]", VT_R4, false},
    {5, "Перепад температур", "Перепад температур, [°C]", VT_R4, false},
    {6, "Мощность", "Мощность [Гкал/ч]", VT_R4, false},
    {7, "Энергия", "Энергия [Гкал]", VT_R4, false},
    {8, "Объем", "Объем [м3]", VT_R4, false},
    {9, "Расход", "Расход [м3/ч]", VT_R4, false},
    {10, "Имп вход 1", "Имп.вход 1, [м3]", VT_R4, true},
    {11, "Имп вход 2", "Имп.вход 2, [м3]", VT_R4, true},
    {12, "Имп вход 3", "Имп.вход 3, [м3]", VT_R4, true},
    {13, "Имп вход 4", "Имп.вход 4, [м3]", VT_R4, true},
    {14, "Расход (по энергии)", "Расход (по энергии) [м3/ч]", VT_R4, false},
    {20, "Время нормальной работы", "Время нормальной работы [ч]", VT_UI4, false},
};
// Counts from the top of the list, so a row inserted among the first seven would change the SANEXT
// table too.
constexpr size_t kSanextRows = 7; // the V4's rows of indexes 3 .. 9

} // namespace


void TPulsarV4::BuildParams()
{
    TPulsarDevice::BuildParams();
    TPulsarBlock* current = AddBlock(1, 0, false);
    for (const THeatRow& row : kHeatRows)
        AddParam(kCurrent, row.Name, row.Index, row.Type, current, nullptr, true, row.Correction, row.Description);
    AddParam(kSettings, "Версия прошивки", 0, VT_UI2, AddBlock(10, 5, false), nullptr, true);
    AddParam(kSettings, "Время наработки", 0, VT_UI4, AddBlock(10, 12, false), AddBlock(11, 12, true), true, false,
             "Время наработки, [ч]");
}

void TSanextMonoRM::BuildParams()
{
    TPulsarDevice::BuildParams();
    TPulsarBlock* current = AddBlock(1, 0, false);
    for (size_t i = 0; i < kSanextRows; ++i) {
        const THeatRow& row = kHeatRows[i];
        AddParam(kCurrent, row.Name, row.Index, row.Type, current, nullptr, true, row.Correction, row.Description);
    }
    AddParam(kSettings, "Версия прошивки", 0, VT_UI2, AddBlock(10, 5, false), nullptr, true);
    AddParam(kSettings, "Время наработки", 0, VT_UI4, AddBlock(10, 12, false), AddBlock(11, 12, true), true, false,
             "Время наработки, [ч]");
}

void RegisterPulsarDrivers()
{
    RegisterDeviceClass<TPulsarPulseCounter>(dtPulsarPulseCounter, PulsarGroups());
    RegisterDeviceClass<TPulsarV4>(dtPulsarV4, PulsarGroups());
    RegisterDeviceClass<TSanextMonoRM>(dtSANEXT, PulsarGroups());
    RegisterPulsarModbusDriver();
}

} // namespace quarn
