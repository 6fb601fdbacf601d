/*
 * Builds the settings forms of the electricity meters and the SPBus devices on the generic form
 * model. Each Build function casts the device to its own class, adds pages of fields and ends with
 * the MQTT page. The fields' lambdas hold references to the device and some to the form, so both
 * must stay alive while the fields are in use. Small helpers supply the parts that several meters
 * share: counts, passwords, link page, clock correction. The rule for the SET network number and
 * the mapping of SPBus addresses are plain functions, usable without a form.
 */
#include "gui/devices/meters/MeterFrames.h"

#include "drivers/electricity/Mercury20x.h"
#include "drivers/electricity/Mercury230.h"
#include "drivers/electricity/SetCounter.h"
#include "drivers/spbus/SpBusDevice.h"

#include <cstdint>
#include <limits>

namespace quarn {

namespace {

// Kept as int64_t, like the values the form handles, so that bounds and typed numbers are compared
// without wrapping.
constexpr int64_t kMaxUInt32 = std::numeric_limits<uint32_t>::max();
constexpr int64_t kMaxUInt16 = std::numeric_limits<uint16_t>::max();
constexpr const char* kNegative = "Параметр не может принимать отрицательное значение!";
constexpr size_t kPasswordLength = 6;

// A count or a period in ms: never negative, at most 32 bits.
TFormField CountField(const std::string& name, const std::string& caption, std::function<uint32_t()> get,
                      std::function<void(uint32_t)> set)
{
    // The getter and setter work in uint32_t while the form works in int64_t. The bounds 0 and
    // 4294967295 are what makes the narrowing in the setter lossless.
    TFormField field = IntegerField(
        name, caption, 0, kMaxUInt32, [get] { return int64_t(get()); },
        [set](int64_t value) { set(static_cast<uint32_t>(value)); });
    field.BelowMessage = kNegative;
    return field;
}

// A meter password: exactly 6 characters, shown as "*" where Masked.
TFormField PasswordField(const std::string& name, const std::string& caption, std::function<std::string()> get,
                         std::function<void(std::string)> set)
{
    TFormField field = TextField(name, caption, std::move(get),
                                 [set](const std::string& text) { set(text); });
    // An empty result means the password is accepted. "1234567" gets the first message and "12345"
    // the second; an empty text counts as too short.
    field.Check = [](const std::string& text) {
        if (text.size() > kPasswordLength)
            return std::string("Пароль не может иметь более 6 символов!");
        if (text.size() < kPasswordLength)
            return std::string("Пароль должен содержать 6 символов!");
        return std::string();
    };
    field.Masked = true;
    return field;
}

// The test period: seconds on screen, milliseconds stored.
template <class TMeter>
TFormField TestPeriodField(TMeter& meter)
{
    // Converted in both directions at the edge of the form: 60000 in the meter shows as 60, and a
    // typed 90 is stored as 90000. The two factors must stay equal.
    return CountField(
        "TestPeriodEdit", "Период тестирования, с", [&meter] { return meter.TestPeriod() / 1000; },
        [&meter](uint32_t seconds) { meter.SetTestPeriod(seconds * 1000); });
}

// "Связь": the channels and the tries after a failure.
template <class TMeter>
void AddMeterLinkPage(TFormModel& form, TMeter& meter)
{
    // A template, so that meters of different classes can share the page. Callers may add more
    // fields right after it, as the test period is, and those land on this page too.
    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", " Каналы связи "));
    form.Add(CountField("TryCountEdit", "Макс. кол-во отказов", [&meter] { return meter.TryCount(); },
                        [&meter](uint32_t value) { meter.SetTryCount(value); }));
    form.Add(CountField("TryDelayEdit", "Ожидание после отказа, мс", [&meter] { return meter.TryDelay(); },
                        [&meter](uint32_t value) { meter.SetTryDelay(value); }));
}

// The clock correction: the flag and the time of day, the time stored as typed.
template <class TMeter>
void AddCorrectionFields(TFormModel& form, TMeter& meter, const std::string& group)
{
    TFormField flag = CheckField("AutoCorrectTimeBox", "Автоматическая коррекция времени",
                                 [&meter] { return meter.AutoCorrectTime(); },
                                 [&meter](bool value) { meter.SetAutoCorrectTime(value); });
    flag.Hint = "Флаг разрешающий автоматическую коррекцию времени";
    form.Add(InGroup(std::move(flag), group));
    // One row for each part of the time. Index is the part's place in the arrays built by the
    // lambdas below: hour, minute, second.
    struct TPart {
        const char* Name;
        const char* Caption;
        const char* Hint;
        const char* Message;
        int64_t Max;
        int Index;
    };
    static const TPart parts[] = {
        {"HourEdit", "Час", "Час в который должна произойти коррекция времени", "Час должен быть в диапазоне от 0 до 23",
         23, 0},
        {"MinuteEdit", "Минута", "Минута в которую должна произойти коррекция времени",
         "Минута должна быть в диапазоне от 0 до 59", 59, 1},
        {"SecondEdit", "Секунда", "Секунда в которую должна произойти коррекция времени",
         "Секунда должна быть в диапазоне от 0 до 59", 59, 2},
    };
    for (const TPart& part : parts) {
        // Copied so that the lambdas hold a plain number and not a reference to the loop's row.
        const int index = part.Index;
        TFormField field = IntegerField(
            part.Name, part.Caption, 0, part.Max,
            [&meter, index] {
                const uint8_t time[] = {meter.HourCorr(), meter.MinCorr(), meter.SecondCorr()};
                return int64_t(time[index]);
            },
            [&meter, index](int64_t value) {
                // The meter takes the time only as a whole, so the setter reads all three parts,
                // replaces one and writes them back. With 10:30:00 stored, typing 45 as the minute
                // gives 10:45:00, and the other two parts are kept.
                uint8_t time[] = {meter.HourCorr(), meter.MinCorr(), meter.SecondCorr()};
                time[index] = static_cast<uint8_t>(value);
                meter.SetCorrectionTime(time[0], time[1], time[2]);
            });
        field.Hint = part.Hint;
        field.RangeMessage = part.Message;
        // Each part is taken as soon as it changes. As the setters read the current time afresh,
        // the parts can be changed in any order without undoing one another.
        form.Add(InGroup(OnChange(std::move(field)), group));
    }
}

} // namespace

void BuildMercuryFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& meter = dynamic_cast<TMercury230&>(device);
    // The range 1 to 240 fits the uint8_t cast. The two messages repeat these bounds in words and
    // must change with them.
    TFormField id = IntegerField("IDEdit", "Сетевой номер", 1, 240, [&meter] { return int64_t(meter.ID()); },
                                 [&meter](int64_t value) { meter.SetID(static_cast<uint8_t>(value)); });
    id.BelowMessage = "Сетевой номер не может быть меньше 1!";
    id.RangeMessage = "Сетевой номер не может быть больше 240!";
    OpenDevicePage(form, device, std::move(id));
    form.Add(EnablePollField(device, "EnableBlockCheckBox"));
    const std::string password = " Пароль ";
    // The item's position is stored as the level itself: 0 for "Потребитель", 1 for "Хозяин".
    form.Add(InGroup(ChoiceField("UserLevelBox", "Доступ", {"Потребитель", "Хозяин"},
                                 [&meter] { return int64_t(meter.UserLevel()); },
                                 [&meter](int64_t value) { meter.SetUserLevel(static_cast<uint8_t>(value)); }),
                     password));
    form.Add(InGroup(PasswordField("UserPasswordEdit", "Пароль", [&meter] { return meter.UserPassword(); },
                                   [&meter](std::string text) { meter.SetUserPassword(std::move(text)); }),
                     password));
    form.Add(InGroup(CheckField("HexCheckBox", "Пароль в HEX символах", [&meter] { return meter.HexPassword(); },
                                [&meter](bool value) { meter.SetHexPassword(value); }),
                     password));

