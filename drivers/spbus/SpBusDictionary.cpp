/*
 * Stores a model's channel types and parameter rows and searches them by linear walks. Plain rows
 * and element rows are kept apart, so a lookup for one kind never returns the other. Each row sits
 * behind its own unique_ptr, so the row pointers handed out stay valid when more rows are added,
 * for as long as the dictionary lives.
 */
#include "drivers/spbus/SpBusDictionary.h"

namespace quarn {

namespace {

TSpBusParamItem ItemOf(const TSpBusParam& row) { return {row.Name + " - " + row.Description, &row}; }

} // namespace

void TSpBusDictionary::AddChannelType(std::string caption, TSpChannelType type, int channelsCount)
{
    FChannels.push_back({std::move(caption), type});
    // The system type gets 0 whatever count is passed, which makes MakeTag put its tags on channel
    // 0.
    FChannelCounts.emplace_back(type, type == spSystem ? 0 : channelsCount);
}

void TSpBusDictionary::AddParam(int32_t param, std::string name, std::string description, bool readOnly,
                                TSpChannelType type, VARTYPE vType)
{
    // Index -1 marks the row as plain; LoadSettings uses the same value to choose between
    // FindParam and FindSubParam.
    FParams.push_back(std::make_unique<TSpBusParam>(
        TSpBusParam{param, -1, readOnly, type, std::move(name), std::move(description), vType}));
}

void TSpBusDictionary::AddSubParam(int32_t param, int32_t index, std::string name, std::string description,
                                   bool readOnly, TSpChannelType type, VARTYPE vType)
{
    FSubParams.push_back(std::make_unique<TSpBusParam>(
        TSpBusParam{param, index, readOnly, type, std::move(name), std::move(description), vType}));
}

int TSpBusDictionary::GetChannelsCount(TSpChannelType type) const
{
    for (const auto& [channelType, count] : FChannelCounts)
        if (channelType == type)
            return count;
    return 0;
}

std::vector<TSpBusParamItem> TSpBusDictionary::GetParamsList(TSpChannelType type) const
{
    std::vector<TSpBusParamItem> items;
    for (const auto& row : FParams)
        if (row->ChannelType == type)
            items.push_back(ItemOf(*row));
    return items;
}

std::vector<TSpBusParamItem> TSpBusDictionary::GetSubParamsList(int32_t param) const
{
    std::vector<TSpBusParamItem> items;
    // Elements are chosen by parameter number alone, whatever their channel type.
    for (const auto& row : FSubParams)
        if (row->Param == param)
            items.push_back(ItemOf(*row));
    return items;
}

const TSpBusParam* TSpBusDictionary::FindParam(int32_t param) const
{
    for (const auto& row : FParams)
        if (row->Param == param)
            return row.get();
    return nullptr;
}

const TSpBusParam* TSpBusDictionary::FindSubParam(int32_t param, int32_t index) const
{
    for (const auto& row : FSubParams)
        if (row->Param == param && row->ParamIndex == index)
            return row.get();
    return nullptr;
}

} // namespace quarn
