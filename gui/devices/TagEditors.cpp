/*
 * Builds the forms of the tag editors as lists of fields that read and write the tag through small
 * getters and setters. The Build functions add load steps and pages in order and share the scaling
 * page, the MQTT page and the publish and subscribe boxes. The lambdas hold the form and the tag
 * by reference, so both must outlive the fields. Conditions look other fields up by name when they
 * are asked, which makes the field names part of the logic. While no known broker is bound, the
 * tag's own type sets its MQTT type, and that type decides which format fields show.
 */
#include "engine/MQTTBrokersStore.h"
#include "engine/Tag.h"
#include "gui/devices/Frames.h"
#include "platform/Formats.h"

namespace quarn {

namespace {

TFormField DescriptionField(TTag& tag, const std::string& name, const std::string& caption)
{
    return TextField(name, caption, [&tag] { return std::string(tag.Description()); },
                     [&tag](const std::string& text) { tag.SetDescription(text); });
}

// The MQTT data type items: code, and the string type for the texts.
struct TMQTTTypeItem {
    const char* Text;
    VARTYPE Code;
    TStringType StringType;
};

// The position in this table is the item number of the type list, so the list's getter and setter
// both depend on this order. The three text rows share VT_BSTR and differ by StringType alone; for
// the other rows StringType is ignored.
const TMQTTTypeItem kMQTTTypes[] = {
    {"Bool", VT_BOOL, stASCII},         {"Byte", VT_UI1, stASCII},
    {"ShortInt", VT_I1, stASCII},       {"Word", VT_UI2, stASCII},
    {"SmallInt", VT_I2, stASCII},       {"Integer", VT_I4, stASCII},
    {"DWord", VT_UI4, stASCII},         {"Int64", VT_I8, stASCII},
    {"Float", VT_R4, stASCII},          {"Double", VT_R8, stASCII},
    {"DateTime", VT_DATE, stASCII},     {"String (ASCII)", VT_BSTR, stASCII},
    {"String (Unicode)", VT_BSTR, stUnicode}, {"String (UTF8)", VT_BSTR, stUTF8},
};

// Finds the row by type code, and for VT_BSTR by string type too. A VT_BSTR tag with stUTF8 passes
// over rows 11 and 12 and gives 13, while a VT_R4 tag gives 8 whatever its string type.
int MQTTTypeItem(const TTag& tag)
{
    for (int i = 0; i < static_cast<int>(std::size(kMQTTTypes)); ++i)
        if (kMQTTTypes[i].Code == tag.MQTTDataType() &&
            (tag.MQTTDataType() != VT_BSTR || kMQTTTypes[i].StringType == tag.MQTTStringType()))
            return i;
    // A type with no row selects nothing in the list.
    return -1;
}

// Payloads with a byte order.
bool IsBinaryMQTTType(VARTYPE code)
{
    switch (code) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_I1: case VT_UI2: case VT_UI4: case VT_I8:
        return true;
    // VT_BOOL, VT_UI1 and VT_BSTR end here: their format list stays hidden and no byte order is
    // filled in for them.
    default:
        return false;
    }
}

// The item number is the QoS level itself, so the setters can cast it straight to uint8_t.
std::vector<std::string> QosItems() { return {"0", "1", "2"}; }

bool Checked(TFormModel& form, const char* name) { return form.Field(name).Checked; }

// "Публикация" (with retain and QoS while publishing) and "Подписка" (QoS while subscribing).
void AddPublishSubscribeFields(TFormModel& form, TTag& tag)
{
    // The setters write to the tag, but the conditions below read the boxes on the form. The MQTT
    // page and the MQTT device editor both use these fields, so a change here reaches both.
    TFormField publish = OnChange(CheckField("MQTTPublishCheckBox", "Опубликовать", [&tag] { return tag.MQTTPublish(); },
                                             [&tag](bool value) { tag.SetMQTTPublish(value); }));
    publish.Group = "Публикация";
    form.Add(std::move(publish));
    TFormField retain = OnChange(CheckField("MQTTRetainCheckBox", "Retain", [&tag] { return tag.MQTTRetain(); },
                                            [&tag](bool value) { tag.SetMQTTRetain(value); }));
    retain.Group = "Публикация";
    // The box is looked up by name at each call, because the local field has been moved into the
    // form and a reference to it would dangle.
    retain.VisibleWhen = [&form] { return Checked(form, "MQTTPublishCheckBox"); };
    form.Add(std::move(retain));
    TFormField pubQos = OnChange(ChoiceField("PublicComboBox", "Qos", QosItems(), [&tag] { return int64_t(tag.MQTTPUBQOS()); },
                                             [&tag](int64_t item) { tag.SetMQTTPUBQOS(static_cast<uint8_t>(item)); }));
    pubQos.Group = "Публикация";
    pubQos.VisibleWhen = [&form] { return Checked(form, "MQTTPublishCheckBox"); };
    form.Add(std::move(pubQos));
    TFormField subscribe = OnChange(CheckField("MQTTSubscribeCheckBox", "Подписаться",
                                               [&tag] { return tag.MQTTSubscribe(); },
                                               [&tag](bool value) { tag.SetMQTTSubscribe(value); }));
    subscribe.Group = "Подписка";
    form.Add(std::move(subscribe));
    TFormField subQos = OnChange(ChoiceField("SubscribeComboBox", "Qos", QosItems(), [&tag] { return int64_t(tag.MQTTSUBQOS()); },
                                             [&tag](int64_t item) { tag.SetMQTTSUBQOS(static_cast<uint8_t>(item)); }));
    subQos.Group = "Подписка";
    // Depends on the subscribe box alone, so the two QoS lists, which share a caption, show and
    // hide independently.
    subQos.VisibleWhen = [&form] { return Checked(form, "MQTTSubscribeCheckBox"); };
    form.Add(std::move(subQos));
}

// Scaling means nothing for a flag or a text.
bool CanScale(const TTag& tag) { return tag.vType() != VT_BOOL && tag.vType() != VT_BSTR; }

// A stored bound as a number; an empty or unreadable one shows 0.
double BoundValue(const Variant& bound)
{
    // Tested before the conversion, so a bound that was never set doesn't depend on how AsDouble
    // treats it.
    if (bound.IsEmpty() || bound.IsNull())
        return 0;
    try {
        return bound.AsDouble();
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

// Adds the four bounds and the limit box. The ranges condition enables all five fields, while
// judgeRaw tells whether equal sensor bounds are an error; they are separate so that a caller can
// judge the bounds by a different rule than the one that enables them.
void AddScaleBoundFields(TFormModel& form, TTag& tag, std::function<bool()> ranges, std::function<bool()> judgeRaw)
{
    // Pairs each field with the tag's getter and setter as member pointers, so one loop can
    // declare all four bounds.
    struct TBound {
        const char* Name;
        const char* Caption;
        Variant (TTag::*Get)() const;
        void (TTag::*Set)(const Variant&);
    };
    const TBound bounds[] = {
        {"MinRawEdit", "Минимальное значение датчика", &TTag::MinRaw, &TTag::SetMinRaw},
        {"MaxRawEdit", "Максимальное значение датчика", &TTag::MaxRaw, &TTag::SetMaxRaw},
        {"MinEuEdit", "Минимальное значение результата", &TTag::MinEu, &TTag::SetMinEu},
        {"MaxEuEdit", "Максимальное значение результата", &TTag::MaxEu, &TTag::SetMaxEu},
    };
    for (const TBound& bound : bounds) {
        // The member pointers are copied into the lambdas, since the array they come from is gone
        // once this function returns.
        TFormField field = NumberField(
            bound.Name, bound.Caption, [&tag, get = bound.Get] { return BoundValue((tag.*get)()); },
            [&tag, set = bound.Set](double value) { (tag.*set)(Variant(value)); });
        field.EnabledWhen = ranges;
        // The check sits on the upper sensor bound alone and reads the lower one from the form's
        // text, so it compares what is typed now, not what the tag holds. With 4 and 4 it reports
        // an error, with 4 and 20 it passes. If either text isn't a number this check stays
        // silent.
        if (std::string(bound.Name) == "MaxRawEdit")
            field.Check = [&form, judgeRaw](const std::string& text) {
                double min = 0;
                double max = 0;
                if (judgeRaw() && TFormModel::ParseNumber(form.Field("MinRawEdit").Text, min).empty() &&
                    TFormModel::ParseNumber(text, max).empty() && min == max)
                    return std::string("Границы значений датчика совпадают");
                return std::string();
            };
        form.Add(std::move(field));
    }
    TFormField limit = CheckField("BoundsCheckBox", "Ограничить результат границами",
                                  [&tag] { return tag.EnableBounds(); }, [&tag](bool value) { tag.SetEnableBounds(value); });
    // The last use of the condition, so it can be moved; the loop above had to copy it for each
    // bound.
    limit.EnabledWhen = std::move(ranges);
    form.Add(std::move(limit));
}

// The caller chooses the name of the scaling box, and the conditions below find the box by that
// same name. They keep their own copy of it because they run long after this call.
void AddScalingPage(TFormModel& form, TTag& tag, const std::string& scaleBox, std::function<bool()> canScale)
{
    form.AddPage("Масштабирование");
    TFormField scale = CheckField(scaleBox, "Включить масштабирование", [&tag] { return tag.EnableScale(); },
                                  [&tag](bool value) { tag.SetEnableScale(value); });
    // A box that is ticked but disabled doesn't open the bounds: their condition asks for both
    // states. The check for equal sensor bounds asks for the tick alone.
    scale.EnabledWhen = std::move(canScale);
    form.Add(std::move(scale));
    // Bounds of a tag that is not scaled mean nothing yet.
    AddScaleBoundFields(
        form, tag, [&form, scaleBox] { return form.Field(scaleBox).Checked && form.Field(scaleBox).Enabled; },
        [&form, scaleBox] { return form.Field(scaleBox).Checked; });
}

namespace {

// An unbound tag offers its own type first.
void OfferOwnMQTTType(TTag& tag, const TEditContext& context)
{
    // A missing broker store counts as unbound, and so does a GUID that the store doesn't know. A
    // bound tag keeps the MQTT type it has.
    const bool bound = context.Brokers && context.Brokers->FindBrokerByUID(tag.MQTTBrokerGuid()) >= 0;
    if (!bound)
        tag.SetMQTTDataType(tag.vType());
}

} // namespace

// The tag's MQTT type is settled first and the fields are reloaded after it; in the other order
// they would show the old type.
void RefillMQTTTagPage(TFormModel& form, TTag& tag, const TEditContext& context)
{
    OfferOwnMQTTType(tag, context);
    // These are the fields that depend on the type. A form may lack some of them, so each is
    // looked for before it is reloaded.
    for (const char* name : {"MQTTDataTypeBox", "DataFormatBox", "PointsEdit"})
        if (form.Find(name))
            form.Reload(name);
}

void AddMQTTTagPage(TFormModel& form, TTag& tag, const TEditContext& context)
{
    // The context is copied into the step, as the caller's reference may be gone when the step
    // runs. The tag is still held by reference.
    form.AddLoadStep([&tag, context] { OfferOwnMQTTType(tag, context); });
    form.AddPage("MQTT");
    form.Add(MQTTBrokerField(context, [&tag] { return tag.MQTTBrokerGuid(); },
                             [&tag](const std::string& name, const TGUID& guid) {
                                 // Name and GUID are stored together. The test for a bound tag
                                 // looks at the GUID alone, so the two must not drift apart.
                                 tag.SetMQTTBroker(name);
                                 tag.SetMQTTBrokerGuid(guid);
                             }));
    form.Add(OnChange(TextField("MQTTTopicEdit", "MQTT топик", [&tag] { return tag.MQTTTopic(); },
                                [&tag](const std::string& text) { tag.SetMQTTTopic(text); })));
    // The texts are taken in table order, which lets the setter use the chosen item as an index
    // into the same table.
    std::vector<std::string> typeItems;
    for (const TMQTTTypeItem& item : kMQTTTypes)
        typeItems.push_back(item.Text);
    TFormField type = OnChange(ChoiceField(
        "MQTTDataTypeBox", "Тип данных в брокере", typeItems, [&tag] { return int64_t(MQTTTypeItem(tag)); },
        [&tag](int64_t item) {
            tag.SetMQTTDataType(kMQTTTypes[item].Code);
            // The string type is written for text items alone, so a detour through a number type
            // leaves the stored one as it was.
            if (kMQTTTypes[item].Code == VT_BSTR)
                tag.SetMQTTStringType(kMQTTTypes[item].StringType);
        }));
    // Works from the type the setter has already put in the tag. Going from a text type with
    // mqttdfNone to Integer sets mqttdfLSB; going from Integer to Float with mqttdfMSB keeps
    // mqttdfMSB.
    type.Changed = [&form, &tag] {
        // A binary payload needs a byte order; keep the stored one when it has one.
        if (IsBinaryMQTTType(tag.MQTTDataType()) && tag.MQTTDataFormat() == mqttdfNone)
            tag.SetMQTTDataFormat(mqttdfLSB);
        // The byte order may just have been filled in on the tag, and the list has to show it.
        form.Reload("DataFormatBox");
    };
    form.Add(std::move(type));
    // Item 0 is mqttdfLSB and item 1 is mqttdfMSB. Any other stored format gives -1, so no item is
    // selected until the user picks one.
    TFormField format = OnChange(ChoiceField(
        "DataFormatBox", "Формат", {"Младшим байтом вперёд", "Старшим байтом вперёд"},
        [&tag] { return int64_t(tag.MQTTDataFormat() == mqttdfLSB ? 0 : tag.MQTTDataFormat() == mqttdfMSB ? 1 : -1); },
        [&tag](int64_t item) { tag.SetMQTTDataFormat(item == 0 ? mqttdfLSB : mqttdfMSB); }));
    format.VisibleWhen = [&tag] { return IsBinaryMQTTType(tag.MQTTDataType()); };
    form.Add(std::move(format));
    // The range 0 to 255 is what makes the cast to uint8_t lossless.
    TFormField points = OnChange(IntegerField("PointsEdit", "Знаков после запятой", 0, 255,
                                              [&tag] { return int64_t(tag.MQTTPoints()); },
                                              [&tag](int64_t value) { tag.SetMQTTPoints(static_cast<uint8_t>(value)); }));
    points.BelowMessage = "Допустимо только положительное число";
    // Decimals matter when a real number is sent as text. A VT_R8 tag with a string MQTT type
    // shows the field; a VT_I4 tag with the same MQTT type doesn't.
    points.VisibleWhen = [&tag] {
        return tag.MQTTDataType() == VT_BSTR && (tag.vType() == VT_R4 || tag.vType() == VT_R8);
    };
    form.Add(std::move(points));

    AddPublishSubscribeFields(form, tag);
}

const std::vector<std::pair<std::string, int>>& SimulationTagTypes()
{
    // Built at the first call and kept for the rest of the run, so the returned reference stays
    // valid. Text has a single entry here, without the encodings of the MQTT list.
    static const std::vector<std::pair<std::string, int>> types = {
        {"Bool", VT_BOOL}, {"Byte", VT_UI1},  {"ShortInt", VT_I1}, {"Word", VT_UI2},
        {"SmallInt", VT_I2}, {"Integer", VT_I4}, {"DWord", VT_UI4}, {"Int64", VT_I8},
        {"Float", VT_R4},  {"Double", VT_R8}, {"DateTime", VT_DATE}, {"String", VT_BSTR},
    };
    return types;
}

void BuildSimulationTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    form.Add(DescriptionField(tag, "TagDescriptionEdit", "Описание тега"));
    // Texts and type codes are filled side by side, so position n in one belongs to position n in
    // the other.
    std::vector<std::string> items;
    std::vector<int64_t> values;
    for (const auto& [text, type] : SimulationTagTypes()) {
        items.push_back(text);
        values.push_back(type);
    }
    TFormField type = OnChange(ChoiceField("TagDataTypeBox", "Тип переменной", items, [&tag] { return int64_t(tag.vType()); },
                                           [&tag](int64_t value) { tag.SetvType(static_cast<VARTYPE>(value)); }));
    // With Values set, the getter and setter deal in type codes instead of positions: choosing
    // "Word" passes VT_UI2, not 3.
    type.Values = values;
    // The MQTT page follows the new type.
    type.Changed = [&form, &tag, context] {
        // The same test for a bound tag as when the page is loaded, repeated because the type can
        // change while the form is open.
        if (!(context.Brokers && context.Brokers->FindBrokerByUID(tag.MQTTBrokerGuid()) >= 0))
            tag.SetMQTTDataType(tag.vType());
        // Comes after the tag's MQTT type is set, since a reload reads the tag.
        form.Reload("MQTTDataTypeBox");
        form.Reload("DataFormatBox");
    };
    form.Add(std::move(type));
    form.Add(OPCUpdateField(tag));
    AddMQTTTagPage(form, tag, context);
}

void BuildSimpleTagEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    // A flag or a text loses any scaling it had.
    form.AddLoadStep([&tag] {
        if (CanScale(tag))
            return;
        // Both flags and all four bounds go together, so no stale range is left behind on a tag
        // that can't be scaled. The emptied bounds show as 0 in the form.
        tag.SetEnableScale(false);
        tag.SetEnableBounds(false);
        for (auto set : {&TTag::SetMinRaw, &TTag::SetMaxRaw, &TTag::SetMinEu, &TTag::SetMaxEu})
            (tag.*set)(Variant());
    });
    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    form.Add(DescriptionField(tag, "TagDescriptionEdit", "Описание тега"));
    form.Add(OPCUpdateField(tag));
    // This string names the box and is also what the page's conditions search for.
    AddScalingPage(form, tag, "EnableSacelBox", [&tag] { return CanScale(tag); });
    AddMQTTTagPage(form, tag, context);
}

void BuildMQTTDeviceTagEditor(TFormModel& form, TTag& tag, const TEditContext&)
{
    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    form.Add(OnChange(TextField("MQTTTopicEdit", "MQTT топик", [&tag] { return tag.MQTTTopic(); },
                                [&tag](const std::string& text) { tag.SetMQTTTopic(text); })));
    // The name DataFormatBox stands for the string type here, while on the MQTT page it is the
    // byte order. The item number is cast straight to TStringType, so the items must stay in the
    // order of that enum.
    form.Add(OnChange(ChoiceField("DataFormatBox", "Тип строки", {"String (ASCII)", "String (Unicode)", "String (UTF8)"},
                                  [&tag] { return int64_t(tag.MQTTStringType()); },
                                  [&tag](int64_t item) { tag.SetMQTTStringType(static_cast<TStringType>(item)); })));
    AddPublishSubscribeFields(form, tag);
    form.Add(OPCUpdateField(tag));
    form.Add(DescriptionField(tag, "TagDescriptionEdit", "Описание"));
}

} // namespace quarn
