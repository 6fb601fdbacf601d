// The rows of the server object's interfaces for single items: browsing
// (IOPCBrowseServerAddressSpace, IOPCBrowse), item properties
// (IOPCItemProperties) and item reads and writes (IOPCItemIO). Calls by
// item ID carry at least one; the item IDs' count travels as their length.
#include "opc/bus/OpcBusTables.h"
#include "opc/bus/OpcRecords.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "platform/dbus/BusRow.h"

namespace quarn {

namespace {

// Shared by the three rows here that take a list of item IDs, so that they keep the same upper
// limit and the same lower limit of one.
TLengthKind ItemIds() { return Length("count", kMaxBrowseItems).NonEmpty(); }

// ---- IOPCBrowseServerAddressSpace ----

class TBrowseSpaceProxy final : public TProxyOf<IOPCBrowseServerAddressSpace> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCBrowseServerAddressSpace;

    // These proxy methods add no checks and no state: each passes its arguments to Send in
    // signature order, under its own method pointer. The row with the same pointer in
    // BrowseSpaceTable describes the same arguments in the same order, so a changed signature has
    // to be followed in both.
    HRESULT QueryOrganization(OPCNAMESPACETYPE* type) override { return Send<&I::QueryOrganization>(type); }
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) override
    {
        return Send<&I::ChangeBrowsePosition>(direction, name);
    }
    // The names come back as an enumerator object, not as an array, so the row has no count and no
    // limit for them.
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR mask, VARTYPE typeFilter, uint32_t accessFilter,
                             IEnumString** names) override
    {
        return Send<&I::BrowseOPCItemIDs>(type, mask, typeFilter, accessFilter, names);
    }
    HRESULT GetItemID(LPCWSTR name, LPWSTR* itemId) override { return Send<&I::GetItemID>(name, itemId); }
    HRESULT BrowseAccessPaths(LPCWSTR itemId, IEnumString** paths) override
    {
        return Send<&I::BrowseAccessPaths>(itemId, paths);
    }
};

TBusInterface BrowseSpaceTable()
{
    using I = IOPCBrowseServerAddressSpace;
    // One kind per parameter: BrowseOPCItemIDs takes five arguments and its row lists five kinds,
    // with Object for the enumerator that the call hands out.
    return BusTable<I, TBrowseSpaceProxy>(
        "IOPCBrowseServerAddressSpace",
        {BusRow<&I::QueryOrganization>("QueryOrganization", Out("organization")),
         BusRow<&I::ChangeBrowsePosition>("ChangeBrowsePosition", In("direction"), In("name")),
         BusRow<&I::BrowseOPCItemIDs>("BrowseOPCItemIDs", In("browseType"), In("mask"), In("typeFilter"),
                                      In("accessFilter"), Object("names")),
         BusRow<&I::GetItemID>("GetItemID", In("name"), Out("itemId")),
         BusRow<&I::BrowseAccessPaths>("BrowseAccessPaths", In("itemId"), Object("paths"))});
}

// ---- IOPCItemProperties ----

class TItemPropertiesProxy final : public TProxyOf<IOPCItemProperties> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCItemProperties;

    // Count is a result here: it gives the common length of the three arrays, so entry i of
    // propertyIds, descriptions and types belongs to one property.
    HRESULT QueryAvailableProperties(LPCWSTR itemId, uint32_t* count, uint32_t** propertyIds, LPWSTR** descriptions,
                                     VARTYPE** types) override
    {
        return Send<&I::QueryAvailableProperties>(itemId, count, propertyIds, descriptions, types);
    }
    HRESULT GetItemProperties(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, Variant** values,
                              HRESULT** errors) override
    {
        return Send<&I::GetItemProperties>(itemId, count, propertyIds, values, errors);
    }
    HRESULT LookupItemIDs(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, LPWSTR** newItemIds,
                          HRESULT** errors) override
    {
        return Send<&I::LookupItemIDs>(itemId, count, propertyIds, newItemIds, errors);
    }
};

TBusInterface ItemPropertiesTable()
{
    using I = IOPCItemProperties;
    // Equal to ItemIds() in name and limits, but what it counts are the property IDs of one item.
    // Both rows below that take a property list use this one kind.
    const TLengthKind properties = Length("count", kMaxBrowseItems).NonEmpty();
    return BusTable<I, TItemPropertiesProxy>(
        "IOPCItemProperties",
        {BusRow<&I::QueryAvailableProperties>("QueryAvailableProperties", In("itemId"),
                                              OutCount("count", kMaxBrowseItems), OutArray("propertyIds"),
                                              OutArray("descriptions"), OutArray("types")),
         BusRow<&I::GetItemProperties>("GetItemProperties", In("itemId"), properties, Array("propertyIds"),
                                       OutArray("values"), OutArray("errors")),
         // An empty item ID stands for none.
         BusRow<&I::LookupItemIDs>("LookupItemIDs", In("itemId"), properties, Array("propertyIds"),
                                   OutTextsOrNone("newItemIds"), OutArray("errors"))});
}

