#pragma once
// The records of the OPC interfaces as they travel, member by member, and
// the history time argument.
#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/dbus/BusParams.h"
#include "platform/dbus/BusRecord.h"

namespace quarn {

// The most items, properties or elements of one browse or property call.
inline constexpr uint32_t kMaxBrowseItems = 1u << 20;
// The most items or attribute IDs of one history call, and samples of one answer.
inline constexpr uint32_t kMaxHdaItems = 65536;
inline constexpr uint32_t kMaxHdaSamples = 4'000'000;

const TBusRecord<OPCSERVERSTATUS>& ServerStatusRecord();
const TBusRecord<OPCITEMDEF>& ItemDefinitionRecords();
const TBusRecord<OPCITEMRESULT>& ItemResultRecords();
const TBusRecord<OPCITEMATTRIBUTES>& ItemAttributeRecords();
const TBusRecord<OPCITEMSTATE>& ItemStateRecords();
const TBusRecord<OPCITEMVQT>& ValueRecords();
const TBusRecord<OPCITEMPROPERTIES>& PropertySetRecords();
const TBusRecord<OPCBROWSEELEMENT>& BrowseElementRecords();
const TBusRecord<OPCHDA_ITEM>& HdaItemRecords();
const TBusRecord<OPCHDA_ATTRIBUTE>& HdaAttributeRecords();

// A history time, or none: "bbst", whether it is given, whether it is a
// text, the text, the FILETIME (Name+"Given", +"IsText", +"Text", +"Time").
struct THdaTimeKind : TBusParamKind {};
inline THdaTimeKind Time(std::string name) { return ParamKind<THdaTimeKind>(TBusParamKind::kPlain, std::move(name)); }

template <>
struct TBusParam<THdaTimeKind, OPCHDA_TIME*> {
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&);
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        bool Given = false;
        std::u16string Text;
        OPCHDA_TIME Time;
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState&);
        OPCHDA_TIME* Pass(const TBusParamKind&, const TBusCallState&);
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        void Write(TBusWriter& out, const OPCHDA_TIME* time, const TBusParamKind&, const TBusCallState&);
    };
};

} // namespace quarn
