/*
 * Describes, field by field, how the OPC structs travel over the bus, and how an optional
 * OPCHDA_TIME does. Each record function builds its description on the first call, in a
 * function-local static, and returns a reference to that same object from then on. Records nest: a
 * browse element embeds a property set, which in turn holds a run of properties. The time
 * parameter is handled by hand as four bus values, and Describe, Read and Write must agree on
 * their number, order and types.
 */
#include "opc/bus/OpcRecords.h"

namespace quarn {

// The field names are singular because this record describes one struct: the GetStatus row passes
// it to OutOne. The other records, whose names are mostly plural, describe item structs.
const TBusRecord<OPCSERVERSTATUS>& ServerStatusRecord()
{
    using R = OPCSERVERSTATUS;
    static const TBusRecord<R> record{
        Member("startTime", &R::ftStartTime),
        Member("currentTime", &R::ftCurrentTime),
        Member("lastUpdateTime", &R::ftLastUpdateTime),
        Member("serverState", &R::dwServerState),
        Member("groupCount", &R::dwGroupCount),
        Member("bandWidth", &R::dwBandWidth),
        Member("majorVersion", &R::wMajorVersion),
        Member("minorVersion", &R::wMinorVersion),
        Member("buildNumber", &R::wBuildNumber),
        Member("vendorInfo", &R::szVendorInfo),
    };
    return record;
}

// The access path and blob travel not.
const TBusRecord<OPCITEMDEF>& ItemDefinitionRecords()
{
    using R = OPCITEMDEF;
    static const TBusRecord<R> record{Member("itemIds", &R::szItemID), Member("active", &R::bActive),
                                      Member("clientHandles", &R::hClient),
                                      Member("requestedTypes", &R::vtRequestedDataType)};
    return record;
}

const TBusRecord<OPCITEMRESULT>& ItemResultRecords()
{
    using R = OPCITEMRESULT;
    static const TBusRecord<R> record{Member("serverHandles", &R::hServer),
                                      Member("canonicalTypes", &R::vtCanonicalDataType),
                                      Member("accessRights", &R::dwAccessRights)};
    return record;
}

// The access path travels not: a client gets an empty one.
const TBusRecord<OPCITEMATTRIBUTES>& ItemAttributeRecords()
{
    using R = OPCITEMATTRIBUTES;
    // Local gives a field no bus name, only its place in the struct. It is listed so that the
    // receiving side still sets szAccessPath.
    static const TBusRecord<R> record{
        Member("itemIds", &R::szItemID),
        Member("active", &R::bActive),
        Member("clientHandles", &R::hClient),
        Member("serverHandles", &R::hServer),
        Member("accessRights", &R::dwAccessRights),
        Member("requestedTypes", &R::vtRequestedDataType),
        Member("canonicalTypes", &R::vtCanonicalDataType),
        Member("euTypes", &R::dwEUType),
        Member("euInfo", &R::vEUInfo),
        Local(&R::szAccessPath),
    };
    return record;
}

const TBusRecord<OPCITEMSTATE>& ItemStateRecords()
{
    using R = OPCITEMSTATE;
    static const TBusRecord<R> record{Member("clientHandles", &R::hClient), Member("timeStamps", &R::ftTimeStamp),
                                      Member("qualities", &R::wQuality), Member("values", &R::vDataValue)};
    return record;
}

const TBusRecord<OPCITEMVQT>& ValueRecords()
{
    using R = OPCITEMVQT;
    // Quality and time stamp are listed whether or not their flags are set, so the flags must
    // travel too: without them a quality of 0 that was specified would look like one that wasn't.
    // Both flags go through TBoolAsNumber, unlike bActive in the item records.
    static const TBusRecord<R> record{
        Member("values", &R::vDataValue),
        Member<TBoolAsNumber>("qualitySpecified", &R::bQualitySpecified),
        Member("qualities", &R::wQuality),
        Member<TBoolAsNumber>("timeStampSpecified", &R::bTimeStampSpecified),
        Member("timeStamps", &R::ftTimeStamp),
    };
    return record;
}

namespace {

// A property's item ID travels not; an empty description stands for none.
const TBusRecord<OPCITEMPROPERTY>& PropertyRecords()
{
    using R = OPCITEMPROPERTY;
    static const TBusRecord<R> record{
        Member("propertyTypes", &R::vtDataType),
        Member("propertyIds", &R::dwPropertyID),
        Member<TTextOrNone>("propertyDescriptions", &R::szDescription),
        Member("propertyValues", &R::vValue),
        Member("propertyErrors", &R::hrErrorID),
        Local<TTextOrNone>(&R::szItemID),
    };
    return record;
}

} // namespace

const TBusRecord<OPCITEMPROPERTIES>& PropertySetRecords()
{
    using R = OPCITEMPROPERTIES;
    // dwNumProperties tells how many elements pItemProperties points to, and kMaxBrowseItems is
    // the limit given for it. A set with a count of 3 has three properties, each described by
    // PropertyRecords.
    static const TBusRecord<R> record{
        Member("setErrors", &R::hrErrorID),
        Run("propertyCounts", &R::dwNumProperties, kMaxBrowseItems, &R::pItemProperties, PropertyRecords()),
    };
    return record;
}

const TBusRecord<OPCBROWSEELEMENT>& BrowseElementRecords()
{
    using R = OPCBROWSEELEMENT;
    // ItemProperties is a struct held by value, so it is embedded without a name or count of its
    // own; its fields keep the names that PropertySetRecords gives them.
    static const TBusRecord<R> record{Member("names", &R::szName), Member("itemIds", &R::szItemID),
                                      Member("flags", &R::dwFlagValue),
                                      Embedded(&R::ItemProperties, PropertySetRecords())};
    return record;
}

const TBusRecord<OPCHDA_ITEM>& HdaItemRecords()
{
    using R = OPCHDA_ITEM;
    // One count covers three parallel arrays: with dwCount 4, sample 3 is the last, made up of the
    // fourth time stamp, quality and value.
    static const TBusRecord<R> record{
        Member("clientHandles", &R::hClient),
        Member("aggregates", &R::haAggregate),
        Run("valueCounts", &R::dwCount, kMaxHdaSamples,
            {Samples("timeStamps", &R::pftTimeStamps), Samples("qualities", &R::pdwQualities),
             Samples("values", &R::pvDataValues)}),
    };
    return record;
}

const TBusRecord<OPCHDA_ATTRIBUTE>& HdaAttributeRecords()
{
    using R = OPCHDA_ATTRIBUTE;
    static const TBusRecord<R> record{
        Member("clientHandles", &R::hClient),
        Run("valueCounts", &R::dwNumValues, kMaxHdaSamples,
            {Samples("timeStamps", &R::ftTimeStamps), Samples("values", &R::vAttributeValues)}),
        Member("attributeIds", &R::dwAttributeID),
    };
    return record;
}

// Turns one parameter into four bus arguments. A kind named "start" yields startGiven and
// startIsText as booleans, startText as a string and startTime as an unsigned 64-bit number. It is
// input only, so the list of results stays untouched.
void TBusParam<THdaTimeKind, OPCHDA_TIME*>::Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&)
{
    in.push_back({kind.Name + "Given", "b"});
    in.push_back({kind.Name + "IsText", "b"});
    in.push_back({kind.Name + "Text", "s"});
    in.push_back({kind.Name + "Time", "t"});
}

