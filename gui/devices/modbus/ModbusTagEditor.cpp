/*
 * Builds the form that edits one Modbus register tag and holds the tables behind its type, space
 * and byte order lists. The fields read and write the tag through lambdas that keep references to
 * it, so the tag must live as long as the form. What the lists offer depends on the tag's type: a
 * change of type first fits the tag to the new type, then refills the dependent lists, and only
 * then reloads the fields. The same fit and fill are registered as a load step, so a stored tag
 * passes through them too.
 */
#include "gui/devices/modbus/ModbusTagEditor.h"

#include "drivers/modbus/ModbusRegister.h"
#include "platform/Exception.h"

#include <algorithm>

namespace quarn {

const std::vector<TModbusTypeItem>& ModbusTagTypes()
{
    // An item's place in this table is the number the type box works with, and ApplyModbusTypeItem
    // indexes by the same number. VT_DATE and VT_BSTR occur twice each, told apart by the flag
    // that follows the type.
    static const std::vector<TModbusTypeItem> types = {
        {"Word", VT_UI2},
        {"Float", VT_R4},
        {"ShortInt", VT_I2},
        {"Integer", VT_I4},
        {"DWord", VT_UI4},
        {"Bool", VT_BOOL},
        {"DateTime", VT_DATE, false},
        {"Double", VT_R8},
        {"Int64", VT_I8},
        {"String (ASCII)", VT_BSTR, false, mstASCII},
        {"String (Unicode)", VT_BSTR, false, mstUnicode},
        {"UnixTime", VT_DATE, true},
    };
    return types;
}

// The type alone is not enough to find the item: a UnixTime tag would stop at DateTime, item 6,
// because both are VT_DATE. The extra test skips it and the search goes on to item 11.
int ModbusTypeItemOf(const TModbusRegister& tag)
{
    const auto& types = ModbusTagTypes();
    for (size_t i = 0; i < types.size(); ++i) {
        const TModbusTypeItem& item = types[i];
        if (item.Type != tag.vType())
            continue;
        if (item.Type == VT_DATE && item.UnixTime != tag.UnixTime())
            continue;
        // Any string type other than mstUnicode counts as ASCII, so a text matches one of its two
        // items and does not fall through to Word.
        if (item.Type == VT_BSTR && item.StringType != (tag.StringType() == mstUnicode ? mstUnicode : mstASCII))
            continue;
        return static_cast<int>(i);
    }
    return 0;
}

void ApplyModbusTypeItem(TModbusRegister& tag, int item)
{
    // at() throws std::out_of_range for an item outside the table; a negative item turns into a
    // huge size_t and is refused the same way.
    const TModbusTypeItem& chosen = ModbusTagTypes().at(static_cast<size_t>(item));
    tag.SetvType(chosen.Type);
    // For other types the table holds only the defaults of the date and string settings, so those
    // are not copied to the tag.
    if (chosen.Type == VT_DATE)
        tag.SetUnixTime(chosen.UnixTime);
    if (chosen.Type == VT_BSTR)
        tag.SetStringType(chosen.StringType);
}

std::vector<TSpaceItem> ModbusSpaceItems(bool isBool)
{
    // Only a flag may lie in the single-bit spaces. FitToType applies the same limit to the tag
    // itself, so the two must change together.
    if (isBool)
        return {{"COILS (0x01)", msRC},
                {"DISCRETE INPUTS (0x02)", msRDI},
                {"HOLDING REGS (0x03)", msRHR},
                {"INPUT REGS (0x04)", msRIR}};
    return {{"HOLDING REGS (0x03)", msRHR}, {"INPUT REGS (0x04)", msRIR}};
}

std::vector<TModbusFormat> ModbusByteOrders(int registers)
{
    // Any count other than 2 or 4, 3 included, gets the two 16-bit orders.
    switch (registers) {
    case 2:
        return {mf_0123, mf_1032, mf_2301, mf_3210};
    case 4:
        return {mf_01234567, mf_10325476, mf_23016745, mf_32107654,
                mf_45670123, mf_54761032, mf_67452301, mf_76543210};
    default:
        return {mf_01, mf_10};
    }
}

TModbusFormat DefaultByteOrder(int registers)
{
    // Each default must be among the orders ModbusByteOrders gives for the same count, or
    // FitToType would store an order the list does not offer.
    switch (registers) {
    case 2:
        return mf_1032;
    case 4:
        return mf_10325476;
    default:
        return mf_10;
    }
}

// A text counts as one register whatever its length, so a 4-register string is offered two orders
// and not the eight of a 4-register number.
int ByteOrderRegisters(const TModbusRegister& tag) { return tag.vType() == VT_BSTR ? 1 : tag.RegsCount(); }

namespace {

bool IsBool(const TTag& tag) { return tag.vType() == VT_BOOL; }
// Dates, flags and texts are never scaled.
bool CanScale(const TTag& tag) { return tag.vType() != VT_DATE && tag.vType() != VT_BOOL && tag.vType() != VT_BSTR; }

// The tag made to fit what the editor offers for its type.
void FitToType(TModbusRegister& tag)
{
    // A Bool tag lying in msRC that becomes a Word moves to the holding registers; one already in
    // msRHR or msRIR stays where it is.
    if (!IsBool(tag) && tag.SpaceType() != msRHR && tag.SpaceType() != msRIR)
        tag.SetSpaceType(msRHR);
    const int registers = ByteOrderRegisters(tag);
    const auto orders = ModbusByteOrders(registers);
    // An order that suits the new size is kept. When the count drops from 2 to 1, for example,
    // mf_1032 is no longer listed and mf_10 replaces it.
    if (std::find(orders.begin(), orders.end(), tag.DataFormat()) == orders.end())
        tag.SetDataFormat(DefaultByteOrder(registers));
    if (tag.LastBit() < tag.FirstBit())
        tag.SetLastBit(tag.FirstBit());
    // A scaled number turned into a flag, date or text would otherwise keep its scaling switched
    // on.
    if (!CanScale(tag))
        tag.SetEnableScale(false);
}

// The items of the lists that follow the tag's type and first bit.
void FillLists(TFormModel& form, const TModbusRegister& tag)
{
    // Items and Values are filled in step, one value for each text at the same place. Both are
    // emptied first because this runs again after every change of type or first bit.
    TFormField& spaces = form.Field("TagSpaceBox");
    spaces.Items.clear();
    spaces.Values.clear();
    for (const TSpaceItem& item : ModbusSpaceItems(IsBool(tag))) {
        spaces.Items.push_back(item.Text);
        spaces.Values.push_back(item.Space);
    }
    TFormField& orders = form.Field("TagDataFormatBox");
    orders.Items.clear();
    orders.Values.clear();
    for (TModbusFormat format : ModbusByteOrders(ByteOrderRegisters(tag))) {
        orders.Items.push_back(ModbusFormatText(format));
        orders.Values.push_back(format);
    }
    TFormField& lastBits = form.Field("BitsToBox");
    lastBits.Items.clear();
    lastBits.Values.clear();
    // With a first bit of 12 the list holds 12 to 15, so item 0 stands for bit 12; that is why the
    // values are stored beside the texts.
    for (int bit = tag.FirstBit(); bit <= 15; ++bit) {
        lastBits.Items.push_back(std::to_string(bit));
        lastBits.Values.push_back(bit);
    }
}

void Reload(TFormModel& form, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        form.Reload(name);
}

// "" when Text reads as an address of that tag, else the reason.
std::string AddressError(const TModbusRegister& tag, const std::string& text, bool writable)
{
    // The text is parsed into a throwaway register, so a refused address leaves the tag untouched.
    // Type and space are copied first because the way an address reads depends on them.
    TModbusRegister probe;
    probe.SetvType(tag.vType());
    probe.SetSpaceType(tag.SpaceType());
    try {
        probe.StringToAddr(text, writable);
        return {};
    } catch (const Exception& error) {
        return error.what();
    }
}

void AddAddressFields(TFormModel& form, TModbusRegister& reg)
{
    TFormField read = OnChange(TextField("TagAddressEdit", "Адрес чтения", [&reg] { return reg.AddrToString(false); },
                                         [&reg](const std::string& text) {
                                             reg.StringToAddr(text, false);
                                             // While the addresses are not split, the same text is
                                             // stored as the write address too, so the two cannot
                                             // drift apart.
                                             if (!reg.SplitAddres())
                                                 reg.StringToAddr(text, true);
                                         }));
    read.Check = [&reg](const std::string& text) { return AddressError(reg, text, false); };
    // The setter may have moved the write address along with the read one, and the other field has
    // to show it.
    read.Changed = [&form, &reg] {
        if (!reg.SplitAddres())
            form.Reload("WriteAddrEdit");
    };
    form.Add(std::move(read));
    TFormField write = OnChange(TextField("WriteAddrEdit", "Адрес записи", [&reg] { return reg.AddrToString(true); },
                                          [&reg](const std::string& text) { reg.StringToAddr(text, true); }));
    write.Check = [&reg](const std::string& text) { return AddressError(reg, text, true); };
    write.EnabledWhen = [&reg] { return reg.SplitAddres(); };
    form.Add(std::move(write));
    // Checked: the write address is set apart (the open padlock).
    TFormField lock = OnChange(CheckField("AddressLockButton", "Отдельный адрес записи",
                                          [&reg] { return reg.SplitAddres(); }, [&reg](bool split) {
                                              reg.SetSplitAddres(split);
                                              // Closing the lock copies the register and the bit
                                              // back from the read address. Opening it copies
                                              // nothing, so the separate address starts from the
                                              // value both had.
                                              if (!split) {
                                                  reg.SetWriteAddr(reg.Addr());
                                                  reg.SetWriteBitAddr(reg.BitAddr());
                                              }
                                          }));
    lock.Kind = TFieldKind::Toggle;
    lock.Changed = [&form] { form.Reload("WriteAddrEdit"); };
    form.Add(std::move(lock));
}

void AddTypeFields(TFormModel& form, TModbusRegister& reg, const TEditContext& context)
{
    std::vector<std::string> items;
    for (const TModbusTypeItem& item : ModbusTagTypes())
        items.push_back(item.Text);
    TFormField type = OnChange(ChoiceField("TagDataTypeBox", "Тип данных", items,
                                           [&reg] { return int64_t(ModbusTypeItemOf(reg)); },
                                           [&reg](int64_t item) { ApplyModbusTypeItem(reg, static_cast<int>(item)); }));
    // The order matters: the lists are built from the fitted tag, and the reloaded fields need
    // both the new lists and the new values. The context is captured by copy because the lambda
    // outlives this call.
    type.Changed = [&form, &reg, context] {
        FitToType(reg);
        FillLists(form, reg);
        Reload(form, {"TagAddressEdit", "WriteAddrEdit", "TagSpaceBox", "TagDataFormatBox", "TagDataSizeEdit",
                      "EnableBitsBox", "BitsFromBox", "BitsToBox", "EnableScaleBox"});
        RefillMQTTTagPage(form, reg, context);
    };
    form.Add(std::move(type));

    // The list is declared empty; FillLists supplies its items at load and again after a change of
    // type. The byte order and last bit lists work the same way.
    TFormField space = OnChange(ChoiceField("TagSpaceBox", "Команда чтения", {}, [&reg] { return int64_t(reg.SpaceType()); },
                                            [&reg](int64_t value) {
                                                reg.SetSpaceType(static_cast<TModbusSpaceType>(value));
                                            }));
    // A flag's address reads "register.bit" only in a register space.
    space.Changed = [&form] { Reload(form, {"TagAddressEdit", "WriteAddrEdit"}); };
    form.Add(std::move(space));

    form.Add(OnChange(ChoiceField("TagDataFormatBox", "Формат данных", {}, [&reg] { return int64_t(reg.DataFormat()); },
                                  [&reg](int64_t value) { reg.SetDataFormat(static_cast<TModbusFormat>(value)); })));

    TFormField size = OnChange(IntegerField("TagDataSizeEdit", "Размер в регистрах", 1, kMaxStringRegisters,
                                            [&reg] { return int64_t(reg.RegsCount()); },
                                            [&reg](int64_t value) { reg.SetRegsCount(static_cast<int>(value)); }));
    // The text repeats the value of kMaxStringRegisters, so the two must be changed together.
    size.RangeMessage = "Размер строки должен быть от 1 до 125 регистров";
    // For a number the field only shows the count; only a text may have it edited.
    size.EnabledWhen = [&reg] { return reg.vType() == VT_BSTR; };
    form.Add(std::move(size));
}

void AddBitFields(TFormModel& form, TModbusRegister& reg)
{
    // Significant bits apply to a Word alone; for other types the box and both bit lists are
    // disabled.
    const auto isWord = [&reg] { return reg.vType() == VT_UI2; };
    TFormField enable = OnChange(CheckField("EnableBitsBox", "Значимые биты", [&reg] { return reg.EnableBits(); },
                                            [&reg](bool value) { reg.SetEnableBits(value); }));
    enable.EnabledWhen = isWord;
    form.Add(std::move(enable));
    std::vector<std::string> bits;
    for (int bit = 0; bit <= 15; ++bit)
        bits.push_back(std::to_string(bit));
    const auto bitsOn = [&reg] { return reg.vType() == VT_UI2 && reg.EnableBits(); };
    TFormField first = OnChange(ChoiceField("BitsFromBox", "Первый бит", bits, [&reg] { return int64_t(reg.FirstBit()); },
                                            [&reg](int64_t value) { reg.SetFirstBit(static_cast<uint8_t>(value)); }));
    first.EnabledWhen = bitsOn;
    // The last bit never lies below the first.
    first.Changed = [&form, &reg] {
        // With bits 3 to 5 chosen, raising the first bit to 9 makes the last bit 9 as well, and
        // the last list then runs from 9 to 15.
        FitToType(reg);
        FillLists(form, reg);
        form.Reload("BitsToBox");
    };
    form.Add(std::move(first));
    TFormField last = OnChange(ChoiceField("BitsToBox", "Последний бит", {}, [&reg] { return int64_t(reg.LastBit()); },
                                           [&reg](int64_t value) { reg.SetLastBit(static_cast<uint8_t>(value)); }));
    last.EnabledWhen = bitsOn;
    form.Add(std::move(last));
}

} // namespace

void BuildModbusTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    // The cast to a reference throws std::bad_cast when the tag is not a Modbus register. From
    // here on reg and tag are the same object.
    auto& reg = dynamic_cast<TModbusRegister&>(tag);
    // The step is only registered here. It looks up fields that are added further down, so it must
    // not run before they exist.
    form.AddLoadStep([&form, &reg] {
        FitToType(reg);
        FillLists(form, reg);
    });
    form.AddPage("Настройки тега");
    form.Add(OnChange(TagNameField(tag)));
    AddAddressFields(form, reg);
    AddTypeFields(form, reg, context);
    AddBitFields(form, reg);
    form.Add(OnChange(AccessField(tag)));
    form.Add(OnChange(TextField(
        "TagDescriptionEdit", "Описание тега", [&tag] { return std::string(tag.Description()); },
        [&tag](const std::string& text) { tag.SetDescription(text); })));
    form.Add(OnChange(OPCUpdateField(tag)));
    form.Add(PollOnceField(tag));
    // The box name given here must match the one reloaded after a change of type, since that
    // change may switch scaling off.
    AddScalingPage(form, tag, "EnableScaleBox", [&tag] { return CanScale(tag); });
    AddMQTTTagPage(form, tag, context);
}

} // namespace quarn