    AddMeterLinkPage(form, meter);
    form.Add(TestPeriodField(meter));

    form.AddPage("Разное");
    // The bounds come from TMercury230, but the messages below spell out 15 and 255, so a change
    // of those constants needs new texts as well.
    TFormField buffer = IntegerField(
        "BuffSizeEdit", "Размер буфера для чтения профиля", TMercury230::kMinInSize, TMercury230::kMaxInSize,
        [&meter] { return int64_t(meter.MaxInSize()); },
        [&meter](int64_t value) { meter.SetMaxInSize(static_cast<uint16_t>(value)); });
    buffer.BelowMessage = "Размер буфера не может быть менее 15 байт!";
    buffer.RangeMessage = "Размер буфера не может быть более 255 байт!";
    form.Add(std::move(buffer));
    AddCorrectionFields(form, meter, " Коррекция времени ");
    const std::string ratios = " Коэффициенты Ki и Ku ";
    // The items stand for the values of TMerc230KoeffType, so their order must follow that enum.
    // The getter lets only ktDevice and ktManual through; any other stored value shows as ktNone,
    // so that one button is always chosen.
    TFormField koef = ChoiceField(
        "KoefRadioGroup", "", {"Без коэффициентов", "Использовать коэффициенты прибора", "Ручной ввод коэффициентов"},
        [&meter] { return int64_t(meter.UseKoef() == ktDevice || meter.UseKoef() == ktManual ? meter.UseKoef() : ktNone); },
        [&meter](int64_t value) { meter.SetUseKoef(static_cast<TMerc230KoeffType>(value)); });
    koef.Kind = TFieldKind::Radio;
    // One control name for each item, in the order of the captions above.
    koef.ItemNames = {"NotUseDeviceKoefRadioBox", "UseDeviceKoefRadioBox", "ManualDeviceKoefRadioBox"};
    form.Add(InGroup(std::move(koef), ratios));
    // Looks at the button chosen in the form, not at the meter, so Ki and Ku open for typing as
    // soon as the manual choice is made there.
    const auto manual = [&form] { return form.Field("KoefRadioGroup").Index == ktManual; };
    TFormField ki = NumberField("KiEdit", "Ki", [&meter] { return meter.Ki(); }, [&meter](double value) { meter.SetKi(value); });
    ki.EnabledWhen = manual;
    form.Add(InGroup(std::move(ki), ratios));
    TFormField ku = NumberField("KuEdit", "Ku", [&meter] { return meter.Ku(); }, [&meter](double value) { meter.SetKu(value); });
    ku.EnabledWhen = manual;
    form.Add(InGroup(std::move(ku), ratios));

