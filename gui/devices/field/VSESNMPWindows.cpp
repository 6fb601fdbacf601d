// The VSE and SNMP frames and the SNMP tag editor.
#include "gui/devices/field/FieldFrames.h"

#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/field/snmp/SNMPTag.h"
#include "drivers/field/vse/VSEDevice.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/Frames.h"
#include "gui/devices/field/FieldFrameParts.h"
#include "gui/devices/field/ScalePage.h"

#include <climits>

namespace quarn {

namespace {

void BuildVSEFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& meter = dynamic_cast<TVSEDevice&>(device);
    // One block source serves both the device page and the link page, so the two work on the same
    // read block.
    TBlockSource block = FirstReadBlock(device);
    // The meter's 16-bit serial number: larger ones are refused, not cut.
    AddSingleBlockDevicePage(form, device,
                             CountField(
                                 "IDEdit", "Серийный номер", UINT16_MAX, [&meter] { return int64_t(meter.ID()); },
                                 [&meter](int64_t value) { meter.SetID(static_cast<uint16_t>(value)); }),
                             block);
    AddSingleBlockLinkPage(form, block, "Период опроса по рез. каналу, мс");
    AddMQTTBindPage(form);
}

// A number of the SNMP frame: positive only, the caption naming it in the refusal.
TFormField PositiveField(const char* name, const char* caption, const char* subject, int64_t max,
                         std::function<int64_t()> get, std::function<void(int64_t)> set)
{
    // The lower bound is 1, so 0 is refused along with negative numbers. The subject starts the
    // refusal: "Количество параметров" gives "Количество параметров может быть только
    // положительным".
    TFormField field = IntegerField(name, caption, 1, max, std::move(get), std::move(set));
    field.BelowMessage = std::string(subject) + " может быть только положительным";
    field.Group = "";
    return field;
}

void BuildSNMPFrame(TFormModel& form, TDevice& device, const TEditContext&)
{
    auto& snmp = dynamic_cast<TSNMPDevice&>(device);
    form.AddPage("Устройство");
    form.Add(DeviceNameField(device));
    form.Add(DeviceDescriptionField(device));
    form.Add(EnablePollField(device, "EnableCheckBox"));
    form.AddPage("Связь");
    form.Add(CustomField("ChannelsFrame", kChannelsGroup));
    // The bound is INT_MAX here, not UINT32_MAX as in the two fields below, because the setter
    // casts to a signed int.
    form.Add(PositiveField(
        "ParamsCountEdit", "Максимальное кол-во параметров в пакете", "Количество параметров", INT_MAX,
        [&snmp] { return int64_t(snmp.MaxBlockSize()); },
        [&snmp](int64_t value) { snmp.SetMaxBlockSize(static_cast<int>(value)); }));
    form.Add(PositiveField(
        "TryCountEdit", "Макс. количество отказов", "Максимальное количество отказов", UINT32_MAX,
        [&snmp] { return int64_t(snmp.TryCount()); },
        [&snmp](int64_t value) { snmp.SetTryCount(static_cast<uint32_t>(value)); }));
    form.Add(PositiveField(
        "TryDelayEdit", "Ожидание после отказа, мс", "Ожидание после отказа", UINT32_MAX,
        [&snmp] { return int64_t(snmp.TryDelay()); },
        [&snmp](int64_t value) { snmp.SetTryDelay(static_cast<uint32_t>(value)); }));
    // The list runs opposite to the flag: item 0 means AllTagsBad is true, item 1 means false.
    // Getter and setter must be turned round together.
    form.Add(ChoiceField(
        "AllTagsComboBox", "Отсутствие связи с устройством", {"Все теги в BAD", "Любой из тегов в BAD"},
        [&snmp] { return int64_t(snmp.AllTagsBad() ? 0 : 1); },
        [&snmp](int64_t item) { snmp.SetAllTagsBad(item == 0); }));
    AddMQTTBindPage(form);
}

// ---- the tag editor ----

constexpr uint8_t kInteger = 2, kOctetString = 4, kObjectID = 6, kIPAddress = 64, kCounter = 65, kGauge = 66,
                  kTimeTicks = 67, kOpaque = 68, kCounter64 = 70;
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1; // 8209

// What a value of an ASN type shows as, by its decode form; VT_EMPTY: the
// tag keeps its type.
VARTYPE SNMPTagType(uint8_t asnType, uint8_t decode)
{
    // The decode form matters only for octet strings and time ticks; the other ASN types have one
    // fixed result.
    switch (asnType) {
    case kInteger:
        return VT_I4;
    case kOctetString:
        // Forms 0 and 1 (string and MAC address) are both text, 2 is a date, 3 a byte array.
        // DecodeItems does not offer 3, but a tag that already holds it gets its type here.
        return decode <= 1 ? VT_BSTR : decode == 2 ? VT_DATE : decode == 3 ? kByteArray : VT_EMPTY;
    case kObjectID:
    case kIPAddress:
        return VT_BSTR;
    case kCounter:
    case kGauge:
        return VT_UI4;
    case kTimeTicks:
        return decode == 0 ? VT_UI8 : decode == 1 ? VT_BSTR : VT_EMPTY;
    case kCounter64:
        return VT_UI8;
    case kOpaque:
        return kByteArray;
    default:
        return VT_EMPTY;
    }
}

// The position in the list is the decode index that SNMPTagType reads, so both must change
// together: item 2 of an octet string, "Дата и время", gives VT_DATE. An empty list means there is
// nothing to choose and hides DecodeBox.
std::vector<std::string> DecodeItems(uint8_t asnType)
{
    if (asnType == kOctetString)
        return {"Строка", "MAC адрес", "Дата и время"};
    if (asnType == kTimeTicks)
        return {"Счетчик", "Строка"};
    return {};
}

// The one rule for scaling, used both to clear the tag's flag and to decide about the scale page.
bool ScalableType(VARTYPE type) { return type != VT_DATE && type != VT_BSTR && type != kByteArray; }

// The tag's type from its ASN type and decode form; texts, dates and byte
// arrays are never scaled.
void UpdateTagType(TFormModel& form, TSNMPTag& tag)
{
    const VARTYPE type = SNMPTagType(tag.ASNType(), tag.DecodeIndex());
    if (type != VT_EMPTY && type != tag.vType())
        tag.SetvType(type);
    // Judged by the tag's own type after the update, which also covers VT_EMPTY, where the old
    // type stays. The flag is only ever cleared here: going from a string back to INTEGER leaves
    // scaling off until the user turns it on.
    if (!ScalableType(tag.vType()))
        tag.SetEnableScale(false);
    // The box may not be in the form, hence the Find. The reload makes it show a flag that was
    // just cleared in the tag.
    if (form.Find("EnableScaleBox"))
        form.Reload("EnableScaleBox");
}

// The OID as stored: one leading "." dropped.
std::string StoredOID(const std::string& text) { return !text.empty() && text[0] == '.' ? text.substr(1) : text; }

void BuildSNMPTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    auto& snmp = dynamic_cast<TSNMPTag&>(tag);
    // DecodeBox does not exist yet at this point, so the step can work only after all fields are
    // added. It fills the list from the tag's ASN type, since the field itself is declared with no
    // items.
    form.AddLoadStep([&form, &snmp] {
        form.Field("DecodeBox").Items = DecodeItems(snmp.ASNType());
        UpdateTagType(form, snmp);
    });
    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    form.Add(TextField("OIDEdit", "OID", [&snmp] { return snmp.OID(); },
                       [&snmp](const std::string& text) { snmp.SetOID(StoredOID(text)); }));
    // An ASN type not in the list (OPAQUE, from a file) shows none and is kept.
    TFormField type = ChoiceField(
        "DataTypeBox", "Тип данных",
        {"INTEGER", "GAUGE", "COUNTER", "COUNTER64", "OCTET STRING", "TIMETICKS", "IP ADDRESS", "OBJECT ID"},
        [&snmp] { return int64_t(snmp.ASNType()); },
        [&form, &snmp](int64_t asnType) {
            snmp.SetASNType(static_cast<uint8_t>(asnType));
            // An index kept from the old type could mean nothing in the new one: 2 is a date for
            // OCTET STRING, but TIMETICKS has only items 0 and 1. It must be reset before
            // UpdateTagType, which works out the type from it.
            snmp.SetDecodeIndex(0);
            form.Field("DecodeBox").Items = DecodeItems(snmp.ASNType());
            UpdateTagType(form, snmp);
            // Comes after the new items are in place, so that index 0 is shown from the new list.
            form.Reload("DecodeBox");
        });
    // Runs parallel to the captions above: the field's value is the ASN code, not the position, so
    // GAUGE stores 66. Both lists must keep the same order and length.
    type.Values = {kInteger, kGauge, kCounter, kCounter64, kOctetString, kTimeTicks, kIPAddress, kObjectID};
    // Taken at once, because the decode list, the tag's type and the scale flag all depend on it
    // while the dialog is open.
    type.Take = TTakeMode::OnChange;
    form.Add(std::move(type));
    TFormField decode = ChoiceField(
        "DecodeBox", "Расшифровка", {}, [&snmp] { return int64_t(snmp.DecodeIndex()); },
        [&form, &snmp](int64_t index) {
            snmp.SetDecodeIndex(static_cast<uint8_t>(index));
            UpdateTagType(form, snmp);
        });
    decode.Take = TTakeMode::OnChange;
    decode.VisibleWhen = [&form] { return !form.Field("DecodeBox").Items.empty(); };
    form.Add(std::move(decode));
    // Reads the check box by name when asked, not now, so it does not matter that the poll-once
    // field is added after the periods.
    const auto periodsEnabled = [&form] { return !form.Field("PollOnceCheckBox").Checked; };
    // Channel 0 is the main one and 1 the reserve. The lambdas copy the number, since the loop
    // variable is gone by the time they run.
    for (int channel = 0; channel < 2; ++channel) {
        TFormField period = IntegerField(
            channel == 0 ? "PeriodEdit" : "ResPeriodEdit",
            channel == 0 ? "Период опроса, мс" : "Период опроса по рез. каналу, мс", 0, UINT32_MAX,
            [&tag, channel] { return int64_t(tag.GetPeriod(channel)); },
            [&tag, channel](int64_t value) { tag.SetPeriod(channel, static_cast<uint32_t>(value)); });
        period.BelowMessage = "Период может быть только положительным!";
        period.EnabledWhen = periodsEnabled;
        form.Add(std::move(period));
    }
    form.Add(AccessField(tag));
    form.Add(TextField("DescrMemo", "Описание", [&tag] { return std::string(tag.Description()); },
                       [&tag](const std::string& text) { tag.SetDescription(text); }));
    form.Add(OPCUpdateField(tag));
    form.Add(PollOnceField(tag));
    // The condition is a function because the type can change while the dialog is open: picking
    // OCTET STRING as text makes it false.
    AddScalePage(form, tag, [&tag] { return ScalableType(tag.vType()); });
    AddMQTTTagPage(form, tag, context);
}

} // namespace

void RegisterVSESNMPWindows()
{
    // No NewTagEditor is given for the VSE, so that member keeps its default.
    RegisterKindWindows({.Kind = dtVSE, .DialogCaption = "Настройка ВСЭ И(БИ)-485", .Frame = BuildVSEFrame,
                         .ChooserCaption = "Расходомер ВСЭ И(БИ)-485", .ChooserPlace = 37, .ColumnLayout = "vse"});
    RegisterKindWindows({.Kind = dtSNMP, .DialogCaption = "Настройка SNMP устройства", .Frame = BuildSNMPFrame,
                         .NewTagEditor = TTagEditorKind::SNMPTag, .ChooserCaption = "SNMP устройство",
                         .ChooserPlace = 29, .ColumnLayout = "snmp"});
    RegisterTagEditor<TSNMPTag>(TTagEditorKind::SNMPTag, BuildSNMPTagEditor);
}

} // namespace quarn
