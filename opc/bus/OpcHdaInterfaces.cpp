// The marshalling of the OPC history interfaces and their data callback.
//
// A time travels as "bbst": given, is a text, the text, the FILETIME. Item
// records travel flattened as parallel arrays (client handles, aggregates,
// sample counts, then every item's time stamps, qualities and values one
// after the other); attribute records likewise. A reader checks that the
// counts add up before it allocates anything.
#include "opc/bus/OpcBusTables.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/dbus/ComBus.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarn {

namespace {

// The most items or attribute IDs of one call, and samples of one answer.
constexpr uint32_t kMaxHdaItems = 65536;
constexpr uint32_t kMaxHdaSamples = 4'000'000;

#define HDA_TIME "bbst"
#define HDA_ITEMS "auauauatau" "a(qv)"
#define HDA_ATTRIBUTES "auauauat" "a(qv)"

// ---- times ----

void WriteTime(TBusWriter& out, const OPCHDA_TIME* time)
{
    out.Write(time != nullptr);
    out.Write(time != nullptr && time->bString);
    out.Write(time && time->bString ? WideStringView(time->szTime) : std::u16string_view());
    out.Write(time ? time->ftTime : FILETIME{});
}

// A time read from the bus, holding its text.
struct TTimeArg {
    bool Given = false;
    std::u16string Text;
    OPCHDA_TIME Time;

    OPCHDA_TIME* Get()
    {
        if (!Given)
            return nullptr;
        Time.szTime = Time.bString ? Text.data() : nullptr;
        return &Time;
    }
};

bool ReadTime(TBusReader& in, TTimeArg& time)
{
    return in.Read(time.Given) && in.Read(time.Time.bString) && in.Read(time.Text) && in.Read(time.Time.ftTime);
}

// ---- arrays in task memory ----

// Copies Items into a new task-memory array (nullptr when empty).
template <class T>
HRESULT HandOut(const std::vector<T>& items, T** out)
{
    *out = nullptr;
    if (items.empty())
        return S_OK;
    *out = static_cast<T*>(CoTaskMemAlloc(items.size() * sizeof(T)));
    if (!*out)
        return E_OUTOFMEMORY;
    std::copy(items.begin(), items.end(), *out);
    return S_OK;
}

HRESULT HandOutTexts(const std::vector<std::u16string>& texts, LPWSTR** out)
{
    *out = nullptr;
    if (texts.empty())
        return S_OK;
    *out = static_cast<LPWSTR*>(CoTaskMemAlloc(texts.size() * sizeof(LPWSTR)));
    if (!*out)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < texts.size(); ++i) {
        (*out)[i] = TaskMemWideString(texts[i]);
        if (!(*out)[i]) {
            while (i > 0)
                CoTaskMemFree((*out)[--i]);
            CoTaskMemFree(std::exchange(*out, nullptr));
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Frees a task-memory array of task-memory texts.
void FreeTexts(LPWSTR* texts, uint32_t count)
{
    if (!texts)
        return;
    for (uint32_t i = 0; i < count; ++i)
        CoTaskMemFree(texts[i]);
    CoTaskMemFree(texts);
}

// ---- item records ----

void WriteItems(TBusWriter& out, const OPCHDA_ITEM* items, uint32_t count)
{
    std::vector<uint32_t> clients, aggregates, counts, qualities;
    std::vector<FILETIME> stamps;
    std::vector<Variant> values;
    for (uint32_t i = 0; items && i < count; ++i) {
        const OPCHDA_ITEM& item = items[i];
        const bool complete = item.pftTimeStamps && item.pdwQualities && item.pvDataValues;
        const uint32_t n = complete ? item.dwCount : 0;
        clients.push_back(item.hClient);
        aggregates.push_back(item.haAggregate);
        counts.push_back(n);
        stamps.insert(stamps.end(), item.pftTimeStamps, item.pftTimeStamps + n);
        qualities.insert(qualities.end(), item.pdwQualities, item.pdwQualities + n);
        values.insert(values.end(), item.pvDataValues, item.pvDataValues + n);
    }
    out.WriteArray(clients.data(), static_cast<uint32_t>(clients.size()));
    out.WriteArray(aggregates.data(), static_cast<uint32_t>(aggregates.size()));
    out.WriteArray(counts.data(), static_cast<uint32_t>(counts.size()));
    out.WriteArray(stamps.data(), static_cast<uint32_t>(stamps.size()));
    out.WriteArray(qualities.data(), static_cast<uint32_t>(qualities.size()));
    out.WriteArray(values.data(), static_cast<uint32_t>(values.size()));
}

// Item records read back into task memory; they own their arrays.
class THdaItems {
public:
    ~THdaItems() { FreeHdaItems(FItems, FCount); }

    bool Read(TBusReader& in, uint32_t count)
    {
        std::vector<uint32_t> clients, aggregates, counts, qualities;
        std::vector<FILETIME> stamps;
        std::vector<Variant> values;
        if (!in.ReadArray(clients, count, kMaxHdaItems) || !in.ReadArray(aggregates, count, kMaxHdaItems) ||
            !in.ReadArray(counts, count, kMaxHdaItems))
            return false;
        uint64_t total = 0;
        for (const uint32_t n : counts)
            total += n;
        if (total > kMaxHdaSamples)
            return false;
        const auto samples = static_cast<uint32_t>(total);
        if (!in.ReadArray(stamps, samples, kMaxHdaSamples) || !in.ReadArray(qualities, samples, kMaxHdaSamples) ||
            !in.ReadArray(values, samples, kMaxHdaSamples))
            return false;
        FItems = static_cast<OPCHDA_ITEM*>(CoTaskMemAlloc(std::max<size_t>(count, 1) * sizeof(OPCHDA_ITEM)));
        if (!FItems)
            throw std::bad_alloc();
        size_t next = 0;
        for (uint32_t i = 0; i < count; ++i) {
            OPCHDA_ITEM& item = *new (FItems + i) OPCHDA_ITEM{clients[i], aggregates[i], 0, nullptr, nullptr, nullptr};
            FCount = i + 1;
            const uint32_t n = counts[i];
            if (n == 0)
                continue;
            item.pftTimeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(n * sizeof(FILETIME)));
            item.pdwQualities = static_cast<uint32_t*>(CoTaskMemAlloc(n * sizeof(uint32_t)));
            item.pvDataValues = TaskMemVariants(n);
            if (!item.pftTimeStamps || !item.pdwQualities || !item.pvDataValues) {
                CoTaskMemFree(std::exchange(item.pftTimeStamps, nullptr));
                CoTaskMemFree(std::exchange(item.pdwQualities, nullptr));
                FreeTaskMemVariants(std::exchange(item.pvDataValues, nullptr), n);
                throw std::bad_alloc();
            }
            item.dwCount = n;
            std::copy_n(stamps.begin() + next, n, item.pftTimeStamps);
            std::copy_n(qualities.begin() + next, n, item.pdwQualities);
            std::copy_n(values.begin() + next, n, item.pvDataValues);
            next += n;
        }
        return true;
    }

    OPCHDA_ITEM* Get() const { return FItems; }
    OPCHDA_ITEM* Detach()
    {
        FCount = 0;
        return std::exchange(FItems, nullptr);
    }

private:
    OPCHDA_ITEM* FItems = nullptr;
    uint32_t FCount = 0;
};

// ---- attribute records ----

void WriteAttributes(TBusWriter& out, const OPCHDA_ATTRIBUTE* attributes, uint32_t count)
{
    std::vector<uint32_t> clients, counts, ids;
    std::vector<FILETIME> stamps;
    std::vector<Variant> values;
    for (uint32_t i = 0; attributes && i < count; ++i) {
        const OPCHDA_ATTRIBUTE& attribute = attributes[i];
        const uint32_t n = attribute.ftTimeStamps && attribute.vAttributeValues ? attribute.dwNumValues : 0;
        clients.push_back(attribute.hClient);
        counts.push_back(n);
        ids.push_back(attribute.dwAttributeID);
        stamps.insert(stamps.end(), attribute.ftTimeStamps, attribute.ftTimeStamps + n);
        values.insert(values.end(), attribute.vAttributeValues, attribute.vAttributeValues + n);
    }
    out.WriteArray(clients.data(), static_cast<uint32_t>(clients.size()));
    out.WriteArray(counts.data(), static_cast<uint32_t>(counts.size()));
    out.WriteArray(ids.data(), static_cast<uint32_t>(ids.size()));
    out.WriteArray(stamps.data(), static_cast<uint32_t>(stamps.size()));
    out.WriteArray(values.data(), static_cast<uint32_t>(values.size()));
}

class THdaAttributes {
public:
    ~THdaAttributes() { FreeHdaAttributes(FAttributes, FCount); }

    bool Read(TBusReader& in, uint32_t count)
    {
        std::vector<uint32_t> clients, counts, ids;
        std::vector<FILETIME> stamps;
        std::vector<Variant> values;
        if (!in.ReadArray(clients, count, kMaxHdaItems) || !in.ReadArray(counts, count, kMaxHdaItems) ||
            !in.ReadArray(ids, count, kMaxHdaItems))
            return false;
        uint64_t total = 0;
        for (const uint32_t n : counts)
            total += n;
        if (total > kMaxHdaSamples)
            return false;
        const auto samples = static_cast<uint32_t>(total);
        if (!in.ReadArray(stamps, samples, kMaxHdaSamples) || !in.ReadArray(values, samples, kMaxHdaSamples))
            return false;
        FAttributes =
            static_cast<OPCHDA_ATTRIBUTE*>(CoTaskMemAlloc(std::max<size_t>(count, 1) * sizeof(OPCHDA_ATTRIBUTE)));
        if (!FAttributes)
            throw std::bad_alloc();
        size_t next = 0;
        for (uint32_t i = 0; i < count; ++i) {
            OPCHDA_ATTRIBUTE& attribute =
                *new (FAttributes + i) OPCHDA_ATTRIBUTE{clients[i], 0, ids[i], nullptr, nullptr};
            FCount = i + 1;
            const uint32_t n = counts[i];
            if (n == 0)
                continue;
            attribute.ftTimeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(n * sizeof(FILETIME)));
            attribute.vAttributeValues = TaskMemVariants(n);
            if (!attribute.ftTimeStamps || !attribute.vAttributeValues) {
                CoTaskMemFree(std::exchange(attribute.ftTimeStamps, nullptr));
                FreeTaskMemVariants(std::exchange(attribute.vAttributeValues, nullptr), n);
                throw std::bad_alloc();
            }
            attribute.dwNumValues = n;
            std::copy_n(stamps.begin() + next, n, attribute.ftTimeStamps);
            std::copy_n(values.begin() + next, n, attribute.vAttributeValues);
            next += n;
        }
        return true;
    }

    OPCHDA_ATTRIBUTE* Get() const { return FAttributes; }
    OPCHDA_ATTRIBUTE* Detach()
    {
        FCount = 0;
        return std::exchange(FAttributes, nullptr);
    }

private:
    OPCHDA_ATTRIBUTE* FAttributes = nullptr;
    uint32_t FCount = 0;
};

// ---- helpers of the server-side rows ----

// Count, then an array of exactly Count elements.
template <class T>
bool ReadCounted(TBusReader& in, uint32_t& count, std::vector<T>& items)
{
    return in.Read(count) && in.ReadArray(items, count, kMaxHdaItems);
}

std::vector<LPWSTR> TextPointers(std::vector<std::u16string>& texts)
{
    std::vector<LPWSTR> pointers;
    pointers.reserve(texts.size());
    for (std::u16string& text : texts)
        pointers.push_back(text.data());
    return pointers;
}

template <class T>
T* DataOrNull(std::vector<T>& items)
{
    return items.empty() ? nullptr : items.data();
}

// Writes an array the server handed out (Count elements) and frees it.
template <class T>
void WriteAndFree(TBusWriter& out, T*& items, uint32_t count)
{
    out.WriteArray(items, items ? count : 0);
    CoTaskMemFree(std::exchange(items, nullptr));
}

// Reads an error array of Count elements into task memory.
bool TakeErrors(TBusReader& in, uint32_t count, HRESULT** errors)
{
    std::vector<HRESULT> got;
    return in.ReadArray(got, count, kMaxHdaItems) && SUCCEEDED(HandOut(got, errors));
}

// ---- IOPCHDA_Server ----

class THdaServerProxy final : public TProxyOf<IOPCHDA_Server> {
public:
    using TProxyOf::TProxyOf;