    AddMQTTBindPage(form);
}

std::string SetIDError(const std::string& text, bool extended)
{
    // This field never enters a form; it only carries the bounds and the message to ParseInteger,
    // so the number is read by the form's own rules.
    TFormField range;
    range.Min = 0;
    // "300" is refused without the extended number and accepted with it.
    range.Max = extended ? kMaxUInt32 : 255;
    range.RangeMessage = "Недопустимый сетевой адрес!";
    int64_t value = 0;
    std::string error = TFormModel::ParseInteger(range, text, value);
    // Zero is checked apart because Min is 0 for both kinds: "0" is a valid short number but not a
    // valid extended one. It gets the same message as a number out of range.
    if (error.empty() && extended && value == 0)
        error = range.RangeMessage;
    return error;
}

bool StoreSetID(TSetCounter& device, const std::string& text, bool extended)
{
    // The check must come first: std::stoll throws on text that is no number, and the cast would
    // cut one wider than 32 bits.
    if (!SetIDError(text, extended).empty())
        return false;
    device.SetID(static_cast<uint32_t>(std::stoll(text)));
    return true;
}

// Written as a list of exceptions, so a kind not named here counts as having an extended number.
bool HasExtendedID(TDeviceType kind) { return kind != dtSet4TM01 && kind != dtSet4TM02 && kind != dtSet4TM03; }

