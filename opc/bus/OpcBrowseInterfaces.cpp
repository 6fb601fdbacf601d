// The marshalling of the server object's interfaces for single items:
// browsing (IOPCBrowseServerAddressSpace, IOPCBrowse), item properties
// (IOPCItemProperties) and item reads and writes (IOPCItemIO). Records
// travel as parallel arrays; property sets as per-set errors and counts
// followed by the records of all sets one after the other.
#include "opc/bus/OpcBusTables.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "platform/dbus/ComBus.h"

#include <algorithm>

namespace quarn {

namespace {

// The most items, properties or elements one call carries.
constexpr uint32_t kMaxItems = 1u << 20;

std::vector<const char16_t*> Pointers(const std::vector<std::u16string>& texts)
{
    std::vector<const char16_t*> pointers;
    for (const std::u16string& text : texts)
        pointers.push_back(text.c_str());
    return pointers;
}

template <class T>
T* TaskMemCopy(const std::vector<T>& items)
{
    auto* copy = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * std::max<size_t>(items.size(), 1)));
    if (copy)
        std::copy(items.begin(), items.end(), copy);
    return copy;
}

// Texts as an array of task-memory strings (each one too); nullptr when out of memory.
LPWSTR* TaskMemTexts(const std::vector<std::u16string>& texts)
{
    auto* array = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * std::max<size_t>(texts.size(), 1)));
    if (!array)
        return nullptr;
    for (size_t i = 0; i < texts.size(); ++i)
        if (!(array[i] = TaskMemWideString(std::u16string_view(texts[i])))) {
            while (i > 0)
                CoTaskMemFree(array[--i]);
            CoTaskMemFree(array);
            return nullptr;
        }
    return array;
}

void WriteTexts(TBusWriter& out, const LPWSTR* texts, uint32_t count)
{
    std::vector<std::u16string> copies;
    for (uint32_t i = 0; texts && i < count; ++i)
        copies.emplace_back(WideStringView(texts[i]));
    out.WriteArray(copies.data(), static_cast<uint32_t>(copies.size()));
}

void WritePropertySets(TBusWriter& out, const OPCITEMPROPERTIES* sets, uint32_t count)
{
    std::vector<int32_t> setErrors, errors;
    std::vector<uint32_t> counts, ids;
    std::vector<uint16_t> types;
    std::vector<std::u16string> descriptions;
    std::vector<Variant> values;
    for (uint32_t s = 0; sets && s < count; ++s) {
        setErrors.push_back(sets[s].hrErrorID);
        counts.push_back(sets[s].dwNumProperties);
        for (uint32_t p = 0; sets[s].pItemProperties && p < sets[s].dwNumProperties; ++p) {
            const OPCITEMPROPERTY& record = sets[s].pItemProperties[p];
            types.push_back(record.vtDataType);
            ids.push_back(record.dwPropertyID);
            descriptions.emplace_back(WideStringView(record.szDescription));
            values.push_back(record.vValue);
            errors.push_back(record.hrErrorID);
        }
    }
    out.WriteArray(setErrors.data(), static_cast<uint32_t>(setErrors.size()));
    out.WriteArray(counts.data(), static_cast<uint32_t>(counts.size()));
    out.WriteArray(types.data(), static_cast<uint32_t>(types.size()));
    out.WriteArray(ids.data(), static_cast<uint32_t>(ids.size()));
    out.WriteArray(descriptions.data(), static_cast<uint32_t>(descriptions.size()));
    out.WriteArray(values.data(), static_cast<uint32_t>(values.size()));
    out.WriteArray(errors.data(), static_cast<uint32_t>(errors.size()));
}