// Reads all four values even when Given is false, because Write sends four in every case and the
// next parameter starts after them. The first failed read ends the chain with E_INVALIDARG.
HRESULT TBusParam<THdaTimeKind, OPCHDA_TIME*>::TServe::Read(TBusReader& in, const TBusParamKind&, TBusCallState&)
{
    return in.Read(Given) && in.Read(Time.bString) && in.Read(Text) && in.Read(Time.ftTime) ? S_OK : E_INVALIDARG;
}

// The text only when the time is one.
OPCHDA_TIME* TBusParam<THdaTimeKind, OPCHDA_TIME*>::TServe::Pass(const TBusParamKind&, const TBusCallState&)
{
    if (!Given)
        return nullptr;
    // szTime points into this object's own Text, so the result is usable only while this object
    // lives and Text stays unchanged.
    Time.szTime = Time.bString ? Text.data() : nullptr;
    return &Time;
}

void TBusParam<THdaTimeKind, OPCHDA_TIME*>::TSend::Write(TBusWriter& out, const OPCHDA_TIME* time, const TBusParamKind&,
                                                         const TBusCallState&)
{
    // A null time is sent as false, false, an empty text and a zero FILETIME. The null test comes
    // first in each expression, so time is never dereferenced when null. For a text time, ftTime
    // is sent as well.
    out.Write(time != nullptr);
    out.Write(time != nullptr && time->bString);
    out.Write(time && time->bString ? WideStringView(time->szTime) : std::u16string_view());
    out.Write(time ? time->ftTime : FILETIME{});
}

} // namespace quarn