    HRESULT GetItemAttributes(uint32_t* count, uint32_t** attributeIds, LPWSTR** names, LPWSTR** descriptions,
                              VARTYPE** dataTypes) override
    {
        if (!count || !attributeIds || !names || !descriptions || !dataTypes)
            return E_INVALIDARG;
        *count = 0;
        *attributeIds = nullptr;
        *names = *descriptions = nullptr;
        *dataTypes = nullptr;
        std::vector<uint32_t> ids;
        std::vector<std::u16string> nameTexts, descriptionTexts;
        std::vector<uint16_t> types;
        const HRESULT hr = Invoke(
            "GetItemAttributes", [](TBusWriter&) {},
            [&](TBusReader& in) {
                return in.ReadArrayUpTo(ids, kMaxHdaItems) && in.ReadArray(nameTexts, ids.size(), kMaxHdaItems) &&
                       in.ReadArray(descriptionTexts, ids.size(), kMaxHdaItems) &&
                       in.ReadArray(types, ids.size(), kMaxHdaItems);
            });
        if (FAILED(hr))
            return hr;
        if (FAILED(HandOut(ids, attributeIds)) || FAILED(HandOutTexts(nameTexts, names)) ||
            FAILED(HandOutTexts(descriptionTexts, descriptions)) || FAILED(HandOut(types, dataTypes))) {
            CoTaskMemFree(std::exchange(*attributeIds, nullptr));
            FreeTexts(std::exchange(*names, nullptr), ids.size());
            FreeTexts(std::exchange(*descriptions, nullptr), ids.size());
            CoTaskMemFree(std::exchange(*dataTypes, nullptr));
            return E_OUTOFMEMORY;
        }
        *count = static_cast<uint32_t>(ids.size());
        return hr;
    }
    HRESULT GetAggregates(uint32_t* count, uint32_t** aggregateIds, LPWSTR** names, LPWSTR** descriptions) override
    {
        if (!count || !aggregateIds || !names || !descriptions)
            return E_INVALIDARG;
        *count = 0;
        *aggregateIds = nullptr;
        *names = *descriptions = nullptr;
        std::vector<uint32_t> ids;
        std::vector<std::u16string> nameTexts, descriptionTexts;
        const HRESULT hr = Invoke(
            "GetAggregates", [](TBusWriter&) {},
            [&](TBusReader& in) {
                return in.ReadArrayUpTo(ids, kMaxHdaItems) && in.ReadArray(nameTexts, ids.size(), kMaxHdaItems) &&
                       in.ReadArray(descriptionTexts, ids.size(), kMaxHdaItems);
            });
        if (FAILED(hr))
            return hr;
        if (FAILED(HandOut(ids, aggregateIds)) || FAILED(HandOutTexts(nameTexts, names)) ||
            FAILED(HandOutTexts(descriptionTexts, descriptions))) {
            CoTaskMemFree(std::exchange(*aggregateIds, nullptr));
            FreeTexts(std::exchange(*names, nullptr), ids.size());
            FreeTexts(std::exchange(*descriptions, nullptr), ids.size());
            return E_OUTOFMEMORY;
        }
        *count = static_cast<uint32_t>(ids.size());
        return hr;
    }
    HRESULT GetHistorianStatus(OPCHDA_SERVERSTATUS* status, FILETIME** currentTime, FILETIME** startTime,
                               uint16_t* majorVersion, uint16_t* minorVersion, uint16_t* buildNumber,
                               uint32_t* maxReturnValues, LPWSTR* statusString, LPWSTR* vendorInfo) override
    {
        if (!status || !currentTime || !startTime || !majorVersion || !minorVersion || !buildNumber ||
            !maxReturnValues || !statusString || !vendorInfo)
            return E_INVALIDARG;
        *currentTime = *startTime = nullptr;
        *statusString = *vendorInfo = nullptr;
        uint32_t state = 0;
        FILETIME now, start;
        std::u16string statusText, vendorText;
        const HRESULT hr = Invoke(
            "GetHistorianStatus", [](TBusWriter&) {},
            [&](TBusReader& in) {
                return in.Read(state) && in.Read(now) && in.Read(start) && in.Read(*majorVersion) &&
                       in.Read(*minorVersion) && in.Read(*buildNumber) && in.Read(*maxReturnValues) &&
                       in.Read(statusText) && in.Read(vendorText);
            });
        if (FAILED(hr))
            return hr;
        *status = static_cast<OPCHDA_SERVERSTATUS>(state);
        if (FAILED(HandOut(std::vector<FILETIME>{now}, currentTime)) ||
            FAILED(HandOut(std::vector<FILETIME>{start}, startTime)) ||
            !(*statusString = TaskMemWideString(statusText)) || !(*vendorInfo = TaskMemWideString(vendorText))) {
            CoTaskMemFree(std::exchange(*currentTime, nullptr));
            CoTaskMemFree(std::exchange(*startTime, nullptr));
            CoTaskMemFree(std::exchange(*statusString, nullptr));
            CoTaskMemFree(std::exchange(*vendorInfo, nullptr));
            return E_OUTOFMEMORY;
        }
        return hr;
    }
    HRESULT GetItemHandles(uint32_t count, LPWSTR* itemIds, OPCHANDLE* clientHandles, OPCHANDLE** serverHandles,
                           HRESULT** errors) override
    {
        if (!serverHandles || !errors || (count > 0 && (!itemIds || !clientHandles)))
            return E_INVALIDARG;
        *serverHandles = nullptr;
        *errors = nullptr;
        std::vector<OPCHANDLE> handles;
        const HRESULT hr = Invoke(
            "GetItemHandles",
            [&](TBusWriter& out) {
                out.Write(count);
                out.WriteArray(itemIds, count);
                out.WriteArray(clientHandles, count);
            },
            [&](TBusReader& in) { return in.ReadArray(handles, count, kMaxHdaItems) && TakeErrors(in, count, errors); });
        if (SUCCEEDED(hr) && FAILED(HandOut(handles, serverHandles))) {
            CoTaskMemFree(std::exchange(*errors, nullptr));
            return E_OUTOFMEMORY;
        }
        return hr;
    }
    HRESULT ReleaseItemHandles(uint32_t count, OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        if (!errors || (count > 0 && !serverHandles))
            return E_INVALIDARG;
        *errors = nullptr;
        return Invoke(
            "ReleaseItemHandles",
            [&](TBusWriter& out) {
                out.Write(count);
                out.WriteArray(serverHandles, count);
            },
            [&](TBusReader& in) { return TakeErrors(in, count, errors); });
    }
    HRESULT ValidateItemIDs(uint32_t count, LPWSTR* itemIds, HRESULT** errors) override
    {
        if (!errors || (count > 0 && !itemIds))
            return E_INVALIDARG;
        *errors = nullptr;
        return Invoke(
            "ValidateItemIDs",
            [&](TBusWriter& out) {
                out.Write(count);
                out.WriteArray(itemIds, count);
            },
            [&](TBusReader& in) { return TakeErrors(in, count, errors); });
    }
    HRESULT CreateBrowse(uint32_t count, uint32_t* attributeIds, OPCHDA_OPERATORCODES* operators, Variant* filters,
                         IOPCHDA_Browser** browser, HRESULT** errors) override
    {
        if (!browser || !errors || (count > 0 && (!attributeIds || !operators || !filters)))
            return E_INVALIDARG;
        *browser = nullptr;
        *errors = nullptr;
        std::vector<uint32_t> codes(operators, operators + count);
        return Invoke(
            "CreateBrowse",
            [&](TBusWriter& out) {
                out.Write(count);
                out.WriteArray(attributeIds, count);
                out.WriteArray(codes.data(), count);
                out.WriteArray(filters, count);
            },
            [&](TBusReader& in) {
                return in.ReadInterface(IOPCHDA_Browser::IID, reinterpret_cast<void**>(browser)) &&
                       TakeErrors(in, count, errors);
            });
    }
};

TBusInterface HdaServerTable()
{
    using I = IOPCHDA_Server;
    return {I::IID,
            BusInterfaceName("IOPCHDA_Server"),
            {BusMethod<I>("GetItemAttributes", "", "attributeIds:au names:as descriptions:as dataTypes:aq",
                          [](I& server, TBusReader&, TBusWriter& out) -> HRESULT {
                              uint32_t count = 0;
                              uint32_t* ids = nullptr;
                              LPWSTR *names = nullptr, *descriptions = nullptr;
                              VARTYPE* types = nullptr;
                              const HRESULT hr = server.GetItemAttributes(&count, &ids, &names, &descriptions, &types);
                              if (SUCCEEDED(hr)) {
                                  const bool complete = ids && names && descriptions && types;
                                  out.WriteArray(ids, complete ? count : 0);
                                  out.WriteArray(names, complete ? count : 0);
                                  out.WriteArray(descriptions, complete ? count : 0);
                                  out.WriteArray(types, complete ? count : 0);
                              }
                              CoTaskMemFree(ids);
                              FreeTexts(names, count);
                              FreeTexts(descriptions, count);
                              CoTaskMemFree(types);
                              return hr;
                          }),
             BusMethod<I>("GetAggregates", "", "aggregateIds:au names:as descriptions:as",
                          [](I& server, TBusReader&, TBusWriter& out) -> HRESULT {
                              uint32_t count = 0;
                              uint32_t* ids = nullptr;
                              LPWSTR *names = nullptr, *descriptions = nullptr;
                              const HRESULT hr = server.GetAggregates(&count, &ids, &names, &descriptions);
                              if (SUCCEEDED(hr)) {
                                  const bool complete = ids && names && descriptions;
                                  out.WriteArray(ids, complete ? count : 0);
                                  out.WriteArray(names, complete ? count : 0);
                                  out.WriteArray(descriptions, complete ? count : 0);
                              }
                              CoTaskMemFree(ids);
                              FreeTexts(names, count);
                              FreeTexts(descriptions, count);
                              return hr;
                          }),
             BusMethod<I>("GetHistorianStatus", "", "status:u currentTime:t startTime:t majorVersion:q minorVersion:q buildNumber:q maxReturnValues:u statusString:s vendorInfo:s",
                          [](I& server, TBusReader&, TBusWriter& out) -> HRESULT {
                              OPCHDA_SERVERSTATUS status = OPCHDA_INDETERMINATE;
                              FILETIME *now = nullptr, *start = nullptr;
                              uint16_t major = 0, minor = 0, build = 0;
                              uint32_t maxValues = 0;
                              LPWSTR statusText = nullptr, vendor = nullptr;
                              const HRESULT hr = server.GetHistorianStatus(&status, &now, &start, &major, &minor,
                                                                           &build, &maxValues, &statusText, &vendor);
                              out.Write(static_cast<uint32_t>(status));
                              out.Write(now ? *now : FILETIME{});
                              out.Write(start ? *start : FILETIME{});
                              out.Write(major);
                              out.Write(minor);
                              out.Write(build);
                              out.Write(maxValues);
                              out.Write(static_cast<LPCWSTR>(statusText));
                              out.Write(static_cast<LPCWSTR>(vendor));
                              CoTaskMemFree(now);
                              CoTaskMemFree(start);
                              CoTaskMemFree(statusText);
                              CoTaskMemFree(vendor);
                              return hr;
                          }),
             BusMethod<I>("GetItemHandles", "count:u itemIds:as clientHandles:au", "serverHandles:au errors:ai",
                          [](I& server, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<std::u16string> ids;
                              std::vector<OPCHANDLE> clients;
                              if (!ReadCounted(in, count, ids) || !in.ReadArray(clients, count, kMaxHdaItems))
                                  return E_INVALIDARG;
                              std::vector<LPWSTR> pointers = TextPointers(ids);
                              OPCHANDLE* handles = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = server.GetItemHandles(count, DataOrNull(pointers), DataOrNull(clients),
                                                                       &handles, &errors);
                              WriteAndFree(out, handles, count);
                              WriteAndFree(out, errors, count);
                              return hr;
                          }),
             BusMethod<I>("ReleaseItemHandles", "count:u serverHandles:au", "errors:ai",
                          [](I& server, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<OPCHANDLE> handles;
                              if (!ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = server.ReleaseItemHandles(count, DataOrNull(handles), &errors);
                              WriteAndFree(out, errors, count);
                              return hr;
                          }),
             BusMethod<I>("ValidateItemIDs", "count:u itemIds:as", "errors:ai",
                          [](I& server, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<std::u16string> ids;
                              if (!ReadCounted(in, count, ids))
                                  return E_INVALIDARG;
                              std::vector<LPWSTR> pointers = TextPointers(ids);
                              HRESULT* errors = nullptr;
                              const HRESULT hr = server.ValidateItemIDs(count, DataOrNull(pointers), &errors);
                              WriteAndFree(out, errors, count);
                              return hr;
                          }),
             BusMethod<I>("CreateBrowse", "count:u attributeIds:au operators:au filters:a(qv)", "browser:o errors:ai",
                          [](I& server, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<uint32_t> ids, codes;
                              std::vector<Variant> filters;
                              if (!ReadCounted(in, count, ids) || !in.ReadArray(codes, count, kMaxHdaItems) ||
                                  !in.ReadArray(filters, count, kMaxHdaItems))
                                  return E_INVALIDARG;
                              std::vector<OPCHDA_OPERATORCODES> operators;
                              for (const uint32_t code : codes)
                                  operators.push_back(static_cast<OPCHDA_OPERATORCODES>(code));
                              TComPtr<IOPCHDA_Browser> browser;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = server.CreateBrowse(count, DataOrNull(ids), DataOrNull(operators),
                                                                     DataOrNull(filters), browser.Put(), &errors);
                              out.WriteInterface(browser.Get());
                              WriteAndFree(out, errors, count);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new THdaServerProxy(proxy); }};
}

// ---- IOPCHDA_Browser ----

class THdaBrowserProxy final : public TProxyOf<IOPCHDA_Browser> {
public:
    using TProxyOf::TProxyOf;

    HRESULT GetEnum(OPCHDA_BROWSETYPE browseType, IEnumString** enumString) override
    {
        if (!enumString)
            return E_INVALIDARG;
        *enumString = nullptr;
        return Invoke(
            "GetEnum", [&](TBusWriter& out) { out.Write(static_cast<uint32_t>(browseType)); },
            [&](TBusReader& in) { return in.ReadInterface(IEnumString::IID, reinterpret_cast<void**>(enumString)); });
    }
    HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION direction, LPCWSTR name) override
    {
        return Invoke("ChangeBrowsePosition", [&](TBusWriter& out) {
            out.Write(static_cast<uint32_t>(direction));
            out.Write(name);
        });
    }
    HRESULT GetItemID(LPCWSTR node, LPWSTR* itemId) override { return TextCall("GetItemID", &node, itemId); }
    HRESULT GetBranchPosition(LPWSTR* branchPos) override { return TextCall("GetBranchPosition", nullptr, branchPos); }

private:
    HRESULT TextCall(const char* member, const LPCWSTR* argument, LPWSTR* text)
    {
        if (!text)
            return E_INVALIDARG;
        *text = nullptr;
        std::u16string got;
        const HRESULT hr = Invoke(
            member,
            [&](TBusWriter& out) {
                if (argument)
                    out.Write(*argument);
            },
            [&](TBusReader& in) { return in.Read(got); });
        if (SUCCEEDED(hr) && !(*text = TaskMemWideString(got)))
            return E_OUTOFMEMORY;
        return hr;
    }
};

TBusInterface HdaBrowserTable()
{
    using I = IOPCHDA_Browser;
    return {I::IID,
            BusInterfaceName("IOPCHDA_Browser"),
            {BusMethod<I>("GetEnum", "browseType:u", "names:o",
                          [](I& browser, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t type = 0;
                              if (!in.Read(type))
                                  return E_INVALIDARG;
                              TComPtr<IEnumString> names;
                              const HRESULT hr = browser.GetEnum(static_cast<OPCHDA_BROWSETYPE>(type), names.Put());
                              out.WriteInterface(names.Get());
                              return hr;
                          }),
             BusMethod<I>("ChangeBrowsePosition", "direction:u name:s", "",
                          [](I& browser, TBusReader& in, TBusWriter&) -> HRESULT {
                              uint32_t direction = 0;
                              std::u16string name;
                              if (!in.Read(direction) || !in.Read(name))
                                  return E_INVALIDARG;
                              return browser.ChangeBrowsePosition(static_cast<OPCHDA_BROWSEDIRECTION>(direction),
                                                                  name.c_str());
                          }),
             BusMethod<I>("GetItemID", "node:s", "itemId:s",
                          [](I& browser, TBusReader& in, TBusWriter& out) -> HRESULT {
                              std::u16string node;
                              if (!in.Read(node))
                                  return E_INVALIDARG;
                              LPWSTR id = nullptr;
                              const HRESULT hr = browser.GetItemID(node.c_str(), &id);
                              out.Write(static_cast<LPCWSTR>(id));
                              CoTaskMemFree(id);
                              return hr;
                          }),
             BusMethod<I>("GetBranchPosition", "", "branchPosition:s",
                          [](I& browser, TBusReader&, TBusWriter& out) -> HRESULT {
                              LPWSTR path = nullptr;
                              const HRESULT hr = browser.GetBranchPosition(&path);
                              out.Write(static_cast<LPCWSTR>(path));
                              CoTaskMemFree(path);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new THdaBrowserProxy(proxy); }};
}

// ---- IOPCHDA_SyncRead ----

class THdaSyncReadProxy final : public TProxyOf<IOPCHDA_SyncRead> {
public:
    using TProxyOf::TProxyOf;

    HRESULT ReadRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, bool bounds, uint32_t count,
                    OPCHANDLE* serverHandles, OPCHDA_ITEM** items, HRESULT** errors) override
    {
        if (!items || !errors || (count > 0 && !serverHandles))
            return E_INVALIDARG;
        *items = nullptr;
        *errors = nullptr;
        THdaItems got;
        const HRESULT hr = Invoke(
            "ReadRaw",
            [&](TBusWriter& out) {
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(numValues);
                out.Write(bounds);
                out.Write(count);
                out.WriteArray(serverHandles, count);
            },
            [&](TBusReader& in) { return got.Read(in, count) && TakeErrors(in, count, errors); });
        if (SUCCEEDED(hr))
            *items = got.Detach();
        return hr;
    }
    HRESULT ReadProcessed(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, FILETIME resampleInterval, uint32_t count,
                          OPCHANDLE* serverHandles, uint32_t* aggregates, OPCHDA_ITEM** items,
                          HRESULT** errors) override
    {
        if (!items || !errors || (count > 0 && (!serverHandles || !aggregates)))
            return E_INVALIDARG;
        *items = nullptr;
        *errors = nullptr;
        THdaItems got;
        const HRESULT hr = Invoke(
            "ReadProcessed",
            [&](TBusWriter& out) {
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(resampleInterval);
                out.Write(count);
                out.WriteArray(serverHandles, count);
                out.WriteArray(aggregates, count);
            },
            [&](TBusReader& in) { return got.Read(in, count) && TakeErrors(in, count, errors); });
        if (SUCCEEDED(hr))
            *items = got.Detach();
        return hr;
    }
    HRESULT ReadAtTime(uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count, OPCHANDLE* serverHandles,
                       OPCHDA_ITEM** items, HRESULT** errors) override
    {
        if (!items || !errors || (numTimeStamps > 0 && !timeStamps) || (count > 0 && !serverHandles))
            return E_INVALIDARG;
        *items = nullptr;
        *errors = nullptr;
        return Invoke("ReadAtTime", [&](TBusWriter& out) {
            out.Write(numTimeStamps);
            out.WriteArray(timeStamps, numTimeStamps);
            out.Write(count);
            out.WriteArray(serverHandles, count);
        });
    }
    HRESULT ReadModified(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, uint32_t count,
                         OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        if (!errors || (count > 0 && !serverHandles))
            return E_INVALIDARG;
        *errors = nullptr;
        return Invoke("ReadModified", [&](TBusWriter& out) {
            WriteTime(out, startTime);
            WriteTime(out, endTime);
            out.Write(numValues);
            out.Write(count);
            out.WriteArray(serverHandles, count);
        });
    }
    HRESULT ReadAttribute(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, OPCHANDLE serverHandle,
                          uint32_t numAttributes, uint32_t* attributeIds, OPCHDA_ATTRIBUTE** attributes,
                          HRESULT** errors) override
    {
        if (!attributes || !errors || (numAttributes > 0 && !attributeIds))
            return E_INVALIDARG;
        *attributes = nullptr;
        *errors = nullptr;
        THdaAttributes got;
        const HRESULT hr = Invoke(
            "ReadAttribute",
            [&](TBusWriter& out) {
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(serverHandle);
                out.Write(numAttributes);
                out.WriteArray(attributeIds, numAttributes);
            },
            [&](TBusReader& in) { return got.Read(in, numAttributes) && TakeErrors(in, numAttributes, errors); });
        if (SUCCEEDED(hr))
            *attributes = got.Detach();
        return hr;
    }
};

TBusInterface HdaSyncReadTable()
{
    using I = IOPCHDA_SyncRead;
    return {I::IID,
            BusInterfaceName("IOPCHDA_SyncRead"),
            {BusMethod<I>("ReadRaw", "startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t numValues:u bounds:b count:u serverHandles:au", "clientHandles:au aggregates:au valueCounts:au timeStamps:at qualities:au values:a(qv) errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              TTimeArg start, end;
                              uint32_t numValues = 0, count = 0;
                              bool bounds = false;
                              std::vector<OPCHANDLE> handles;
                              if (!ReadTime(in, start) || !ReadTime(in, end) || !in.Read(numValues) ||
                                  !in.Read(bounds) || !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              OPCHDA_ITEM* items = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadRaw(start.Get(), end.Get(), numValues, bounds, count,
                                                                DataOrNull(handles), &items, &errors);
                              WriteItems(out, items, items ? count : 0);
                              FreeHdaItems(items, count);
                              WriteAndFree(out, errors, count);
                              return hr;
                          }),
             BusMethod<I>("ReadProcessed", "startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t resampleInterval:t count:u serverHandles:au aggregates:au", "clientHandles:au aggregates:au valueCounts:au timeStamps:at qualities:au values:a(qv) errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              TTimeArg start, end;
                              FILETIME interval;
                              uint32_t count = 0;
                              std::vector<OPCHANDLE> handles;
                              std::vector<uint32_t> aggregates;
                              if (!ReadTime(in, start) || !ReadTime(in, end) || !in.Read(interval) ||
                                  !ReadCounted(in, count, handles) || !in.ReadArray(aggregates, count, kMaxHdaItems))
                                  return E_INVALIDARG;
                              OPCHDA_ITEM* items = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr =
                                  reader.ReadProcessed(start.Get(), end.Get(), interval, count, DataOrNull(handles),
                                                       DataOrNull(aggregates), &items, &errors);
                              WriteItems(out, items, items ? count : 0);
                              FreeHdaItems(items, count);
                              WriteAndFree(out, errors, count);
                              return hr;
                          }),
             BusMethod<I>("ReadAtTime", "numTimeStamps:u timeStamps:at count:u serverHandles:au", "",
                          [](I& reader, TBusReader& in, TBusWriter&) -> HRESULT {
                              uint32_t numStamps = 0, count = 0;
                              std::vector<FILETIME> stamps;
                              std::vector<OPCHANDLE> handles;
                              if (!ReadCounted(in, numStamps, stamps) || !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              OPCHDA_ITEM* items = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadAtTime(numStamps, DataOrNull(stamps), count,
                                                                   DataOrNull(handles), &items, &errors);
                              FreeHdaItems(items, count);
                              CoTaskMemFree(errors);
                              return FAILED(hr) ? hr : E_NOTIMPL; // the bus carries no results of it
                          }),
             BusMethod<I>("ReadModified", "startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t numValues:u count:u serverHandles:au", "",
                          [](I& reader, TBusReader& in, TBusWriter&) -> HRESULT {
                              TTimeArg start, end;
                              uint32_t numValues = 0, count = 0;
                              std::vector<OPCHANDLE> handles;
                              if (!ReadTime(in, start) || !ReadTime(in, end) || !in.Read(numValues) ||
                                  !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadModified(start.Get(), end.Get(), numValues, count,
                                                                     DataOrNull(handles), &errors);
                              CoTaskMemFree(errors);
                              return FAILED(hr) ? hr : E_NOTIMPL;
                          }),
             BusMethod<I>("ReadAttribute", "startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t serverHandle:u count:u attributeIds:au", "clientHandles:au valueCounts:au attributeIds:au timeStamps:at values:a(qv) errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              TTimeArg start, end;
                              uint32_t handle = 0, count = 0;
                              std::vector<uint32_t> ids;
                              if (!ReadTime(in, start) || !ReadTime(in, end) || !in.Read(handle) ||
                                  !ReadCounted(in, count, ids))
                                  return E_INVALIDARG;
                              OPCHDA_ATTRIBUTE* attributes = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadAttribute(start.Get(), end.Get(), handle, count,
                                                                      DataOrNull(ids), &attributes, &errors);
                              WriteAttributes(out, attributes, attributes ? count : 0);
                              FreeHdaAttributes(attributes, count);
                              WriteAndFree(out, errors, count);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new THdaSyncReadProxy(proxy); }};
}

// ---- IOPCHDA_SyncUpdate: requests only, the server keeps no history to update ----

class THdaSyncUpdateProxy final : public TProxyOf<IOPCHDA_SyncUpdate> {
public:
    using TProxyOf::TProxyOf;

    HRESULT QueryCapabilities(uint32_t* capabilities) override
    {
        if (!capabilities)
            return E_INVALIDARG;
        return Invoke(
            "QueryCapabilities", [](TBusWriter&) {}, [&](TBusReader& in) { return in.Read(*capabilities); });
    }
    HRESULT Insert(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                   uint32_t* qualities, HRESULT** errors) override
    {
        return Store("Insert", count, serverHandles, timeStamps, values, qualities, errors);
    }
    HRESULT Replace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                    uint32_t* qualities, HRESULT** errors) override
    {
        return Store("Replace", count, serverHandles, timeStamps, values, qualities, errors);
    }
    HRESULT InsertReplace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                          uint32_t* qualities, HRESULT** errors) override
    {
        return Store("InsertReplace", count, serverHandles, timeStamps, values, qualities, errors);
    }
    HRESULT DeleteRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t count, OPCHANDLE* serverHandles,
                      HRESULT** errors) override
    {
        if (!errors || (count > 0 && !serverHandles))
            return E_INVALIDARG;
        *errors = nullptr;
        return Invoke(
            "DeleteRaw",
            [&](TBusWriter& out) {
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(count);
                out.WriteArray(serverHandles, count);
            },
            [&](TBusReader& in) { return TakeErrors(in, count, errors); });
    }
    HRESULT DeleteAtTime(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, HRESULT** errors) override
    {
        if (!errors || (count > 0 && (!serverHandles || !timeStamps)))
            return E_INVALIDARG;
        *errors = nullptr;
        return Invoke(
            "DeleteAtTime",
            [&](TBusWriter& out) {
                out.Write(count);
                out.WriteArray(serverHandles, count);
                out.WriteArray(timeStamps, count);
            },
            [&](TBusReader& in) { return TakeErrors(in, count, errors); });
    }

private:
    HRESULT Store(const char* member, uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                  uint32_t* qualities, HRESULT** errors)
    {
        if (!errors || (count > 0 && (!serverHandles || !timeStamps || !values || !qualities)))
            return E_INVALIDARG;
        *errors = nullptr;
        return Invoke(
            member,
            [&](TBusWriter& out) {
                out.Write(count);
                out.WriteArray(serverHandles, count);
                out.WriteArray(timeStamps, count);
                out.WriteArray(values, count);
                out.WriteArray(qualities, count);
            },
            [&](TBusReader& in) { return TakeErrors(in, count, errors); });
    }
};

using TStoreCall = HRESULT (IOPCHDA_SyncUpdate::*)(uint32_t, OPCHANDLE*, FILETIME*, Variant*, uint32_t*, HRESULT**);

template <TStoreCall Call>
HRESULT ServeStore(IOPCHDA_SyncUpdate& updater, TBusReader& in, TBusWriter& out)
{
    uint32_t count = 0;
    std::vector<OPCHANDLE> handles;
    std::vector<FILETIME> stamps;
    std::vector<Variant> values;
    std::vector<uint32_t> qualities;
    if (!ReadCounted(in, count, handles) || !in.ReadArray(stamps, count, kMaxHdaItems) ||
        !in.ReadArray(values, count, kMaxHdaItems) || !in.ReadArray(qualities, count, kMaxHdaItems))
        return E_INVALIDARG;
    HRESULT* errors = nullptr;
    const HRESULT hr = (updater.*Call)(count, DataOrNull(handles), DataOrNull(stamps), DataOrNull(values),
                                       DataOrNull(qualities), &errors);
    WriteAndFree(out, errors, count);
    return hr;
}

TBusInterface HdaSyncUpdateTable()
{
    using I = IOPCHDA_SyncUpdate;
    constexpr const char* kStore = "uauata(qv)au";
    return {I::IID,
            BusInterfaceName("IOPCHDA_SyncUpdate"),
            {BusMethod<I>("QueryCapabilities", "", "capabilities:u",
                          [](I& updater, TBusReader&, TBusWriter& out) -> HRESULT {
                              uint32_t capabilities = 0;
                              const HRESULT hr = updater.QueryCapabilities(&capabilities);
                              out.Write(capabilities);
                              return hr;
                          }),
             BusMethod<I>("Insert", "count:u serverHandles:au timeStamps:at values:a(qv) qualities:au", "errors:ai", &ServeStore<&I::Insert>),
             BusMethod<I>("Replace", "count:u serverHandles:au timeStamps:at values:a(qv) qualities:au", "errors:ai", &ServeStore<&I::Replace>),
             BusMethod<I>("InsertReplace", "count:u serverHandles:au timeStamps:at values:a(qv) qualities:au", "errors:ai", &ServeStore<&I::InsertReplace>),
             BusMethod<I>("DeleteRaw", "startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t count:u serverHandles:au", "errors:ai",
                          [](I& updater, TBusReader& in, TBusWriter& out) -> HRESULT {
                              TTimeArg start, end;
                              uint32_t count = 0;
                              std::vector<OPCHANDLE> handles;
                              if (!ReadTime(in, start) || !ReadTime(in, end) || !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr =
                                  updater.DeleteRaw(start.Get(), end.Get(), count, DataOrNull(handles), &errors);
                              WriteAndFree(out, errors, count);
                              return hr;
                          }),
             BusMethod<I>("DeleteAtTime", "count:u serverHandles:au timeStamps:at", "errors:ai",
                          [](I& updater, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<OPCHANDLE> handles;
                              std::vector<FILETIME> stamps;
                              if (!ReadCounted(in, count, handles) || !in.ReadArray(stamps, count, kMaxHdaItems))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr =
                                  updater.DeleteAtTime(count, DataOrNull(handles), DataOrNull(stamps), &errors);
                              WriteAndFree(out, errors, count);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new THdaSyncUpdateProxy(proxy); }};
}

// ---- IOPCHDA_AsyncRead ----

class THdaAsyncReadProxy final : public TProxyOf<IOPCHDA_AsyncRead> {
public:
    using TProxyOf::TProxyOf;

    HRESULT ReadRaw(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                    bool bounds, uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId,
                    HRESULT** errors) override
    {
        return Request(
            "ReadRaw", count, serverHandles, cancelId, errors,
            [&](TBusWriter& out) {
                out.Write(transactionId);
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(numValues);
                out.Write(bounds);
            },
            [](TBusWriter&) {});
    }
    HRESULT AdviseRaw(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME updateInterval, uint32_t count,
                      OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        return Request(
            "AdviseRaw", count, serverHandles, cancelId, errors,
            [&](TBusWriter& out) {
                out.Write(transactionId);
                WriteTime(out, startTime);
                out.Write(updateInterval);
            },
            [](TBusWriter&) {});
    }
    HRESULT ReadProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                          FILETIME resampleInterval, uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates,
                          uint32_t* cancelId, HRESULT** errors) override
    {
        if (count > 0 && !aggregates)
            return E_INVALIDARG;
        return Request(
            "ReadProcessed", count, serverHandles, cancelId, errors,
            [&](TBusWriter& out) {
                out.Write(transactionId);
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(resampleInterval);
            },
            [&](TBusWriter& out) { out.WriteArray(aggregates, count); });
    }
    HRESULT AdviseProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME resampleInterval,
                            uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates, uint32_t numIntervals,
                            uint32_t* cancelId, HRESULT** errors) override
    {
        if (count > 0 && !aggregates)
            return E_INVALIDARG;
        return Request(
            "AdviseProcessed", count, serverHandles, cancelId, errors,
            [&](TBusWriter& out) {
                out.Write(transactionId);
                WriteTime(out, startTime);
                out.Write(resampleInterval);
            },
            [&](TBusWriter& out) {
                out.WriteArray(aggregates, count);
                out.Write(numIntervals);
            });
    }
    HRESULT ReadAtTime(uint32_t transactionId, uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count,
                       OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        if (numTimeStamps > 0 && !timeStamps)
            return E_INVALIDARG;
        return Request(
            "ReadAtTime", count, serverHandles, cancelId, errors,
            [&](TBusWriter& out) {
                out.Write(transactionId);
                out.Write(numTimeStamps);
                out.WriteArray(timeStamps, numTimeStamps);
            },
            [](TBusWriter&) {});
    }
    HRESULT ReadModified(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                         uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        return Request(
            "ReadModified", count, serverHandles, cancelId, errors,
            [&](TBusWriter& out) {
                out.Write(transactionId);
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(numValues);
            },
            [](TBusWriter&) {});
    }
    HRESULT ReadAttribute(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                          OPCHANDLE serverHandle, uint32_t numAttributes, uint32_t* attributeIds, uint32_t* cancelId,
                          HRESULT** errors) override
    {
        return Request(
            "ReadAttribute", numAttributes, attributeIds, cancelId, errors,
            [&](TBusWriter& out) {
                out.Write(transactionId);
                WriteTime(out, startTime);
                WriteTime(out, endTime);
                out.Write(serverHandle);
            },
            [](TBusWriter&) {});
    }
    HRESULT Cancel(uint32_t cancelId) override
    {
        return Invoke("Cancel", [&](TBusWriter& out) { out.Write(cancelId); });
    }

private:
    // Every request: its own leading values, a counted array, what follows
    // it; the answer is the cancel ID and one error per element.
    template <class Lead, class Tail>
    HRESULT Request(const char* member, uint32_t count, uint32_t* elements, uint32_t* cancelId, HRESULT** errors,
                    Lead&& lead, Tail&& tail)
    {
        if (!cancelId || !errors || (count > 0 && !elements))
            return E_INVALIDARG;
        *cancelId = 0;
        *errors = nullptr;
        return Invoke(
            member,
            [&](TBusWriter& out) {
                lead(out);
                out.Write(count);
                out.WriteArray(elements, count);
                tail(out);
            },
            [&](TBusReader& in) { return in.Read(*cancelId) && TakeErrors(in, count, errors); });
    }
};

// The answer of every asynchronous request.
HRESULT AnswerRequest(TBusWriter& out, HRESULT hr, uint32_t cancelId, HRESULT*& errors, uint32_t count)
{
    out.Write(cancelId);
    WriteAndFree(out, errors, count);
    return hr;
}

TBusInterface HdaAsyncReadTable()
{
    using I = IOPCHDA_AsyncRead;
    return {I::IID,
            BusInterfaceName("IOPCHDA_AsyncRead"),
            {BusMethod<I>("ReadRaw", "transactionId:u startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t numValues:u bounds:b count:u serverHandles:au", "cancelId:u errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t transaction = 0, numValues = 0, count = 0, cancelId = 0;
                              TTimeArg start, end;
                              bool bounds = false;
                              std::vector<OPCHANDLE> handles;
                              if (!in.Read(transaction) || !ReadTime(in, start) || !ReadTime(in, end) ||
                                  !in.Read(numValues) || !in.Read(bounds) || !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadRaw(transaction, start.Get(), end.Get(), numValues, bounds,
                                                                count, DataOrNull(handles), &cancelId, &errors);
                              return AnswerRequest(out, hr, cancelId, errors, count);
                          }),
             BusMethod<I>("AdviseRaw", "transactionId:u startGiven:b startIsText:b startText:s startTime:t updateInterval:t count:u serverHandles:au", "cancelId:u errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t transaction = 0, count = 0, cancelId = 0;
                              TTimeArg start;
                              FILETIME interval;
                              std::vector<OPCHANDLE> handles;
                              if (!in.Read(transaction) || !ReadTime(in, start) || !in.Read(interval) ||
                                  !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.AdviseRaw(transaction, start.Get(), interval, count,
                                                                  DataOrNull(handles), &cancelId, &errors);
                              return AnswerRequest(out, hr, cancelId, errors, count);
                          }),
             BusMethod<I>("ReadProcessed", "transactionId:u startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t resampleInterval:t count:u serverHandles:au aggregates:au", "cancelId:u errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t transaction = 0, count = 0, cancelId = 0;
                              TTimeArg start, end;
                              FILETIME interval;
                              std::vector<OPCHANDLE> handles;
                              std::vector<uint32_t> aggregates;
                              if (!in.Read(transaction) || !ReadTime(in, start) || !ReadTime(in, end) ||
                                  !in.Read(interval) || !ReadCounted(in, count, handles) ||
                                  !in.ReadArray(aggregates, count, kMaxHdaItems))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr =
                                  reader.ReadProcessed(transaction, start.Get(), end.Get(), interval, count,
                                                       DataOrNull(handles), DataOrNull(aggregates), &cancelId, &errors);
                              return AnswerRequest(out, hr, cancelId, errors, count);
                          }),
             BusMethod<I>("AdviseProcessed", "transactionId:u startGiven:b startIsText:b startText:s startTime:t resampleInterval:t count:u serverHandles:au aggregates:au numIntervals:u", "cancelId:u errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t transaction = 0, count = 0, cancelId = 0, intervals = 0;
                              TTimeArg start;
                              FILETIME interval;
                              std::vector<OPCHANDLE> handles;
                              std::vector<uint32_t> aggregates;
                              if (!in.Read(transaction) || !ReadTime(in, start) || !in.Read(interval) ||
                                  !ReadCounted(in, count, handles) || !in.ReadArray(aggregates, count, kMaxHdaItems) ||
                                  !in.Read(intervals))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.AdviseProcessed(transaction, start.Get(), interval, count,
                                                                        DataOrNull(handles), DataOrNull(aggregates),
                                                                        intervals, &cancelId, &errors);
                              return AnswerRequest(out, hr, cancelId, errors, count);
                          }),
             BusMethod<I>("ReadAtTime", "transactionId:u numTimeStamps:u timeStamps:at count:u serverHandles:au", "cancelId:u errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t transaction = 0, numStamps = 0, count = 0, cancelId = 0;
                              std::vector<FILETIME> stamps;
                              std::vector<OPCHANDLE> handles;
                              if (!in.Read(transaction) || !ReadCounted(in, numStamps, stamps) ||
                                  !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadAtTime(transaction, numStamps, DataOrNull(stamps), count,
                                                                   DataOrNull(handles), &cancelId, &errors);
                              return AnswerRequest(out, hr, cancelId, errors, count);
                          }),
             BusMethod<I>("ReadModified", "transactionId:u startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t numValues:u count:u serverHandles:au", "cancelId:u errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t transaction = 0, numValues = 0, count = 0, cancelId = 0;
                              TTimeArg start, end;
                              std::vector<OPCHANDLE> handles;
                              if (!in.Read(transaction) || !ReadTime(in, start) || !ReadTime(in, end) ||
                                  !in.Read(numValues) || !ReadCounted(in, count, handles))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadModified(transaction, start.Get(), end.Get(), numValues,
                                                                     count, DataOrNull(handles), &cancelId, &errors);
                              return AnswerRequest(out, hr, cancelId, errors, count);
                          }),
             BusMethod<I>("ReadAttribute", "transactionId:u startGiven:b startIsText:b startText:s startTime:t endGiven:b endIsText:b endText:s endTime:t serverHandle:u count:u attributeIds:au", "cancelId:u errors:ai",
                          [](I& reader, TBusReader& in, TBusWriter& out) -> HRESULT {
                              uint32_t transaction = 0, handle = 0, count = 0, cancelId = 0;
                              TTimeArg start, end;
                              std::vector<uint32_t> ids;
                              if (!in.Read(transaction) || !ReadTime(in, start) || !ReadTime(in, end) ||
                                  !in.Read(handle) || !ReadCounted(in, count, ids))
                                  return E_INVALIDARG;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = reader.ReadAttribute(transaction, start.Get(), end.Get(), handle,
                                                                      count, DataOrNull(ids), &cancelId, &errors);
                              return AnswerRequest(out, hr, cancelId, errors, count);
                          }),
             BusMethod<I>("Cancel", "cancelId:u", "",
                          [](I& reader, TBusReader& in, TBusWriter&) -> HRESULT {
                              uint32_t cancelId = 0;
                              return in.Read(cancelId) ? reader.Cancel(cancelId) : E_INVALIDARG;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new THdaAsyncReadProxy(proxy); }};
}

// ---- IOPCHDA_DataCallback (a sink on the client's connection) ----

class THdaDataCallbackProxy final : public TProxyOf<IOPCHDA_DataCallback> {
public:
    using TProxyOf::TProxyOf;

    HRESULT OnDataChange(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                         HRESULT* errors) override
    {
        return Items("OnDataChange", transactionId, status, count, items, errors);
    }
    HRESULT OnReadComplete(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                           HRESULT* errors) override
    {
        return Items("OnReadComplete", transactionId, status, count, items, errors);
    }
    HRESULT OnReadAttributeComplete(uint32_t transactionId, HRESULT status, OPCHANDLE hClient, uint32_t count,
                                    OPCHDA_ATTRIBUTE* attributes, HRESULT* errors) override
    {
        if (count > 0 && (!attributes || !errors))
            return E_INVALIDARG;
        return Invoke("OnReadAttributeComplete", [&](TBusWriter& out) {
            out.Write(transactionId);
            out.Write(status);
            out.Write(hClient);
            out.Write(count);
            WriteAttributes(out, attributes, count);
            out.WriteArray(errors, count);
        });
    }
    HRESULT OnCancelComplete(uint32_t cancelId) override
    {
        return Invoke("OnCancelComplete", [&](TBusWriter& out) { out.Write(cancelId); });
    }

private:
    HRESULT Items(const char* member, uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                  HRESULT* errors)
    {
        if (count > 0 && (!items || !errors))
            return E_INVALIDARG;
        return Invoke(member, [&](TBusWriter& out) {
            out.Write(transactionId);
            out.Write(status);
            out.Write(count);
            WriteItems(out, items, count);
            out.WriteArray(errors, count);
        });
    }
};

using TItemsCallback = HRESULT (IOPCHDA_DataCallback::*)(uint32_t, HRESULT, uint32_t, OPCHDA_ITEM*, HRESULT*);

template <TItemsCallback Call>
HRESULT ServeItemsCallback(IOPCHDA_DataCallback& sink, TBusReader& in, TBusWriter&)
{
    uint32_t transaction = 0, count = 0;
    HRESULT status = S_OK;
    THdaItems items;
    std::vector<HRESULT> errors;
    if (!in.Read(transaction) || !in.Read(status) || !in.Read(count) || count > kMaxHdaItems ||
        !items.Read(in, count) || !in.ReadArray(errors, count, kMaxHdaItems))
        return E_INVALIDARG;
    return (sink.*Call)(transaction, status, count, items.Get(), DataOrNull(errors));
}

TBusInterface HdaDataCallbackTable()
{
    using I = IOPCHDA_DataCallback;
    return {I::IID,
            BusInterfaceName("IOPCHDA_DataCallback"),
            {BusMethod<I>("OnDataChange", "transactionId:u status:i count:u clientHandles:au aggregates:au valueCounts:au timeStamps:at qualities:au values:a(qv) errors:ai", "", &ServeItemsCallback<&I::OnDataChange>),
             BusMethod<I>("OnReadComplete", "transactionId:u status:i count:u clientHandles:au aggregates:au valueCounts:au timeStamps:at qualities:au values:a(qv) errors:ai", "", &ServeItemsCallback<&I::OnReadComplete>),
             BusMethod<I>("OnReadAttributeComplete", "transactionId:u status:i clientHandle:u count:u clientHandles:au valueCounts:au attributeIds:au timeStamps:at values:a(qv) errors:ai", "",
                          [](I& sink, TBusReader& in, TBusWriter&) -> HRESULT {
                              uint32_t transaction = 0, client = 0, count = 0;
                              HRESULT status = S_OK;
                              THdaAttributes attributes;
                              std::vector<HRESULT> errors;
                              if (!in.Read(transaction) || !in.Read(status) || !in.Read(client) || !in.Read(count) ||
                                  count > kMaxHdaItems || !attributes.Read(in, count) ||
                                  !in.ReadArray(errors, count, kMaxHdaItems))
                                  return E_INVALIDARG;
                              return sink.OnReadAttributeComplete(transaction, status, client, count,
                                                                  attributes.Get(), DataOrNull(errors));
                          }),
             BusMethod<I>("OnCancelComplete", "cancelId:u", "",
                          [](I& sink, TBusReader& in, TBusWriter&) -> HRESULT {
                              uint32_t cancelId = 0;
                              return in.Read(cancelId) ? sink.OnCancelComplete(cancelId) : E_INVALIDARG;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new THdaDataCallbackProxy(proxy); }};
}

} // namespace

void AddOpcHdaBusInterfaces(std::vector<TBusInterface>& tables)
{
    tables.push_back(HdaServerTable());
    tables.push_back(HdaBrowserTable());
    tables.push_back(HdaSyncReadTable());
    tables.push_back(HdaSyncUpdateTable());
    tables.push_back(HdaAsyncReadTable());
    tables.push_back(HdaDataCallbackTable());
}

} // namespace quarn