// Fills Count sets (made by the caller) from what WritePropertySets wrote.
bool ReadPropertySets(TBusReader& in, OPCITEMPROPERTIES* sets, uint32_t count)
{
    std::vector<int32_t> setErrors, errors;
    std::vector<uint32_t> counts, ids;
    std::vector<uint16_t> types;
    std::vector<std::u16string> descriptions;
    std::vector<Variant> values;
    if (!in.ReadArray(setErrors, count, kMaxItems) || !in.ReadArray(counts, count, kMaxItems))
        return false;
    uint64_t total = 0;
    for (const uint32_t n : counts)
        total += n;
    if (total > kMaxItems)
        return false;
    const auto n = static_cast<uint32_t>(total);
    if (!in.ReadArray(types, n, kMaxItems) || !in.ReadArray(ids, n, kMaxItems) ||
        !in.ReadArray(descriptions, n, kMaxItems) || !in.ReadArray(values, n, kMaxItems) ||
        !in.ReadArray(errors, n, kMaxItems))
        return false;
    size_t next = 0;
    for (uint32_t s = 0; s < count; ++s) {
        OPCITEMPROPERTIES& set = sets[s];
        set.hrErrorID = setErrors[s];
        if (counts[s] == 0)
            continue;
        set.pItemProperties = TaskMemRecords<OPCITEMPROPERTY>(counts[s]);
        if (!set.pItemProperties)
            return false;
        set.dwNumProperties = counts[s];
        for (uint32_t p = 0; p < counts[s]; ++p, ++next) {
            OPCITEMPROPERTY& record = set.pItemProperties[p];
            record.vtDataType = types[next];
            record.dwPropertyID = ids[next];
            record.vValue = values[next];
            record.hrErrorID = errors[next];
            if (!descriptions[next].empty() &&
                !(record.szDescription = TaskMemWideString(std::u16string_view(descriptions[next]))))
                return false;
        }
    }
    return true;
}

// ---- IOPCBrowseServerAddressSpace ----

class TBrowseSpaceProxy final : public TProxyOf<IOPCBrowseServerAddressSpace> {
public:
    using TProxyOf::TProxyOf;

    HRESULT QueryOrganization(OPCNAMESPACETYPE* type) override
    {
        if (!type)
            return E_INVALIDARG;
        uint32_t got = 0;
        const HRESULT hr = Invoke(
            "QueryOrganization", [](TBusWriter&) {}, [&](TBusReader& results) { return results.Read(got); });
        *type = static_cast<OPCNAMESPACETYPE>(got);
        return hr;
    }
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) override
    {
        return Invoke("ChangeBrowsePosition", [&](TBusWriter& args) {
            args.Write(static_cast<uint32_t>(direction));
            args.Write(name);
        });
    }
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR mask, VARTYPE typeFilter, uint32_t accessFilter,
                             IEnumString** names) override
    {
        if (!names)
            return E_INVALIDARG;
        *names = nullptr;
        return Invoke(
            "BrowseOPCItemIDs",
            [&](TBusWriter& args) {
                args.Write(static_cast<uint32_t>(type));
                args.Write(mask);
                args.Write(static_cast<uint16_t>(typeFilter));
                args.Write(accessFilter);
            },
            [&](TBusReader& results) {
                return results.ReadInterface(IEnumString::IID, reinterpret_cast<void**>(names));
            });
    }
    HRESULT GetItemID(LPCWSTR name, LPWSTR* itemId) override
    {
        if (!itemId)
            return E_INVALIDARG;
        *itemId = nullptr;
        std::u16string got;
        const HRESULT hr = Invoke(
            "GetItemID", [&](TBusWriter& args) { args.Write(name); },
            [&](TBusReader& results) { return results.Read(got); });
        if (FAILED(hr))
            return hr;
        return (*itemId = TaskMemWideString(std::u16string_view(got))) ? hr : E_OUTOFMEMORY;
    }
    HRESULT BrowseAccessPaths(LPCWSTR itemId, IEnumString** paths) override
    {
        if (!paths)
            return E_INVALIDARG;
        *paths = nullptr;
        return Invoke(
            "BrowseAccessPaths", [&](TBusWriter& args) { args.Write(itemId); },
            [&](TBusReader& results) {
                return results.ReadInterface(IEnumString::IID, reinterpret_cast<void**>(paths));
            });
    }
};

