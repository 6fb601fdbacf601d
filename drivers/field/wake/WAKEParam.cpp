/*
 * Keeps the parameter table and ties tags to it by full name. MakeParamText composes the texts,
 * TParamsList looks parameters up by them, and a tag stores the full name as its saved key while
 * BindParam adds the live pointer. The name survives copying and saving; the pointer does not, so
 * a copied or loaded tag has to be bound again.
 */
#include "drivers/field/wake/WAKEParam.h"

#include "foundation/SettingsAttributes.h"

#include <algorithm>

namespace quarn {

std::shared_ptr<const TParamText> MakeParamText(std::string groupName, std::string name, std::string description)
{
    auto text = std::make_shared<TParamText>();
    // The full name must be joined before the two strings are moved from below.
    text->FullName = groupName + "." + name;
    text->Name = std::move(name);
    text->Description = std::move(description);
    text->GroupName = std::move(groupName);
    return text;
}

// Starts with a text object rather than a null pointer, because the getters dereference FText
// unchecked.
TParam::TParam() : FText(MakeParamText({}, {}, {})) {}

// A parameter renamed alone gets texts of its own.
void TParam::SetName(std::string name) { FText = MakeParamText(FText->GroupName, std::move(name), FText->Description); }

// The shared texts are const, so a setter swaps in a new object and other devices keep the old
// one.
void TParam::SetDescription(std::string text) { FText = MakeParamText(FText->GroupName, FText->Name, std::move(text)); }

// This changes the full name too; bound tags hold their own copy of the old one, which is not
// updated here.
void TParam::SetGroupName(std::string name) { FText = MakeParamText(std::move(name), FText->Name, FText->Description); }

// ---- TParamsList ----

int TParamsList::Add(TParam* param)
{
    FList.push_back(param);
    return Count() - 1;
}

void TParamsList::Clear()
{
    if (FOwnObjects)
        for (TParam* param : FList)
            delete param;
    FList.clear();
}

void TParamsList::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    TParam* param = FList[static_cast<size_t>(index)];
    FList.erase(FList.begin() + index);
    if (FOwnObjects)
        delete param;
}

// An absent parameter gives index -1, which Delete ignores.
void TParamsList::Remove(TParam* param) { Delete(IndexOf(param)); }

int TParamsList::IndexOf(const TParam* param) const
{
    const auto found = std::find(FList.begin(), FList.end(), param);
    return found == FList.end() ? -1 : static_cast<int>(found - FList.begin());
}

TParam* TParamsList::GetItem(int index) const
{
    return index >= 0 && index < Count() ? FList[static_cast<size_t>(index)] : nullptr;
}

TParam* TParamsList::FindParam(const std::string& fullName) const
{
    const auto found = std::find_if(FList.begin(), FList.end(),
                                    [&](const TParam* param) { return param->FullName() == fullName; });
    return found == FList.end() ? nullptr : *found;
}

std::vector<std::pair<std::string, TParam*>> TParamsList::GetParamsList(const std::string& groupName) const
{
    std::vector<std::pair<std::string, TParam*>> names;
    for (TParam* param : FList)
        if (param->GroupName() == groupName)
            names.emplace_back(param->Name(), param);
    return names;
}

// ---- TParamTag ----

void TParamTag::SetSettingsFromParam(const TParam& param)
{
    // Only the key is stored here, not the pointer: the tag is not bound until BindParam runs.
    FInternalName = param.FullName();
    SetName(param.Name());
    SetDescription(param.Description());
    SetvType(param.Type());
    const TTagAccessType access = param.ReadBlock() && param.WriteBlock() ? atFull
                                  : param.ReadBlock()                     ? atRead
                                                                          : atWrite;
    SetAccessType(access);
    SetReadOnly(access == atRead);
}

void TParamTag::Assign(const TTag& source)
{
    TSimpleTag::Assign(source);
    // FParam is left out on purpose of the key: the copy knows which parameter it belongs to but
    // is not in that parameter's TagsList.
    if (const auto* tag = dynamic_cast<const TParamTag*>(&source))
        FInternalName = tag->FInternalName;
}

void TParamTag::SaveSettings(TXmlNode node) const
{
    TSimpleTag::SaveSettings(node);
    SetNodeAttribute(node, "intname", FInternalName);
}

void TParamTag::LoadSettings(TXmlNode node, TXmlAttributes& attributes)
{
    TSimpleTag::LoadSettings(node, attributes);
    FInternalName = GetNodeAttribute(attributes, "intname", std::string());
}

// ---- WAKE blocks and tags ----

void TWAKEBlock::Assign(const TBlock& source)
{
    TBlock::Assign(source);
    if (const auto* block = dynamic_cast<const TWAKEBlock*>(&source))
        FCmd = block->FCmd;
}

void TWAKETag::BindParam(TParam* param)
{
    SetParam(param);
    SetInternalName(param->FullName());
    if (vType() != param->Type())
        SetvType(param->Type());
    const bool writable = param->WriteBlock() != nullptr;
    SetAccessType(writable ? atFull : atRead);
    SetReadOnly(!writable);
    // The list is not searched for duplicates, so bind a tag once per parameter.
    param->TagsList().push_back(this);
}

std::unique_ptr<TTag> TWAKETag::CloneSelf() const
{
    auto tag = std::make_unique<TWAKETag>();
    tag->Assign(*this);
    return tag;
}

} // namespace quarn