// ---- IOPCBrowse ----

class TBrowseProxy final : public TProxyOf<IOPCBrowse> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCBrowse;

    // Two lengths are in play: count covers itemIds and the returned sets, propertyCount only
    // propertyIds.
    HRESULT GetProperties(uint32_t count, LPCWSTR* itemIds, bool returnValues, uint32_t propertyCount,
                          const uint32_t* propertyIds, OPCITEMPROPERTIES** sets) override
    {
        return Send<&I::GetProperties>(count, itemIds, returnValues, propertyCount, propertyIds, sets);
    }
    // ContinuationPoint is the one argument here that goes both ways; moreElements, count and
    // elements are pure results.
    HRESULT Browse(LPCWSTR itemId, LPWSTR* continuationPoint, uint32_t maxElements, OPCBROWSEFILTER filter,
                   LPCWSTR elementNameFilter, LPCWSTR vendorFilter, bool returnAllProperties,
                   bool returnPropertyValues, uint32_t propertyCount, const uint32_t* propertyIds,
                   bool* moreElements, uint32_t* count, OPCBROWSEELEMENT** elements) override
    {
        return Send<&I::Browse>(itemId, continuationPoint, maxElements, filter, elementNameFilter, vendorFilter,
                                returnAllProperties, returnPropertyValues, propertyCount, propertyIds, moreElements,
                                count, elements);
    }
};

TBusInterface BrowseTable()
{
    using I = IOPCBrowse;
    // Of("count") ties the sets to the item count although propertyCount stands nearer: 3 items
    // with 2 property IDs give 3 sets, not 2. In Browse the elements need no such tie, as their
    // own count comes right before them. PropertyCount lacks NonEmpty in both rows, so a list of
    // no property IDs is allowed.
    return BusTable<I, TBrowseProxy>(
        "IOPCBrowse",
        {BusRow<&I::GetProperties>("GetProperties", ItemIds(), Array("itemIds"), In("returnValues"),
                                   Length("propertyCount", kMaxBrowseItems), Array("propertyIds"),
                                   OutRecords(PropertySetRecords()).Of("count")),
         // The continuation point given is the server's to free; the client
         // gets the new one in its place.
         BusRow<&I::Browse>("Browse", In("itemId"), InOut("continuationPoint"), In("maxElements"),
                            In("browseFilter"), In("elementNameFilter"), In("vendorFilter"),
                            In("returnAllProperties"), In("returnPropertyValues"),
                            Length("propertyCount", kMaxBrowseItems), Array("propertyIds"), Out("moreElements"),
                            OutCount("count", kMaxBrowseItems), OutRecords(BrowseElementRecords()))});
}

// ---- IOPCItemIO ----

class TItemIOProxy final : public TProxyOf<IOPCItemIO> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCItemIO;

    // Values, qualities, timeStamps and errors run parallel to itemIds, so the outcome for an item
    // stands at the item's own index.
    HRESULT Read(uint32_t count, LPCWSTR* itemIds, const uint32_t* maxAges, Variant** values, uint16_t** qualities,
                 FILETIME** timeStamps, HRESULT** errors) override
    {
        return Send<&I::Read>(count, itemIds, maxAges, values, qualities, timeStamps, errors);
    }
    // Entry i of vqts is written to entry i of itemIds; one count covers both and the errors.
    HRESULT WriteVQT(uint32_t count, LPCWSTR* itemIds, const OPCITEMVQT* vqts, HRESULT** errors) override
    {
        return Send<&I::WriteVQT>(count, itemIds, vqts, errors);
    }
};

TBusInterface ItemIOTable()
{
    using I = IOPCItemIO;
    // MaxAges has the kind ArrayOrZeros, while ReadMaxAge of the group interfaces uses the plain
    // Array; the two are not to be swapped when a row is copied.
    return BusTable<I, TItemIOProxy>(
        "IOPCItemIO",
        {BusRow<&I::Read>("Read", ItemIds(), Array("itemIds"), ArrayOrZeros("maxAges"), OutArray("values"),
                          OutArray("qualities"), OutArray("timeStamps"), OutArray("errors")),
         BusRow<&I::WriteVQT>("WriteVQT", ItemIds(), Array("itemIds"), Records(ValueRecords()),
                              OutArray("errors"))});
}

} // namespace

void AddOpcBrowseBusInterfaces(std::vector<TBusInterface>& tables)
{
    // A table function of this file takes effect only when its result is pushed here, since this
    // vector is what RegisterOpcBusInterfaces registers.
    tables.push_back(BrowseSpaceTable());
    tables.push_back(ItemPropertiesTable());
    tables.push_back(BrowseTable());
    tables.push_back(ItemIOTable());
}

} // namespace quarn