TBusInterface BrowseSpaceTable()
{
    using I = IOPCBrowseServerAddressSpace;
    return {I::IID,
            BusInterfaceName("IOPCBrowseServerAddressSpace"),
            {BusMethod<I>("QueryOrganization", "", "organization:u",
                          [](I& space, TBusReader&, TBusWriter& results) -> HRESULT {
                              OPCNAMESPACETYPE type{};
                              const HRESULT hr = space.QueryOrganization(&type);
                              results.Write(static_cast<uint32_t>(type));
                              return hr;
                          }),
             BusMethod<I>("ChangeBrowsePosition", "direction:u name:s", "",
                          [](I& space, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t direction = 0;
                              std::u16string name;
                              if (!args.Read(direction) || !args.Read(name))
                                  return E_INVALIDARG;
                              return space.ChangeBrowsePosition(static_cast<OPCBROWSEDIRECTION>(direction),
                                                                name.c_str());
                          }),
             BusMethod<I>("BrowseOPCItemIDs", "browseType:u mask:s typeFilter:q accessFilter:u", "names:o",
                          [](I& space, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t type = 0, access = 0;
                              std::u16string mask;
                              uint16_t typeFilter = 0;
                              if (!args.Read(type) || !args.Read(mask) || !args.Read(typeFilter) ||
                                  !args.Read(access))
                                  return E_INVALIDARG;
                              TComPtr<IEnumString> names;
                              const HRESULT hr = space.BrowseOPCItemIDs(static_cast<OPCBROWSETYPE>(type),
                                                                        mask.c_str(), typeFilter, access, names.Put());
                              results.WriteInterface(names.Get());
                              return hr;
                          }),
             BusMethod<I>("GetItemID", "name:s", "itemId:s",
                          [](I& space, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string name;
                              if (!args.Read(name))
                                  return E_INVALIDARG;
                              LPWSTR id = nullptr;
                              const HRESULT hr = space.GetItemID(name.c_str(), &id);
                              results.Write(static_cast<LPCWSTR>(id));
                              CoTaskMemFree(id);
                              return hr;
                          }),
             BusMethod<I>("BrowseAccessPaths", "itemId:s", "paths:o",
                          [](I& space, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string id;
                              if (!args.Read(id))
                                  return E_INVALIDARG;
                              TComPtr<IEnumString> paths;
                              const HRESULT hr = space.BrowseAccessPaths(id.c_str(), paths.Put());
                              results.WriteInterface(paths.Get());
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TBrowseSpaceProxy(proxy); }};
}

// ---- IOPCItemProperties ----

class TItemPropertiesProxy final : public TProxyOf<IOPCItemProperties> {
public:
    using TProxyOf::TProxyOf;

    HRESULT QueryAvailableProperties(LPCWSTR itemId, uint32_t* count, uint32_t** propertyIds, LPWSTR** descriptions,
                                     VARTYPE** types) override
    {
        if (!count || !propertyIds || !descriptions || !types)
            return E_INVALIDARG;
        *count = 0;
        *propertyIds = nullptr;
        *descriptions = nullptr;
        *types = nullptr;
        std::vector<uint32_t> ids;
        std::vector<std::u16string> texts;
        std::vector<uint16_t> vts;
        const HRESULT hr = Invoke(
            "QueryAvailableProperties", [&](TBusWriter& args) { args.Write(itemId); },
            [&](TBusReader& results) {
                return results.ReadArrayUpTo(ids, kMaxItems) &&
                       results.ReadArray(texts, static_cast<uint32_t>(ids.size()), kMaxItems) &&
                       results.ReadArray(vts, static_cast<uint32_t>(ids.size()), kMaxItems);
            });
        if (FAILED(hr))
            return hr;
        *propertyIds = TaskMemCopy(ids);
        *descriptions = TaskMemTexts(texts);
        *types = TaskMemCopy(vts);
        if (!*propertyIds || !*descriptions || !*types) {
            CoTaskMemFree(*propertyIds);
            for (size_t i = 0; *descriptions && i < texts.size(); ++i)
                CoTaskMemFree((*descriptions)[i]);
            CoTaskMemFree(*descriptions);
            CoTaskMemFree(*types);
            *propertyIds = nullptr;
            *descriptions = nullptr;
            *types = nullptr;
            return E_OUTOFMEMORY;
        }
        *count = static_cast<uint32_t>(ids.size());
        return hr;
    }
    HRESULT GetItemProperties(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, Variant** values,
                              HRESULT** errors) override
    {
        if (!values || !errors)
            return E_INVALIDARG;
        *values = nullptr;
        *errors = nullptr;
        if (count == 0 || !propertyIds)
            return E_INVALIDARG;
        std::vector<Variant> got;
        std::vector<int32_t> codes;
        const HRESULT hr = Invoke(
            "GetItemProperties",
            [&](TBusWriter& args) {
                args.Write(itemId);
                args.WriteArray(propertyIds, count);
            },
            [&](TBusReader& results) {
                return results.ReadArray(got, count, kMaxItems) && results.ReadArray(codes, count, kMaxItems);
            });
        if (FAILED(hr))
            return hr;
        *values = TaskMemRecords<Variant>(count);
        *errors = TaskMemCopy(codes);
        if (!*values || !*errors) {
            FreeTaskMemRecords(*values, count);
            CoTaskMemFree(*errors);
            *values = nullptr;
            *errors = nullptr;
            return E_OUTOFMEMORY;
        }
        std::copy(got.begin(), got.end(), *values);
        return hr;
    }
    HRESULT LookupItemIDs(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, LPWSTR** newItemIds,
                          HRESULT** errors) override
    {
        if (!newItemIds || !errors)
            return E_INVALIDARG;
        *newItemIds = nullptr;
        *errors = nullptr;
        if (count == 0 || !propertyIds)
            return E_INVALIDARG;
        std::vector<std::u16string> ids;
        std::vector<int32_t> codes;
        const HRESULT hr = Invoke(
            "LookupItemIDs",
            [&](TBusWriter& args) {
                args.Write(itemId);
                args.WriteArray(propertyIds, count);
            },
            [&](TBusReader& results) {
                return results.ReadArray(ids, count, kMaxItems) && results.ReadArray(codes, count, kMaxItems);
            });
        if (FAILED(hr))
            return hr;
        // An empty text stands for no item ID.
        *newItemIds = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * count));
        *errors = TaskMemCopy(codes);
        if (!*newItemIds || !*errors) {
            CoTaskMemFree(*newItemIds);
            CoTaskMemFree(*errors);
            *newItemIds = nullptr;
            *errors = nullptr;
            return E_OUTOFMEMORY;
        }
        for (uint32_t i = 0; i < count; ++i)
            (*newItemIds)[i] = ids[i].empty() ? nullptr : TaskMemWideString(std::u16string_view(ids[i]));
        return hr;
    }
};

