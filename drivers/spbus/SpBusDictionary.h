#pragma once
// The parameter dictionary of an SPBus model: which parameters and array
// elements the model offers, under which channel type, with which names,
// descriptions, value types and whether they may be written.
//
// A model's dictionary is made once per process from its catalogue (a table
// of rows, see SpBusCatalogue.h) and shared read-only by all its devices.
// Rows keep the order in which they were added; every list returned follows
// it, and lookups find the first matching row.
#include "platform/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

enum TSpChannelType : uint8_t {
    spSystem = 0,   // the instrument's own parameters; channel number 0
    spAdd = 1,      // additional channels
    spMain = 2,     // main lines
    spPipe = 3,     // pipelines
    spConsumer = 4, // consumers
    spReg = 5,      // regulators
};

struct TSpBusParam {
    int32_t Param = 0;
    int32_t ParamIndex = -1; // -1: a plain parameter
    bool ReadOnly = false;
    TSpChannelType ChannelType = spSystem;
    std::string Name;
    std::string Description;
    VARTYPE vType = VT_BSTR;
};

// A caption the tag editor shows and the channel type it stands for.
struct TSpBusChannelCaption {
    std::string Caption;
    TSpChannelType ChannelType = spSystem;
};

// One item of a list for the tag editor: "name - description" and its row.
struct TSpBusParamItem {
    std::string Text;
    const TSpBusParam* Row = nullptr;
};

class TSpBusDictionary {
public:
    // ---- building (the catalogue only) ----
    void AddChannelType(std::string caption, TSpChannelType type, int channelsCount);
    void AddParam(int32_t param, std::string name, std::string description, bool readOnly, TSpChannelType type,
                  VARTYPE vType);
    void AddSubParam(int32_t param, int32_t index, std::string name, std::string description, bool readOnly,
                     TSpChannelType type, VARTYPE vType);

    // ---- reading ----
    // The captions in the order the tag editor offers them.
    const std::vector<TSpBusChannelCaption>& ChannelsList() const { return FChannels; }
    // Numbered channels of that type; 0 for a type without them (always spSystem).
    int GetChannelsCount(TSpChannelType type) const;
    // The plain rows of that type / the element rows of that number, in order.
    std::vector<TSpBusParamItem> GetParamsList(TSpChannelType type) const;
    std::vector<TSpBusParamItem> GetSubParamsList(int32_t param) const;
    // The first matching row; nullptr when none.
    const TSpBusParam* FindParam(int32_t param) const;
    const TSpBusParam* FindSubParam(int32_t param, int32_t index) const;

    const std::vector<std::unique_ptr<TSpBusParam>>& Params() const { return FParams; }
    const std::vector<std::unique_ptr<TSpBusParam>>& SubParams() const { return FSubParams; }

private:
    std::vector<TSpBusChannelCaption> FChannels;
    std::vector<std::pair<TSpChannelType, int>> FChannelCounts;
    std::vector<std::unique_ptr<TSpBusParam>> FParams;
    std::vector<std::unique_ptr<TSpBusParam>> FSubParams;
};

} // namespace quarn
