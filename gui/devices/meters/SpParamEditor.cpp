/*
 * Builds the page on which a tag's channel type, channel number, parameter and element are chosen,
 * the type deciding which numbers and parameters are offered and the parameter deciding the
 * elements. A shared TSpChoice holds the chosen indexes and the lists behind them, and closures
 * stored in the form read and change it. The load step turns the tag's values into indexes, a
 * change in a box refills the boxes that depend on it, and OkCheck turns the indexes back into tag
 * values.
 */
#include "gui/devices/meters/SpParamEditor.h"

#include "drivers/spbus/SpBusDevice.h"
#include "drivers/spbus/SpBusParamTag.h"

#include <limits>
#include <memory>

namespace quarn {

namespace {

// What the editor has chosen so far; the tag itself changes only at OK.
struct TSpChoice {
    const TSpBusDictionary* Dictionary = nullptr;
    std::vector<TSpChannelType> Types; // per channel-type item
    // In this and the other item indexes -1 means that nothing is chosen.
    int TypeItem = -1;
    int ChannelsCount = 0;
    int NumberItem = -1;
    std::vector<TSpBusParamItem> Params; // per parameter item
    int ParamItem = -1;
    std::vector<TSpBusParamItem> Elements; // per element item
    int ElementItem = -1;
    // Follows ParamItem only when showElements or fillParams runs. OkCheck relies on this pointer,
    // not on the index, so a change of ParamItem must be followed by one of them.
    const TSpBusParam* Param = nullptr; // the entry of the parameter item