TBusInterface ItemPropertiesTable()
{
    using I = IOPCItemProperties;
    return {I::IID,
            BusInterfaceName("IOPCItemProperties"),
            {BusMethod<I>("QueryAvailableProperties", "itemId:s", "propertyIds:au descriptions:as types:aq",
                          [](I& properties, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string id;
                              if (!args.Read(id))
                                  return E_INVALIDARG;
                              uint32_t count = 0;
                              uint32_t* ids = nullptr;
                              LPWSTR* texts = nullptr;
                              VARTYPE* types = nullptr;
                              const HRESULT hr =
                                  properties.QueryAvailableProperties(id.c_str(), &count, &ids, &texts, &types);
                              if (SUCCEEDED(hr)) {
                                  results.WriteArray(ids, count);
                                  WriteTexts(results, texts, count);
                                  results.WriteArray(types, count);
                              }
                              for (uint32_t i = 0; texts && i < count; ++i)
                                  CoTaskMemFree(texts[i]);
                              CoTaskMemFree(ids);
                              CoTaskMemFree(texts);
                              CoTaskMemFree(types);
                              return hr;
                          }),
             BusMethod<I>("GetItemProperties", "itemId:s propertyIds:au", "values:a(qv) errors:ai",
                          [](I& properties, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string id;
                              std::vector<uint32_t> ids;
                              if (!args.Read(id) || !args.ReadArrayUpTo(ids, kMaxItems))
                                  return E_INVALIDARG;
                              const auto count = static_cast<uint32_t>(ids.size());
                              Variant* values = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr =
                                  properties.GetItemProperties(id.c_str(), count, ids.data(), &values, &errors);
                              if (SUCCEEDED(hr)) {
                                  results.WriteArray(values, count);
                                  results.WriteArray(errors, count);
                              }
                              FreeTaskMemRecords(values, count);
                              CoTaskMemFree(errors);
                              return hr;
                          }),
             BusMethod<I>("LookupItemIDs", "itemId:s propertyIds:au", "newItemIds:as errors:ai",
                          [](I& properties, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string id;
                              std::vector<uint32_t> ids;
                              if (!args.Read(id) || !args.ReadArrayUpTo(ids, kMaxItems))
                                  return E_INVALIDARG;
                              const auto count = static_cast<uint32_t>(ids.size());
                              LPWSTR* newIds = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr =
                                  properties.LookupItemIDs(id.c_str(), count, ids.data(), &newIds, &errors);
                              if (SUCCEEDED(hr)) {
                                  WriteTexts(results, newIds, count);
                                  results.WriteArray(errors, count);
                              }
                              for (uint32_t i = 0; newIds && i < count; ++i)
                                  CoTaskMemFree(newIds[i]);
                              CoTaskMemFree(newIds);
                              CoTaskMemFree(errors);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TItemPropertiesProxy(proxy); }};
}

// ---- IOPCBrowse ----

class TBrowseProxy final : public TProxyOf<IOPCBrowse> {
public:
    using TProxyOf::TProxyOf;

    HRESULT GetProperties(uint32_t count, LPCWSTR* itemIds, bool returnValues, uint32_t propertyCount,
                          const uint32_t* propertyIds, OPCITEMPROPERTIES** sets) override
    {
        if (!sets)
            return E_INVALIDARG;
        *sets = nullptr;
        if (count == 0 || !itemIds || (propertyCount > 0 && !propertyIds))
            return E_INVALIDARG;
        OPCITEMPROPERTIES* got = TaskMemRecords<OPCITEMPROPERTIES>(count);
        if (!got)
            return E_OUTOFMEMORY;
        const HRESULT hr = Invoke(
            "GetProperties",
            [&](TBusWriter& args) {
                args.WriteArray(itemIds, count);
                args.Write(returnValues);
                args.WriteArray(propertyIds, propertyCount);
            },
            [&](TBusReader& results) { return ReadPropertySets(results, got, count); });
        if (FAILED(hr)) {
            FreeItemPropertySets(got, count);
            return hr;
        }
        *sets = got;
        return hr;
    }
    HRESULT Browse(LPCWSTR itemId, LPWSTR* continuationPoint, uint32_t maxElements, OPCBROWSEFILTER filter,
                   LPCWSTR elementNameFilter, LPCWSTR vendorFilter, bool returnAllProperties,
                   bool returnPropertyValues, uint32_t propertyCount, const uint32_t* propertyIds,
                   bool* moreElements, uint32_t* count, OPCBROWSEELEMENT** elements) override
    {
        if (!continuationPoint || !moreElements || !count || !elements)
            return E_INVALIDARG;
        *moreElements = false;
        *count = 0;
        *elements = nullptr;
        if (propertyCount > 0 && !propertyIds)
            return E_INVALIDARG;
        std::u16string point;
        bool more = false;
        std::vector<std::u16string> names, ids;
        std::vector<uint32_t> flags;
        OPCBROWSEELEMENT* got = nullptr;
        const HRESULT hr = Invoke(
            "Browse",
            [&](TBusWriter& args) {
                args.Write(itemId);
                args.Write(static_cast<LPCWSTR>(*continuationPoint));
                args.Write(maxElements);
                args.Write(static_cast<uint32_t>(filter));
                args.Write(elementNameFilter);
                args.Write(vendorFilter);
                args.Write(returnAllProperties);
                args.Write(returnPropertyValues);
                args.WriteArray(propertyIds, propertyCount);
            },
            [&](TBusReader& results) {
                if (!results.Read(point) || !results.Read(more) || !results.ReadArrayUpTo(names, kMaxItems))
                    return false;
                const auto n = static_cast<uint32_t>(names.size());
                if (!results.ReadArray(ids, n, kMaxItems) || !results.ReadArray(flags, n, kMaxItems))
                    return false;
                if (!(got = TaskMemRecords<OPCBROWSEELEMENT>(n)))
                    return false;
                std::vector<OPCITEMPROPERTIES> sets(n);
                const bool read = ReadPropertySets(results, sets.data(), n);
                for (uint32_t i = 0; i < n; ++i) {
                    got[i].ItemProperties = sets[i];
                    got[i].dwFlagValue = flags[i];
                    got[i].szName = TaskMemWideString(std::u16string_view(names[i]));
                    got[i].szItemID = TaskMemWideString(std::u16string_view(ids[i]));
                }
                return read;
            });
        const auto n = static_cast<uint32_t>(names.size());
        if (FAILED(hr)) {
            FreeBrowseElements(got, got ? n : 0);
            return hr;
        }
        // The point given is the server's to release; the client gets the new one.
        CoTaskMemFree(*continuationPoint);
        *continuationPoint = TaskMemWideString(std::u16string_view(point));
        *moreElements = more;
        *count = n;
        *elements = got;
        return hr;
    }
};

TBusInterface BrowseTable()
{
    using I = IOPCBrowse;
    return {I::IID,
            BusInterfaceName("IOPCBrowse"),
            {BusMethod<I>("GetProperties", "itemIds:as returnValues:b propertyIds:au", "setErrors:ai propertyCounts:au propertyTypes:aq propertyIds:au propertyDescriptions:as propertyValues:a(qv) propertyErrors:ai",
                          [](I& browse, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::vector<std::u16string> items;
                              bool values = false;
                              std::vector<uint32_t> ids;
                              if (!args.ReadArrayUpTo(items, kMaxItems) || !args.Read(values) ||
                                  !args.ReadArrayUpTo(ids, kMaxItems))
                                  return E_INVALIDARG;
                              std::vector<const char16_t*> pointers = Pointers(items);
                              const auto count = static_cast<uint32_t>(items.size());
                              OPCITEMPROPERTIES* sets = nullptr;
                              const HRESULT hr = browse.GetProperties(count, pointers.data(), values,
                                                                      static_cast<uint32_t>(ids.size()),
                                                                      ids.empty() ? nullptr : ids.data(), &sets);
                              if (SUCCEEDED(hr))
                                  WritePropertySets(results, sets, count);
                              FreeItemPropertySets(sets, count);
                              return hr;
                          }),
             BusMethod<I>("Browse", "itemId:s continuationPoint:s maxElements:u browseFilter:u elementNameFilter:s vendorFilter:s returnAllProperties:b returnPropertyValues:b propertyIds:au", "continuationPoint:s moreElements:b names:as itemIds:as flags:au setErrors:ai propertyCounts:au propertyTypes:aq propertyIds:au propertyDescriptions:as propertyValues:a(qv) propertyErrors:ai",
                          [](I& browse, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string id, point, nameFilter, vendorFilter;
                              uint32_t max = 0, filter = 0;
                              bool all = false, values = false;
                              std::vector<uint32_t> ids;
                              if (!args.Read(id) || !args.Read(point) || !args.Read(max) || !args.Read(filter) ||
                                  !args.Read(nameFilter) || !args.Read(vendorFilter) || !args.Read(all) ||
                                  !args.Read(values) || !args.ReadArrayUpTo(ids, kMaxItems))
                                  return E_INVALIDARG;
                              LPWSTR continuation = TaskMemWideString(std::u16string_view(point));
                              bool more = false;
                              uint32_t count = 0;
                              OPCBROWSEELEMENT* elements = nullptr;
                              const HRESULT hr = browse.Browse(
                                  id.c_str(), &continuation, max, static_cast<OPCBROWSEFILTER>(filter),
                                  nameFilter.c_str(), vendorFilter.c_str(), all, values,
                                  static_cast<uint32_t>(ids.size()), ids.empty() ? nullptr : ids.data(), &more,
                                  &count, &elements);
                              if (SUCCEEDED(hr)) {
                                  results.Write(static_cast<LPCWSTR>(continuation));
                                  results.Write(more);
                                  std::vector<std::u16string> names, itemIds;
                                  std::vector<uint32_t> flags;
                                  std::vector<OPCITEMPROPERTIES> sets;
                                  for (uint32_t i = 0; elements && i < count; ++i) {
                                      names.emplace_back(WideStringView(elements[i].szName));
                                      itemIds.emplace_back(WideStringView(elements[i].szItemID));
                                      flags.push_back(elements[i].dwFlagValue);
                                  }
                                  results.WriteArray(names.data(), static_cast<uint32_t>(names.size()));
                                  results.WriteArray(itemIds.data(), static_cast<uint32_t>(itemIds.size()));
                                  results.WriteArray(flags.data(), static_cast<uint32_t>(flags.size()));
                                  std::vector<OPCITEMPROPERTIES> views(names.size());
                                  for (uint32_t i = 0; i < names.size(); ++i) {
                                      views[i].hrErrorID = elements[i].ItemProperties.hrErrorID;
                                      views[i].dwNumProperties = elements[i].ItemProperties.dwNumProperties;
                                      views[i].pItemProperties = elements[i].ItemProperties.pItemProperties;
                                  }
                                  WritePropertySets(results, views.data(), static_cast<uint32_t>(views.size()));
                              }
                              CoTaskMemFree(continuation);
                              FreeBrowseElements(elements, count);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TBrowseProxy(proxy); }};
}

// ---- IOPCItemIO ----

class TItemIOProxy final : public TProxyOf<IOPCItemIO> {
public:
    using TProxyOf::TProxyOf;

    HRESULT Read(uint32_t count, LPCWSTR* itemIds, const uint32_t* maxAges, Variant** values, uint16_t** qualities,
                 FILETIME** timeStamps, HRESULT** errors) override
    {
        if (!values || !qualities || !timeStamps || !errors)
            return E_INVALIDARG;
        *values = nullptr;
        *qualities = nullptr;
        *timeStamps = nullptr;
        *errors = nullptr;
        if (count == 0 || !itemIds)
            return E_INVALIDARG;
        std::vector<uint32_t> ages(count, 0);
        if (maxAges)
            std::copy(maxAges, maxAges + count, ages.begin());
        std::vector<Variant> got;
        std::vector<uint16_t> quality;
        std::vector<FILETIME> stamps;
        std::vector<int32_t> codes;
        const HRESULT hr = Invoke(
            "Read",
            [&](TBusWriter& args) {
                args.WriteArray(itemIds, count);
                args.WriteArray(ages.data(), count);
            },
            [&](TBusReader& results) {
                return results.ReadArray(got, count, kMaxItems) && results.ReadArray(quality, count, kMaxItems) &&
                       results.ReadArray(stamps, count, kMaxItems) && results.ReadArray(codes, count, kMaxItems);
            });
        if (FAILED(hr))
            return hr;
        *values = TaskMemRecords<Variant>(count);
        *qualities = TaskMemCopy(quality);
        *timeStamps = TaskMemCopy(stamps);
        *errors = TaskMemCopy(codes);
        if (!*values || !*qualities || !*timeStamps || !*errors) {
            FreeTaskMemRecords(*values, count);
            CoTaskMemFree(*qualities);
            CoTaskMemFree(*timeStamps);
            CoTaskMemFree(*errors);
            *values = nullptr;
            *qualities = nullptr;
            *timeStamps = nullptr;
            *errors = nullptr;
            return E_OUTOFMEMORY;
        }
        std::copy(got.begin(), got.end(), *values);
        return hr;
    }
    HRESULT WriteVQT(uint32_t count, LPCWSTR* itemIds, const OPCITEMVQT* vqts, HRESULT** errors) override
    {
        if (!errors)
            return E_INVALIDARG;
        *errors = nullptr;
        if (count == 0 || !itemIds || !vqts)
            return E_INVALIDARG;
        std::vector<Variant> values;
        std::vector<uint32_t> qualitySet, stampSet;
        std::vector<uint16_t> qualities;
        std::vector<FILETIME> stamps;
        for (uint32_t i = 0; i < count; ++i) {
            values.push_back(vqts[i].vDataValue);
            qualitySet.push_back(vqts[i].bQualitySpecified ? 1 : 0);
            qualities.push_back(vqts[i].wQuality);
            stampSet.push_back(vqts[i].bTimeStampSpecified ? 1 : 0);
            stamps.push_back(vqts[i].ftTimeStamp);
        }
        std::vector<int32_t> codes;
        const HRESULT hr = Invoke(
            "WriteVQT",
            [&](TBusWriter& args) {
                args.WriteArray(itemIds, count);
                args.WriteArray(values.data(), count);
                args.WriteArray(qualitySet.data(), count);
                args.WriteArray(qualities.data(), count);
                args.WriteArray(stampSet.data(), count);
                args.WriteArray(stamps.data(), count);
            },
            [&](TBusReader& results) { return results.ReadArray(codes, count, kMaxItems); });
        if (FAILED(hr))
            return hr;
        return (*errors = TaskMemCopy(codes)) ? hr : E_OUTOFMEMORY;
    }
};

TBusInterface ItemIOTable()
{
    using I = IOPCItemIO;
    return {I::IID,
            BusInterfaceName("IOPCItemIO"),
            {BusMethod<I>("Read", "itemIds:as maxAges:au", "values:a(qv) qualities:aq timeStamps:at errors:ai",
                          [](I& io, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::vector<std::u16string> items;
                              std::vector<uint32_t> ages;
                              if (!args.ReadArrayUpTo(items, kMaxItems) ||
                                  !args.ReadArray(ages, static_cast<uint32_t>(items.size()), kMaxItems))
                                  return E_INVALIDARG;
                              std::vector<const char16_t*> pointers = Pointers(items);
                              const auto count = static_cast<uint32_t>(items.size());
                              Variant* values = nullptr;
                              uint16_t* qualities = nullptr;
                              FILETIME* stamps = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = io.Read(count, pointers.data(), ages.data(), &values, &qualities,
                                                         &stamps, &errors);
                              if (SUCCEEDED(hr)) {
                                  results.WriteArray(values, count);
                                  results.WriteArray(qualities, count);
                                  results.WriteArray(stamps, count);
                                  results.WriteArray(errors, count);
                              }
                              FreeTaskMemRecords(values, count);
                              CoTaskMemFree(qualities);
                              CoTaskMemFree(stamps);
                              CoTaskMemFree(errors);
                              return hr;
                          }),
             BusMethod<I>("WriteVQT", "itemIds:as values:a(qv) qualitySpecified:au qualities:aq timeStampSpecified:au timeStamps:at", "errors:ai",
                          [](I& io, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::vector<std::u16string> items;
                              std::vector<Variant> values;
                              std::vector<uint32_t> qualitySet, stampSet;
                              std::vector<uint16_t> qualities;
                              std::vector<FILETIME> stamps;
                              if (!args.ReadArrayUpTo(items, kMaxItems))
                                  return E_INVALIDARG;
                              const auto count = static_cast<uint32_t>(items.size());
                              if (!args.ReadArray(values, count, kMaxItems) ||
                                  !args.ReadArray(qualitySet, count, kMaxItems) ||
                                  !args.ReadArray(qualities, count, kMaxItems) ||
                                  !args.ReadArray(stampSet, count, kMaxItems) ||
                                  !args.ReadArray(stamps, count, kMaxItems))
                                  return E_INVALIDARG;
                              std::vector<OPCITEMVQT> vqts(count);
                              for (uint32_t i = 0; i < count; ++i) {
                                  vqts[i].vDataValue = values[i];
                                  vqts[i].bQualitySpecified = qualitySet[i] != 0;
                                  vqts[i].wQuality = qualities[i];
                                  vqts[i].bTimeStampSpecified = stampSet[i] != 0;
                                  vqts[i].ftTimeStamp = stamps[i];
                              }
                              std::vector<const char16_t*> pointers = Pointers(items);
                              HRESULT* errors = nullptr;
                              const HRESULT hr = io.WriteVQT(count, pointers.data(), vqts.data(), &errors);
                              if (SUCCEEDED(hr))
                                  results.WriteArray(errors, count);
                              CoTaskMemFree(errors);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TItemIOProxy(proxy); }};
}

} // namespace

void AddOpcBrowseBusInterfaces(std::vector<TBusInterface>& tables)
{
    tables.push_back(BrowseSpaceTable());
    tables.push_back(ItemPropertiesTable());
    tables.push_back(BrowseTable());
    tables.push_back(ItemIOTable());
}

} // namespace quarn