void BuildPsCh4Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& meter = dynamic_cast<TSetCounter&>(device);
    // Taken from the device's kind once and copied into the lambdas, as the kind does not depend
    // on what is typed.
    const bool extendable = HasExtendedID(device.DeviceType());
    // The models without an extended number never keep one.
    form.AddLoadStep([&meter, extendable] {
        if (!extendable)
            meter.SetExtendedID(false);
    });
    // The check box goes into the copy at once, so the copy tells the rule.
    const auto extended = [&meter] { return meter.ExtendedID(); };
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    // A text field and not an integer one, because its bounds change with the check box. The
    // setter drops the result of StoreSetID: a refused text leaves the old number in the meter.
    TFormField id = TextField("IDEdit", "Сетевой номер", [&meter] { return std::to_string(meter.ID()); },
                              [&meter, extended](const std::string& text) { StoreSetID(meter, text, extended()); });
    // Asks for the flag at each check, so the same text can pass or fail depending on the box.
    id.Check = [extended](const std::string& text) { return SetIDError(text, extended()); };
    form.Add(OnChange(std::move(id)));
    TFormField ext = CheckField("ExtCheckBox", "Расширенный сетевой номер", [&meter] { return meter.ExtendedID(); },
                                [&meter](bool value) { meter.SetExtendedID(value); });
    ext.VisibleWhen = [extendable] { return extendable; };
    // The number is judged again by the new rule.
    ext.Changed = [&form] { form.EnterText("IDEdit", form.Field("IDEdit").Text); };
    // The flag has to be in the meter before the number is judged again, since the rule reads it
    // from there. With "0" typed, ticking the box turns a valid number into a refused one.
    form.Add(OnChange(std::move(ext)));
    form.Add(DeviceDescriptionField(device));
    form.Add(EnablePollField(device, "EnableBlockCheckBox"));
    const std::string passwords = " Пароли ";
    form.Add(InGroup(PasswordField("UserPasswordEdit", "Потребитель", [&meter] { return meter.UserPassword(); },
                                   [&meter](std::string text) { meter.SetUserPassword(std::move(text)); }),
                     passwords));
    TFormField admin = PasswordField("AdminPasswordEdit", "Хозяин", [&meter] { return meter.AdminPassword(); },
                                     [&meter](std::string text) { meter.SetAdminPassword(std::move(text)); });
    // The field is declared with its getter and setter but is not shown.
    admin.VisibleWhen = [] { return false; };
    form.Add(InGroup(std::move(admin), passwords));

    AddMeterLinkPage(form, meter);
    form.Add(TestPeriodField(meter));
    // The meter cannot use a chunk outside these bounds.
    TFormField buffer = IntegerField(
        "MaxBuffSizeEdit", "Максимальный размер буфера", TSetCounter::kMinInSize, TSetCounter::kMaxInSize,
        [&meter] { return int64_t(meter.MaxInSize()); },
        [&meter](int64_t value) { meter.SetMaxInSize(static_cast<uint16_t>(value)); });
    buffer.Hint = "Размер буфера для приема профилей мощностей";
    form.Add(std::move(buffer));

    form.AddPage("Коррекция времени");
    // No group caption is needed, as these fields have a page of their own.
    AddCorrectionFields(form, meter, "");

    AddMQTTBindPage(form);
}