    // A type without numbered channels, like no type at all, counts as spSystem, both for the
    // parameter list and for the value stored at OK. ChannelsCount must already belong to the
    // current TypeItem.
    TSpChannelType Type() const
    {
        return TypeItem >= 0 && TypeItem < static_cast<int>(Types.size()) && ChannelsCount > 0 ? Types[TypeItem]
                                                                                               : spSystem;
    }
};

std::vector<std::string> Texts(const std::vector<TSpBusParamItem>& items)
{
    std::vector<std::string> texts;
    for (const TSpBusParamItem& item : items)
        texts.push_back(item.Text);
    return texts;
}

// Makes a box without items whose value is the TSpChoice member given by the member pointer. Its
// closures share ownership of the choice, which keeps it alive for the closures that hold only a
// plain pointer.
TFormField Choice(const std::string& name, const std::string& caption, int TSpChoice::*index,
                  const std::shared_ptr<TSpChoice>& choice)
{
    TFormField field = ChoiceField(
        name, caption, {}, [choice, index] { return int64_t((*choice).*index); },
        [choice, index](int64_t item) { (*choice).*index = static_cast<int>(item); });
    // The index must reach TSpChoice at once, because the Changed handlers read it from there.
    field.Take = TTakeMode::OnChange;
    return field;
}

} // namespace

void BuildSpParamEditor(TFormModel& form, TTag& tag, const TEditContext& context)
{
    auto& spTag = dynamic_cast<TSpBusParamTag&>(tag);
    const auto* device = dynamic_cast<const TSpBusDevice*>(context.Device);
    auto choice = std::make_shared<TSpChoice>();
    // Used when the context has no SPBus device, so that the lists come from an empty dictionary
    // and not through a null pointer. It is static because closures refer to it after this
    // function returns.
    static const TSpBusDictionary kEmpty;
    choice->Dictionary = device ? &device->Dictionary() : &kEmpty;
    TSpChoice* state = choice.get();
    const TSpBusDictionary& dictionary = *choice->Dictionary;
    // A tag without a parameter is named after the entry chosen.
    const auto propose = [&form, &spTag](const TSpBusParam* entry) {
        // Param() is not set before OK, so on a new tag each further choice replaces the proposed
        // texts, while a tag that already had a parameter keeps its own.
        if (!entry || spTag.Param() != 0)
            return;
        form.EnterText("TagNameEdit", entry->Name);
        form.EnterText("DescrMemo", entry->Description);
    };
    const auto showElements = [&form, state, &spTag, propose, &dictionary] {
        state->Param = state->ParamItem >= 0 && state->ParamItem < static_cast<int>(state->Params.size())
                           ? state->Params[state->ParamItem].Row
                           : nullptr;
        state->Elements.clear();
        state->ElementItem = -1;
        if (state->Param) {
            state->Elements = dictionary.GetSubParamsList(state->Param->Param);
            propose(state->Param);
            // The tag's stored element is found by row address. If the list of a newly chosen
            // parameter lacks it, ElementItem stays -1 and the user has to pick an element.
            if (spTag.ParamIndex() != -1)
                if (const TSpBusParam* element = dictionary.FindSubParam(spTag.Param(), spTag.ParamIndex()))
                    for (size_t i = 0; i < state->Elements.size(); ++i)
                        if (state->Elements[i].Row == element) {
                            state->ElementItem = static_cast<int>(i);
                            propose(element);
                        }
        }
        form.Field("IndexBox").Items = Texts(state->Elements);
        form.Field("IndexBox").Index = state->ElementItem;
    };
    // Clears the element side too, since its rows belonged to the parameter just dropped.
    const auto fillParams = [&form, state, &dictionary] {
        state->Params = dictionary.GetParamsList(state->Type());
        state->ParamItem = -1;
        state->Param = nullptr;
        state->Elements.clear();
        state->ElementItem = -1;
        form.Field("SpParamBox").Items = Texts(state->Params);
        form.Field("SpParamBox").Index = -1;
        form.Field("IndexBox").Items.clear();
        form.Field("IndexBox").Index = -1;
    };
    const auto fillNumbers = [&form, state, &dictionary] {
        // Type() cannot be used here: it looks at ChannelsCount, which still holds the previous
        // type's count until the next statement.
        const TSpChannelType chosen =
            state->TypeItem >= 0 && state->TypeItem < static_cast<int>(state->Types.size()) ? state->Types[state->TypeItem]
                                                                                              : spSystem;
        state->ChannelsCount = dictionary.GetChannelsCount(chosen);
        std::vector<std::string> numbers;
        for (int i = 1; i <= state->ChannelsCount; ++i)
            numbers.push_back(std::to_string(i));
        state->NumberItem = -1;
        form.Field("SpChNumBox").Items = numbers;
        form.Field("SpChNumBox").Index = -1;
    };

    form.AddPage("Настройки тега");
    form.Add(TagNameField(tag));
    std::vector<std::string> typeItems;
    for (const TSpBusChannelCaption& caption : dictionary.ChannelsList()) {
        typeItems.push_back(caption.Caption);
        choice->Types.push_back(caption.ChannelType);
    }
    TFormField type = Choice("SpChannelBox", "Тип канала", &TSpChoice::TypeItem, choice);
    type.Items = typeItems;
    type.Changed = [fillNumbers, fillParams] {
        // Numbers come first: fillParams calls Type(), and a stale ChannelsCount of 0 would make
        // it list the spSystem parameters for a type that has channels.
        fillNumbers();
        fillParams();
    };
    form.Add(std::move(type));
    TFormField number = Choice("SpChNumBox", "Номер канала", &TSpChoice::NumberItem, choice);
    number.VisibleWhen = [state] { return state->ChannelsCount > 0; };
    form.Add(std::move(number));
    TFormField param = Choice("SpParamBox", "Параметр", &TSpChoice::ParamItem, choice);
    param.Changed = showElements;
    form.Add(std::move(param));
    TFormField element = Choice("IndexBox", "Элемент параметра", &TSpChoice::ElementItem, choice);
    element.EnabledWhen = [state] { return !state->Elements.empty(); };
    element.Changed = [state, propose] {
        if (state->ElementItem >= 0 && state->ElementItem < static_cast<int>(state->Elements.size()))
            propose(state->Elements[state->ElementItem].Row);
    };
    form.Add(std::move(element));
    const auto periodsEnabled = [&form] { return !form.Field("PollOnceCheckBox").Checked; };
    for (int index : {0, 1}) {
        TFormField period = IntegerField(
            index == 0 ? "PeriodEdit" : "ResPeriodEdit",
            index == 0 ? "Период опроса, мс" : "Период опроса по рез. каналу, мс", 0,
            std::numeric_limits<uint32_t>::max(), [&tag, index] { return int64_t(tag.GetPeriod(index)); },
            [&tag, index](int64_t value) { tag.SetPeriod(index, static_cast<uint32_t>(value)); });
        period.EnabledWhen = periodsEnabled;
        form.Add(std::move(period));
    }
    form.Add(OPCUpdateField(tag));
    form.Add(PollOnceField(tag));
    form.Add(TextField("DescrMemo", "Описание", [&tag] { return std::string(tag.Description()); },
                       [&tag](const std::string& text) { tag.SetDescription(text); }));
    AddMQTTTagPage(form, tag, context);

    // Shows the tag: its type, number, parameter and element.
    form.AddLoadStep([state, &spTag, &dictionary, fillNumbers, fillParams, showElements] {
        state->TypeItem = -1;
        for (size_t i = 0; i < state->Types.size(); ++i)
            if (state->Types[i] == spTag.ChannelType()) {
                state->TypeItem = static_cast<int>(i);
                break;
            }
        // Each fill resets the index of its own box, so the tag's number can be restored only
        // after fillNumbers and its parameter only after fillParams.
        fillNumbers();
        // With 6 channels, channel 4 becomes item 3, and OK adds the 1 back. A channel outside 1
        // to ChannelsCount leaves the number unselected.
        if (spTag.Channel() >= 1 && spTag.Channel() <= state->ChannelsCount)
            state->NumberItem = spTag.Channel() - 1;
        fillParams();
        if (const TSpBusParam* found = dictionary.FindParam(spTag.Param())) {
            for (size_t i = 0; i < state->Params.size(); ++i)
                if (state->Params[i].Row == found)
                    state->ParamItem = static_cast<int>(i);
            showElements();
        }
    });

    form.OkCheck = [&form, &spTag, state](std::string& focus) {
        spTag.SetChannelType(state->Type());
        spTag.SetChannel(state->ChannelsCount > 0 && state->NumberItem >= 0 ? state->NumberItem + 1 : 0);
        // Every type with numbered channels needs its number.
        if (state->ChannelsCount > 0 && state->NumberItem < 0) {
            form.OkMessage = "Не выбран номер канала!";
            focus = "SpChNumBox";
            return false;
        }
        if (!state->Param) {
            form.OkMessage = "Не выбран параметр!";
            focus = "SpParamBox";
            return false;
        }
        if (state->ElementItem < 0 && !state->Elements.empty()) {
            form.OkMessage = "Не выбран элемент параметра!";
            focus = "IndexBox";
            return false;
        }
        const TSpBusParam* entry = state->Param;
        // -1 marks a tag bound to the parameter itself and not to one of its elements;
        // showElements tests for the same value.
        spTag.SetParamIndex(-1);
        if (state->ElementItem >= 0) {
            entry = state->Elements[state->ElementItem].Row;
            spTag.SetParamIndex(entry->ParamIndex);
        }
        // With an element chosen, entry is the element's own row, so the value type and the
        // read-only flag come from it and not from the parameter above it.
        spTag.SetParam(entry->Param);
        spTag.SetvType(entry->vType);
        spTag.SetOnlyForRead(entry->ReadOnly);
        return true;
    };
}

} // namespace quarn