void BuildMercury200Frame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& meter = dynamic_cast<TMercury20x&>(device);
    // The number may use all 32 bits here, unlike the Mercury 230, but 0 is still refused.
    TFormField id = IntegerField("IDEdit", "Сетевой номер", 1, kMaxUInt32, [&meter] { return int64_t(meter.ID()); },
                                 [&meter](int64_t value) { meter.SetID(static_cast<uint32_t>(value)); });
    id.BelowMessage = "Сетевой номер не может быть меньше 1!";
    OpenDevicePage(form, device, std::move(id));
    form.Add(EnablePollField(device, "EnableBlockCheckBox"));

    AddMeterLinkPage(form, meter);

    AddMQTTBindPage(form);
}

const std::vector<std::string>& SpBusSelfAddressItems()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Item 0 means no address, items 1 to 32 are the addresses 0 to 31, and items 33 to 64 are 128
    // to 159. The two functions below depend on this order.
    static const std::vector<std::string> items = [] {
        std::vector<std::string> list{"Не используется"};
        for (int i = 0; i < 32; ++i)
            list.push_back(std::to_string(i));
        for (int i = 0; i < 32; ++i)
            list.push_back("128 + " + std::to_string(i));
        return list;
    }();
    return items;
}

int SpBusSelfAddressItem(int32_t selfID)
{
    if (selfID >= 0 && selfID <= 31)
        return selfID + 1;
    // The second block starts at item 33, hence 95: 128 gives 33 and 159 gives 64. An address
    // between the blocks, such as 40, falls through to item 0.
    if (selfID >= 128 && selfID <= 159)
        return selfID - 95;
    return 0;
}

// The inverse of SpBusSelfAddressItem for the listed addresses: item 1 gives 0, item 33 gives 128,
// item 64 gives 159. A change to one function needs the same change in the other.
int32_t SpBusSelfIDOfItem(int item)
{
    if (item >= 1 && item <= 32)
        return item - 1;
    if (item >= 33 && item <= 64)
        return item + 95;
    return -1;
}

void BuildSpBusDeviceFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& spbus = dynamic_cast<TSpBusDevice&>(device);
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    TFormField self = ChoiceField(
        "SelfAddressBox", "Собственный адрес", SpBusSelfAddressItems(),
        [&spbus] { return int64_t(SpBusSelfAddressItem(spbus.SelfID())); },
        [&spbus](int64_t item) { spbus.SetSelfID(SpBusSelfIDOfItem(static_cast<int>(item))); });
    form.Add(std::move(self));
    form.Add(IntegerField("IDEdit", "ID", 0, 255, [&spbus] { return int64_t(spbus.ID()); },
                          [&spbus](int64_t value) { spbus.SetID(static_cast<uint8_t>(value)); }));
    form.Add(EnablePollField(device, "EnableBlockCheckBox"));
    form.Add(DeviceDescriptionField(device));

    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", " Каналы связи "));
    // The upper bound matches the uint16_t the setter casts to.
    form.Add(IntegerField("ParamsCountEdit", "Максимально количество параметров в пакете", 0, kMaxUInt16,
                          [&spbus] { return int64_t(spbus.MaxParamsCount()); },
                          [&spbus](int64_t value) { spbus.SetMaxParamsCount(static_cast<uint16_t>(value)); }));
    form.Add(CountField("TryCountEdit", "Макс. количество отказов", [&spbus] { return spbus.TryCount(); },
                        [&spbus](uint32_t value) { spbus.SetTryCount(value); }));
    form.Add(CountField("TryDelayEdit", "Ожидание после отказа, мс", [&spbus] { return spbus.ErrorDelay(); },
                        [&spbus](uint32_t value) { spbus.SetErrorDelay(value); }));
    // Item 0 stands for true and item 1 for false, so both lambdas turn the flag round.
    TFormField allBad = ChoiceField(
        "AllTagsComboBox", "Отсутствие связи с устройством", {"Все теги в BAD", "Любой из тегов в BAD"},
        [&device] { return int64_t(device.AllTagsBad() ? 0 : 1); },
        [&device](int64_t item) { device.SetAllTagsBad(item == 0); });
    form.Add(std::move(allBad));

    AddMQTTBindPage(form);
}

} // namespace quarn
