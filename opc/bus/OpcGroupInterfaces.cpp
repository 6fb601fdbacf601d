// The marshalling of a group's item interfaces: IOPCItemMgt with its
// enumerator, IOPCItemDeadbandMgt, the keep-alive of IOPCGroupStateMgt2, the
// synchronous reads and writes of IOPCSyncIO and the asynchronous ones of
// IOPCAsyncIO2, and their maximum-age and value-record forms of
// IOPCSyncIO2 and IOPCAsyncIO3. The records of the calls travel as
// one array per field, all of the call's count; the count is checked
// against every array before anything is allocated.
#include "opc/bus/OpcBusTables.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDaGroupIO3.h"
#include "platform/dbus/ComBus.h"

#include <algorithm>
#include <new>
#include <cstring>
#include <memory>
#include <utility>

namespace quarn {

namespace {

// The most items one call may carry.
constexpr uint32_t kMaxItemsPerCall = 1'000'000;

// A task-memory copy of Items; false when out of memory.
template <class T, class From>
bool HandOut(const std::vector<From>& items, T** out)
{
    *out = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * std::max<size_t>(items.size(), 1)));
    if (!*out)
        return false;
    for (size_t i = 0; i < items.size(); ++i)
        (*out)[i] = static_cast<T>(items[i]);
    return true;
}

// Server side: writes the error array a call handed out and frees it.
void WriteErrors(TBusWriter& results, HRESULT* errors, uint32_t count)
{
    results.WriteArray(errors, errors ? count : 0);
    CoTaskMemFree(errors);
}

// Client side: the error array of Count entries as task memory.
bool TakeErrors(TBusReader& results, uint32_t count, HRESULT** errors)
{
    std::vector<int32_t> got;
    return results.ReadArray(got, count, count) && HandOut(got, errors);
}

// A proxy whose per-item calls take server handles and give errors.
template <class I>
class TPerItemProxy : public TProxyOf<I> {
public:
    using TProxyOf<I>::TProxyOf;

protected:
    template <class Fill>
    HRESULT HandleCall(const char* member, uint32_t count, const OPCHANDLE* handles, HRESULT** errors, Fill&& fill)
    {
        if (!errors)
            return E_INVALIDARG;
        *errors = nullptr;
        if (count == 0 || !handles || count > kMaxItemsPerCall)
            return E_INVALIDARG;
        return this->Invoke(
            member,
            [&](TBusWriter& args) {
                args.Write(count);
                args.WriteArray(handles, count);
                fill(args);
            },
            [&](TBusReader& results) { return TakeErrors(results, count, errors); });
    }
};

// Reads the count and the handles of a per-item call.
bool ReadHandles(TBusReader& args, uint32_t& count, std::vector<uint32_t>& handles)
{
    return args.Read(count) && args.ReadArray(handles, count, kMaxItemsPerCall);
}

// ---- IOPCItemMgt ----

struct TItemDefs {
    uint32_t Count = 0;
    std::vector<std::u16string> Ids;
    std::vector<bool> Active;
    std::vector<uint32_t> ClientHandles;
    std::vector<uint16_t> Types;
    std::vector<OPCITEMDEF> Defs;

    bool Read(TBusReader& args)
    {
        if (!args.Read(Count) || !args.ReadArray(Ids, Count, kMaxItemsPerCall) ||
            !args.ReadArray(Active, Count, Count) || !args.ReadArray(ClientHandles, Count, Count) ||
            !args.ReadArray(Types, Count, Count))
            return false;
        Defs.resize(Count);
        for (uint32_t i = 0; i < Count; ++i) {
            Defs[i].szItemID = Ids[i].data();
            Defs[i].bActive = Active[i];
            Defs[i].hClient = ClientHandles[i];
            Defs[i].vtRequestedDataType = Types[i];
        }
        return true;
    }
};

void WriteDefs(TBusWriter& args, uint32_t count, const OPCITEMDEF* items)
{
    std::vector<std::u16string> ids(count);
    std::unique_ptr<bool[]> active(new bool[count]);
    std::vector<uint32_t> clients(count);
    std::vector<uint16_t> types(count);
    for (uint32_t i = 0; i < count; ++i) {
        ids[i] = std::u16string(WideStringView(items[i].szItemID));
        active[i] = items[i].bActive;
        clients[i] = items[i].hClient;
        types[i] = items[i].vtRequestedDataType;
    }
    args.Write(count);
    args.WriteArray(ids.data(), count);
    args.WriteArray(active.get(), count);
    args.WriteArray(clients.data(), count);
    args.WriteArray(types.data(), count);
}

void WriteResults(TBusWriter& results, OPCITEMRESULT* items, uint32_t count)
{
    std::vector<uint32_t> handles(items ? count : 0), rights(items ? count : 0);
    std::vector<uint16_t> types(items ? count : 0);
    for (size_t i = 0; i < handles.size(); ++i) {
        handles[i] = items[i].hServer;
        types[i] = items[i].vtCanonicalDataType;
        rights[i] = items[i].dwAccessRights;
    }
    results.WriteArray(handles.data(), static_cast<uint32_t>(handles.size()));
    results.WriteArray(types.data(), static_cast<uint32_t>(types.size()));
    results.WriteArray(rights.data(), static_cast<uint32_t>(rights.size()));
    CoTaskMemFree(items);
}

bool TakeResults(TBusReader& results, uint32_t count, OPCITEMRESULT** items)
{
    std::vector<uint32_t> handles, rights;
    std::vector<uint16_t> types;
    if (!results.ReadArray(handles, count, count) || !results.ReadArray(types, count, count) ||
        !results.ReadArray(rights, count, count))
        return false;
    *items = static_cast<OPCITEMRESULT*>(CoTaskMemAlloc(sizeof(OPCITEMRESULT) * std::max<size_t>(count, 1)));
    if (!*items)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        (*items)[i] = OPCITEMRESULT{handles[i], types[i], 0, rights[i], 0, nullptr};
    return true;
}

class TItemMgtProxy final : public TPerItemProxy<IOPCItemMgt> {
public:
    using TPerItemProxy::TPerItemProxy;

    HRESULT AddItems(uint32_t count, const OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) override
    {
        return DefinitionCall("AddItems", count, items, nullptr, results, errors);
    }
    HRESULT ValidateItems(uint32_t count, const OPCITEMDEF* items, bool blobUpdate, OPCITEMRESULT** results,
                          HRESULT** errors) override
    {
        return DefinitionCall("ValidateItems", count, items, &blobUpdate, results, errors);
    }
    HRESULT RemoveItems(uint32_t count, const OPCHANDLE* handles, HRESULT** errors) override
    {
        return HandleCall("RemoveItems", count, handles, errors, [](TBusWriter&) {});
    }
    HRESULT SetActiveState(uint32_t count, const OPCHANDLE* handles, bool active, HRESULT** errors) override
    {
        return HandleCall("SetActiveState", count, handles, errors,
                          [&](TBusWriter& args) { args.Write(active); });
    }
    HRESULT SetClientHandles(uint32_t count, const OPCHANDLE* handles, const OPCHANDLE* clientHandles,
                             HRESULT** errors) override
    {
        if (!clientHandles)
            return E_INVALIDARG;
        return HandleCall("SetClientHandles", count, handles, errors,
                          [&](TBusWriter& args) { args.WriteArray(clientHandles, count); });
    }
    HRESULT SetDatatypes(uint32_t count, const OPCHANDLE* handles, const VARTYPE* types, HRESULT** errors) override
    {
        if (!types)
            return E_INVALIDARG;
        return HandleCall("SetDatatypes", count, handles, errors,
                          [&](TBusWriter& args) { args.WriteArray(types, count); });
    }
    HRESULT CreateEnumerator(const TIID& iid, IUnknown** enumerator) override
    {
        if (!enumerator)
            return E_INVALIDARG;
        *enumerator = nullptr;
        return Invoke(
            "CreateEnumerator", [&](TBusWriter& args) { args.Write(iid); },
            [&](TBusReader& results) { return results.ReadInterface(iid, reinterpret_cast<void**>(enumerator)); });
    }

private:
    HRESULT DefinitionCall(const char* member, uint32_t count, const OPCITEMDEF* items, const bool* blobUpdate,
                           OPCITEMRESULT** results, HRESULT** errors)
    {
        if (!results || !errors)
            return E_INVALIDARG;
        *results = nullptr;
        *errors = nullptr;
        if (count == 0 || !items || count > kMaxItemsPerCall)
            return E_INVALIDARG;
        return Invoke(
            member,
            [&](TBusWriter& args) {
                WriteDefs(args, count, items);
                if (blobUpdate)
                    args.Write(*blobUpdate);
            },
            [&](TBusReader& got) {
                if (!TakeResults(got, count, results))
                    return false;
                if (TakeErrors(got, count, errors))
                    return true;
                CoTaskMemFree(std::exchange(*results, nullptr));
                return false;
            });
    }
};

// Server side of the per-item calls: reads the handles, runs Step with
// them and writes the errors.
template <class Step>
HRESULT ServeHandles(TBusReader& args, TBusWriter& results, Step&& step)
{
    uint32_t count = 0;
    std::vector<uint32_t> handles;
    if (!ReadHandles(args, count, handles))
        return E_INVALIDARG;
    HRESULT* errors = nullptr;
    const HRESULT hr = step(count, handles.data(), &errors);
    if (SUCCEEDED(hr))
        WriteErrors(results, errors, count);
    else
        CoTaskMemFree(errors);
    return hr;
}

template <class Call>
HRESULT ServeDefinitions(TBusReader& args, TBusWriter& results, bool withBlobFlag, Call&& call)
{
    TItemDefs defs;
    bool blobUpdate = false;
    if (!defs.Read(args) || (withBlobFlag && !args.Read(blobUpdate)))
        return E_INVALIDARG;
    OPCITEMRESULT* made = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = call(defs.Count, defs.Defs.data(), blobUpdate, &made, &errors);
    if (SUCCEEDED(hr)) {
        WriteResults(results, made, defs.Count);
        WriteErrors(results, errors, defs.Count);
    } else {
        CoTaskMemFree(made);
        CoTaskMemFree(errors);
    }
    return hr;
}

TBusInterface ItemMgtTable()
{
    using I = IOPCItemMgt;
    return {I::IID,
            BusInterfaceName("IOPCItemMgt"),
            {BusMethod<I>("AddItems", "count:u itemIds:as active:ab clientHandles:au requestedTypes:aq", "serverHandles:au canonicalTypes:aq accessRights:au errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeDefinitions(args, results, false,
                                                      [&](uint32_t n, const OPCITEMDEF* d, bool, OPCITEMRESULT** r,
                                                          HRESULT** e) { return group.AddItems(n, d, r, e); });
                          }),
             BusMethod<I>("ValidateItems", "count:u itemIds:as active:ab clientHandles:au requestedTypes:aq blobUpdate:b", "serverHandles:au canonicalTypes:aq accessRights:au errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeDefinitions(
                                  args, results, true,
                                  [&](uint32_t n, const OPCITEMDEF* d, bool blob, OPCITEMRESULT** r, HRESULT** e) {
                                      return group.ValidateItems(n, d, blob, r, e);
                                  });
                          }),
             BusMethod<I>("RemoveItems", "count:u serverHandles:au", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  return group.RemoveItems(n, h, e);
                              });
                          }),
             BusMethod<I>("SetActiveState", "count:u serverHandles:au active:b", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  bool active = false;
                                  return args.Read(active) ? group.SetActiveState(n, h, active, e) : E_INVALIDARG;
                              });
                          }),
             BusMethod<I>("SetClientHandles", "count:u serverHandles:au clientHandles:au", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  std::vector<uint32_t> clients;
                                  return args.ReadArray(clients, n, n) ? group.SetClientHandles(n, h, clients.data(), e)
                                                                       : E_INVALIDARG;
                              });
                          }),
             BusMethod<I>("SetDatatypes", "count:u serverHandles:au requestedTypes:aq", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  std::vector<uint16_t> types;
                                  return args.ReadArray(types, n, n) ? group.SetDatatypes(n, h, types.data(), e)
                                                                     : E_INVALIDARG;
                              });
                          }),
             BusMethod<I>("CreateEnumerator", "iid:ay", "enumerator:o",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              TGUID iid;
                              if (!args.Read(iid))
                                  return E_INVALIDARG;
                              TComPtr<IUnknown> enumerator;
                              const HRESULT hr = group.CreateEnumerator(iid, enumerator.Put());
                              results.WriteInterface(enumerator.Get());
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TItemMgtProxy(proxy); }};
}

// ---- IEnumOPCItemAttributes ----

class TItemAttributesProxy final : public TProxyOf<IEnumOPCItemAttributes> {
public:
    using TProxyOf::TProxyOf;

    HRESULT Next(uint32_t count, OPCITEMATTRIBUTES** items, uint32_t* fetched) override
    {
        if (!items)
            return E_INVALIDARG;
        *items = nullptr;
        if (fetched)
            *fetched = 0;
        std::vector<std::u16string> ids;
        std::vector<bool> active;
        std::vector<uint32_t> clients, servers, rights, euTypes;
        std::vector<uint16_t> requested, canonical;
        std::vector<Variant> euInfo;
        const HRESULT hr = Invoke(
            "Next", [&](TBusWriter& args) { args.Write(count); },
            [&](TBusReader& results) {
                if (!results.ReadArrayUpTo(ids, count))
                    return false;
                const auto n = static_cast<uint32_t>(ids.size());
                return results.ReadArray(active, n, n) && results.ReadArray(clients, n, n) &&
                       results.ReadArray(servers, n, n) && results.ReadArray(rights, n, n) &&
                       results.ReadArray(requested, n, n) && results.ReadArray(canonical, n, n) &&
                       results.ReadArray(euTypes, n, n) && results.ReadArray(euInfo, n, n);
            });
        if (FAILED(hr) || ids.empty())
            return hr;
        const size_t n = ids.size();
        auto* records = static_cast<OPCITEMATTRIBUTES*>(CoTaskMemAlloc(sizeof(OPCITEMATTRIBUTES) * n));
        if (!records)
            return E_OUTOFMEMORY;
        for (size_t i = 0; i < n; ++i) {
            new (&records[i]) OPCITEMATTRIBUTES{};
            records[i].szAccessPath = TaskMemWideString(std::u16string_view());
            records[i].szItemID = TaskMemWideString(std::u16string_view(ids[i]));
            records[i].bActive = active[i];
            records[i].hClient = clients[i];
            records[i].hServer = servers[i];
            records[i].dwAccessRights = rights[i];
            records[i].vtRequestedDataType = requested[i];
            records[i].vtCanonicalDataType = canonical[i];
            records[i].dwEUType = static_cast<OPCEUTYPE>(euTypes[i]);
            records[i].vEUInfo = std::move(euInfo[i]);
            if (!records[i].szAccessPath || !records[i].szItemID) {
                FreeItemAttributes(records, static_cast<uint32_t>(i + 1));
                return E_OUTOFMEMORY;
            }
        }
        *items = records;
        if (fetched)
            *fetched = static_cast<uint32_t>(n);
        return hr;
    }
    HRESULT Skip(uint32_t count) override
    {
        return Invoke("Skip", [&](TBusWriter& args) { args.Write(count); });
    }
    HRESULT Reset() override
    {
        return Invoke("Reset", [](TBusWriter&) {});
    }
    HRESULT Clone(IEnumOPCItemAttributes** copy) override
    {
        if (!copy)
            return E_INVALIDARG;
        *copy = nullptr;
        return Invoke(
            "Clone", [](TBusWriter&) {},
            [&](TBusReader& results) {
                return results.ReadInterface(IEnumOPCItemAttributes::IID, reinterpret_cast<void**>(copy));
            });
    }
};

TBusInterface ItemAttributesTable()
{
    using I = IEnumOPCItemAttributes;
    return {I::IID,
            BusInterfaceName("IEnumOPCItemAttributes"),
            {BusMethod<I>("Next", "count:u", "itemIds:as active:ab clientHandles:au serverHandles:au accessRights:au requestedTypes:aq canonicalTypes:aq euTypes:au euInfo:a(qv)",
                          [](I& e, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t count = 0;
                              if (!args.Read(count) || count > kMaxItemsPerCall)
                                  return E_INVALIDARG;
                              OPCITEMATTRIBUTES* records = nullptr;
                              uint32_t fetched = 0;
                              const HRESULT hr = e.Next(count, &records, &fetched);
                              const uint32_t n = SUCCEEDED(hr) && records ? std::min(fetched, count) : 0;
                              std::vector<std::u16string> ids(n);
                              std::unique_ptr<bool[]> active(new bool[std::max<uint32_t>(n, 1)]);
                              std::vector<uint32_t> clients(n), servers(n), rights(n), euTypes(n);
                              std::vector<uint16_t> requested(n), canonical(n);
                              std::vector<Variant> euInfo(n);
                              for (uint32_t i = 0; i < n; ++i) {
                                  const OPCITEMATTRIBUTES& r = records[i];
                                  ids[i] = std::u16string(WideStringView(r.szItemID));
                                  active[i] = r.bActive;
                                  clients[i] = r.hClient;
                                  servers[i] = r.hServer;
                                  rights[i] = r.dwAccessRights;
                                  requested[i] = r.vtRequestedDataType;
                                  canonical[i] = r.vtCanonicalDataType;
                                  euTypes[i] = r.dwEUType;
                                  euInfo[i] = r.vEUInfo;
                              }
                              FreeItemAttributes(records, n);
                              if (FAILED(hr))
                                  return hr;
                              results.WriteArray(ids.data(), n);
                              results.WriteArray(active.get(), n);
                              results.WriteArray(clients.data(), n);
                              results.WriteArray(servers.data(), n);
                              results.WriteArray(rights.data(), n);
                              results.WriteArray(requested.data(), n);
                              results.WriteArray(canonical.data(), n);
                              results.WriteArray(euTypes.data(), n);
                              results.WriteArray(euInfo.data(), n);
                              return hr;
                          }),
             BusMethod<I>("Skip", "count:u", "",
                          [](I& e, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t count = 0;
                              return args.Read(count) ? e.Skip(count) : E_INVALIDARG;
                          }),
             BusMethod<I>("Reset", "", "", [](I& e, TBusReader&, TBusWriter&) -> HRESULT { return e.Reset(); }),
             BusMethod<I>("Clone", "", "copy:o",
                          [](I& e, TBusReader&, TBusWriter& results) -> HRESULT {
                              TComPtr<IEnumOPCItemAttributes> copy;
                              const HRESULT hr = e.Clone(copy.Put());
                              results.WriteInterface(copy.Get());
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TItemAttributesProxy(proxy); }};
}

// ---- IOPCItemDeadbandMgt ----

class TDeadbandProxy final : public TPerItemProxy<IOPCItemDeadbandMgt> {
public:
    using TPerItemProxy::TPerItemProxy;

    HRESULT SetItemDeadband(uint32_t count, const OPCHANDLE* handles, const float* percents,
                            HRESULT** errors) override
    {
        if (!percents)
            return E_INVALIDARG;
        std::vector<double> wide(percents, percents + (count <= kMaxItemsPerCall && handles ? count : 0));
        return HandleCall("SetItemDeadband", count, handles, errors,
                          [&](TBusWriter& args) { args.WriteArray(wide.data(), static_cast<uint32_t>(wide.size())); });
    }
    HRESULT GetItemDeadband(uint32_t count, const OPCHANDLE* handles, float** percents, HRESULT** errors) override
    {
        if (!percents || !errors)
            return E_INVALIDARG;
        *percents = nullptr;
        *errors = nullptr;
        if (count == 0 || !handles || count > kMaxItemsPerCall)
            return E_INVALIDARG;
        return Invoke(
            "GetItemDeadband",
            [&](TBusWriter& args) {
                args.Write(count);
                args.WriteArray(handles, count);
            },
            [&](TBusReader& results) {
                std::vector<double> got;
                if (!results.ReadArray(got, count, count) || !HandOut(got, percents))
                    return false;
                if (TakeErrors(results, count, errors))
                    return true;
                CoTaskMemFree(std::exchange(*percents, nullptr));
                return false;
            });
    }
    HRESULT ClearItemDeadband(uint32_t count, const OPCHANDLE* handles, HRESULT** errors) override
    {
        return HandleCall("ClearItemDeadband", count, handles, errors, [](TBusWriter&) {});
    }
};

TBusInterface DeadbandTable()
{
    using I = IOPCItemDeadbandMgt;
    return {I::IID,
            BusInterfaceName("IOPCItemDeadbandMgt"),
            {BusMethod<I>("SetItemDeadband", "count:u serverHandles:au percentDeadbands:ad", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  std::vector<double> wide;
                                  if (!args.ReadArray(wide, n, n))
                                      return E_INVALIDARG;
                                  const std::vector<float> percents(wide.begin(), wide.end());
                                  return group.SetItemDeadband(n, h, percents.data(), e);
                              });
                          }),
             BusMethod<I>("GetItemDeadband", "count:u serverHandles:au", "percentDeadbands:ad errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<uint32_t> handles;
                              if (!ReadHandles(args, count, handles))
                                  return E_INVALIDARG;
                              float* percents = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = group.GetItemDeadband(count, handles.data(), &percents, &errors);
                              if (SUCCEEDED(hr)) {
                                  const std::vector<double> wide(percents, percents + (percents ? count : 0));
                                  results.WriteArray(wide.data(), static_cast<uint32_t>(wide.size()));
                                  WriteErrors(results, errors, count);
                                  errors = nullptr;
                              }
                              CoTaskMemFree(percents);
                              CoTaskMemFree(errors);
                              return hr;
                          }),
             BusMethod<I>("ClearItemDeadband", "count:u serverHandles:au", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  return group.ClearItemDeadband(n, h, e);
                              });
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TDeadbandProxy(proxy); }};
}

// ---- IOPCGroupStateMgt2: the keep-alive; the rest goes through the
// IOPCGroupStateMgt facet of the same proxy ----

class TGroupState2Proxy final : public TProxyOf<IOPCGroupStateMgt2> {
public:
    using TProxyOf::TProxyOf;

    HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias, float* percentDeadband,
                     LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override
    {
        return OnBase([&](IOPCGroupStateMgt& base) {
            return base.GetState(updateRate, active, name, timeBias, percentDeadband, locale, clientGroup, serverGroup);
        });
    }
    HRESULT SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active, const int32_t* timeBias,
                     const float* percentDeadband, const LCID* locale, const OPCHANDLE* clientGroup) override
    {
        return OnBase([&](IOPCGroupStateMgt& base) {
            return base.SetState(requestedRate, revisedRate, active, timeBias, percentDeadband, locale, clientGroup);
        });
    }
    HRESULT SetName(LPCWSTR name) override
    {
        return OnBase([&](IOPCGroupStateMgt& base) { return base.SetName(name); });
    }
    HRESULT CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        return OnBase([&](IOPCGroupStateMgt& base) { return base.CloneGroup(name, iid, group); });
    }
    HRESULT SetKeepAlive(uint32_t keepAliveMs, uint32_t* revisedMs) override
    {
        if (!revisedMs)
            return E_INVALIDARG;
        return Invoke(
            "SetKeepAlive", [&](TBusWriter& args) { args.Write(keepAliveMs); },
            [&](TBusReader& results) { return results.Read(*revisedMs); });
    }
    HRESULT GetKeepAlive(uint32_t* keepAliveMs) override
    {
        if (!keepAliveMs)
            return E_INVALIDARG;
        return Invoke(
            "GetKeepAlive", [](TBusWriter&) {}, [&](TBusReader& results) { return results.Read(*keepAliveMs); });
    }

private:
    template <class Call>
    HRESULT OnBase(Call&& call)
    {
        FProxy.AddFacet(IOPCGroupStateMgt::IID); // the group offers it: no need to ask
        TComPtr<IOPCGroupStateMgt> base;
        const HRESULT hr = FProxy.QueryInterface(IOPCGroupStateMgt::IID, reinterpret_cast<void**>(base.Put()));
        return FAILED(hr) ? hr : call(*base);
    }
};

TBusInterface GroupState2Table()
{
    using I = IOPCGroupStateMgt2;
    return {I::IID,
            BusInterfaceName("IOPCGroupStateMgt2"),
            {BusMethod<I>("SetKeepAlive", "keepAliveTime:u", "revisedKeepAliveTime:u",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t keepAlive = 0, revised = 0;
                              if (!args.Read(keepAlive))
                                  return E_INVALIDARG;
                              const HRESULT hr = group.SetKeepAlive(keepAlive, &revised);
                              results.Write(revised);
                              return hr;
                          }),
             BusMethod<I>("GetKeepAlive", "", "keepAliveTime:u",
                          [](I& group, TBusReader&, TBusWriter& results) -> HRESULT {
                              uint32_t keepAlive = 0;
                              const HRESULT hr = group.GetKeepAlive(&keepAlive);
                              results.Write(keepAlive);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TGroupState2Proxy(proxy); }};
}

// ---- IOPCSyncIO ----

class TSyncIOProxy final : public TPerItemProxy<IOPCSyncIO> {
public:
    using TPerItemProxy::TPerItemProxy;

    HRESULT Read(OPCDATASOURCE source, uint32_t count, const OPCHANDLE* handles, OPCITEMSTATE** states,
                 HRESULT** errors) override
    {
        if (!states || !errors)
            return E_INVALIDARG;
        *states = nullptr;
        *errors = nullptr;
        if (count == 0 || !handles || count > kMaxItemsPerCall)
            return E_INVALIDARG;
        std::vector<uint32_t> clients;
        std::vector<FILETIME> stamps;
        std::vector<uint16_t> qualities;
        std::vector<Variant> values;
        std::vector<int32_t> codes;
        const HRESULT hr = Invoke(
            "Read",
            [&](TBusWriter& args) {
                args.Write(static_cast<uint32_t>(source));
                args.Write(count);
                args.WriteArray(handles, count);
            },
            [&](TBusReader& results) {
                return results.ReadArray(clients, count, count) && results.ReadArray(stamps, count, count) &&
                       results.ReadArray(qualities, count, count) && results.ReadArray(values, count, count) &&
                       results.ReadArray(codes, count, count);
            });
        if (FAILED(hr))
            return hr;
        *states = TaskMemRecords<OPCITEMSTATE>(count);
        if (!*states || !HandOut(codes, errors)) {
            FreeTaskMemRecords(*states, count);
            *states = nullptr;
            return E_OUTOFMEMORY;
        }
        for (uint32_t i = 0; i < count; ++i) {
            OPCITEMSTATE& state = (*states)[i];
            state.hClient = clients[i];
            state.ftTimeStamp = stamps[i];
            state.wQuality = qualities[i];
            state.vDataValue = std::move(values[i]);
        }
        return hr;
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* handles, const Variant* values, HRESULT** errors) override
    {
        if (!values) {
            if (errors)
                *errors = nullptr;
            return E_INVALIDARG;
        }
        return HandleCall("Write", count, handles, errors,
                          [&](TBusWriter& args) { args.WriteArray(values, count); });
    }
};

TBusInterface SyncIOTable()
{
    using I = IOPCSyncIO;
    return {I::IID,
            BusInterfaceName("IOPCSyncIO"),
            {BusMethod<I>("Read", "source:u count:u serverHandles:au", "clientHandles:au timeStamps:at qualities:aq values:a(qv) errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t source = 0, count = 0;
                              std::vector<uint32_t> handles;
                              if (!args.Read(source) || !ReadHandles(args, count, handles))
                                  return E_INVALIDARG;
                              OPCITEMSTATE* states = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = group.Read(static_cast<OPCDATASOURCE>(source), count,
                                                            handles.data(), &states, &errors);
                              if (SUCCEEDED(hr)) {
                                  std::vector<uint32_t> clients(count);
                                  std::vector<FILETIME> stamps(count);
                                  std::vector<uint16_t> qualities(count);
                                  std::vector<Variant> values(count);
                                  for (uint32_t i = 0; i < count; ++i) {
                                      clients[i] = states[i].hClient;
                                      stamps[i] = states[i].ftTimeStamp;
                                      qualities[i] = states[i].wQuality;
                                      values[i] = states[i].vDataValue;
                                  }
                                  results.WriteArray(clients.data(), count);
                                  results.WriteArray(stamps.data(), count);
                                  results.WriteArray(qualities.data(), count);
                                  results.WriteArray(values.data(), count);
                                  results.WriteArray(errors, count);
                              }
                              FreeTaskMemRecords(states, count);
                              CoTaskMemFree(errors);
                              return hr;
                          }),
             BusMethod<I>("Write", "count:u serverHandles:au values:a(qv)", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  std::vector<Variant> values;
                                  return args.ReadArray(values, n, n) ? group.Write(n, h, values.data(), e)
                                                                      : E_INVALIDARG;
                              });
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TSyncIOProxy(proxy); }};
}

// ---- IOPCAsyncIO2 ----

class TAsyncIO2Proxy final : public TPerItemProxy<IOPCAsyncIO2> {
public:
    using TPerItemProxy::TPerItemProxy;

    HRESULT Read(uint32_t count, const OPCHANDLE* handles, uint32_t transactionId, uint32_t* cancelId,
                 HRESULT** errors) override
    {
        if (!cancelId)
            return E_INVALIDARG;
        return Queued("Read", count, handles, transactionId, cancelId, errors, [](TBusWriter&) {});
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* handles, const Variant* values, uint32_t transactionId,
                  uint32_t* cancelId, HRESULT** errors) override
    {
        if (!values || !cancelId)
            return E_INVALIDARG;
        return Queued("Write", count, handles, transactionId, cancelId, errors,
                      [&](TBusWriter& args) { args.WriteArray(values, count); });
    }
    HRESULT Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId) override
    {
        if (!cancelId)
            return E_INVALIDARG;
        *cancelId = 0;
        return Invoke(
            "Refresh2",
            [&](TBusWriter& args) {
                args.Write(static_cast<uint32_t>(source));
                args.Write(transactionId);
            },
            [&](TBusReader& results) { return results.Read(*cancelId); });
    }
    HRESULT Cancel2(uint32_t cancelId) override
    {
        return Invoke("Cancel2", [&](TBusWriter& args) { args.Write(cancelId); });
    }
    HRESULT SetEnable(bool enable) override
    {
        return Invoke("SetEnable", [&](TBusWriter& args) { args.Write(enable); });
    }
    HRESULT GetEnable(bool* enable) override
    {
        if (!enable)
            return E_INVALIDARG;
        return Invoke(
            "GetEnable", [](TBusWriter&) {}, [&](TBusReader& results) { return results.Read(*enable); });
    }

private:
    // Count, handles, what Fill adds, the transaction; back come the
    // cancel ID and the errors.
    template <class Fill>
    HRESULT Queued(const char* member, uint32_t count, const OPCHANDLE* handles, uint32_t transactionId,
                   uint32_t* cancelId, HRESULT** errors, Fill&& fill)
    {
        if (!errors)
            return E_INVALIDARG;
        *errors = nullptr;
        *cancelId = 0;
        if (count == 0 || !handles || count > kMaxItemsPerCall)
            return E_INVALIDARG;
        return Invoke(
            member,
            [&](TBusWriter& args) {
                args.Write(count);
                args.WriteArray(handles, count);
                fill(args);
                args.Write(transactionId);
            },
            [&](TBusReader& results) { return results.Read(*cancelId) && TakeErrors(results, count, errors); });
    }
};

// Server side of Read and Write: the cancel ID, then the errors.
template <class Call>
HRESULT ServeQueued(TBusReader& args, TBusWriter& results, Call&& call)
{
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    uint32_t count = 0;
    std::vector<uint32_t> handles;
    if (!ReadHandles(args, count, handles))
        return E_INVALIDARG;
    const HRESULT hr = call(count, handles.data(), &cancelId, &errors);
    if (SUCCEEDED(hr)) {
        results.Write(cancelId);
        WriteErrors(results, errors, count);
    } else {
        CoTaskMemFree(errors);
    }
    return hr;
}

TBusInterface AsyncIO2Table()
{
    using I = IOPCAsyncIO2;
    return {I::IID,
            BusInterfaceName("IOPCAsyncIO2"),
            {BusMethod<I>("Read", "count:u serverHandles:au transactionId:u", "cancelId:u errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeQueued(args, results,
                                                 [&](uint32_t n, const OPCHANDLE* h, uint32_t* id, HRESULT** e) {
                                                     uint32_t transaction = 0;
                                                     return args.Read(transaction)
                                                                ? group.Read(n, h, transaction, id, e)
                                                                : E_INVALIDARG;
                                                 });
                          }),
             BusMethod<I>("Write", "count:u serverHandles:au values:a(qv) transactionId:u", "cancelId:u errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeQueued(args, results,
                                                 [&](uint32_t n, const OPCHANDLE* h, uint32_t* id, HRESULT** e) {
                                                     std::vector<Variant> values;
                                                     uint32_t transaction = 0;
                                                     return args.ReadArray(values, n, n) && args.Read(transaction)
                                                                ? group.Write(n, h, values.data(), transaction, id, e)
                                                                : E_INVALIDARG;
                                                 });
                          }),
             BusMethod<I>("Refresh2", "source:u transactionId:u", "cancelId:u",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t source = 0, transaction = 0, cancelId = 0;
                              if (!args.Read(source) || !args.Read(transaction))
                                  return E_INVALIDARG;
                              const HRESULT hr =
                                  group.Refresh2(static_cast<OPCDATASOURCE>(source), transaction, &cancelId);
                              results.Write(cancelId);
                              return hr;
                          }),
             BusMethod<I>("Cancel2", "cancelId:u", "",
                          [](I& group, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t cancelId = 0;
                              return args.Read(cancelId) ? group.Cancel2(cancelId) : E_INVALIDARG;
                          }),
             BusMethod<I>("SetEnable", "enable:b", "",
                          [](I& group, TBusReader& args, TBusWriter&) -> HRESULT {
                              bool enable = false;
                              return args.Read(enable) ? group.SetEnable(enable) : E_INVALIDARG;
                          }),
             BusMethod<I>("GetEnable", "", "enable:b",
                          [](I& group, TBusReader&, TBusWriter& results) -> HRESULT {
                              bool enable = false;
                              const HRESULT hr = group.GetEnable(&enable);
                              results.Write(enable);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TAsyncIO2Proxy(proxy); }};
}

// ---- IOPCSyncIO2 and IOPCAsyncIO3: their own methods here, the inherited
// ones through the base interface's facet of the same proxy ----

// Calls the base interface's facet, which the group offers as well.
template <class Base, class Call>
HRESULT OnBaseFacet(TProxy& proxy, Call&& call)
{
    proxy.AddFacet(Base::IID);
    TComPtr<Base> base;
    const HRESULT hr = proxy.QueryInterface(Base::IID, reinterpret_cast<void**>(base.Put()));
    return FAILED(hr) ? hr : call(*base);
}

// Value records travel as five arrays: values, quality given, qualities,
// time stamp given, time stamps.
void WriteVQTs(TBusWriter& args, uint32_t count, const OPCITEMVQT* vqts)
{
    std::vector<Variant> values(count);
    std::vector<uint32_t> qualitySet(count), stampSet(count);
    std::vector<uint16_t> qualities(count);
    std::vector<FILETIME> stamps(count);
    for (uint32_t i = 0; i < count; ++i) {
        values[i] = vqts[i].vDataValue;
        qualitySet[i] = vqts[i].bQualitySpecified ? 1 : 0;
        qualities[i] = vqts[i].wQuality;
        stampSet[i] = vqts[i].bTimeStampSpecified ? 1 : 0;
        stamps[i] = vqts[i].ftTimeStamp;
    }
    args.WriteArray(values.data(), count);
    args.WriteArray(qualitySet.data(), count);
    args.WriteArray(qualities.data(), count);
    args.WriteArray(stampSet.data(), count);
    args.WriteArray(stamps.data(), count);
}

bool ReadVQTs(TBusReader& args, uint32_t count, std::vector<OPCITEMVQT>& vqts)
{
    std::vector<Variant> values;
    std::vector<uint32_t> qualitySet, stampSet;
    std::vector<uint16_t> qualities;
    std::vector<FILETIME> stamps;
    if (!args.ReadArray(values, count, count) || !args.ReadArray(qualitySet, count, count) ||
        !args.ReadArray(qualities, count, count) || !args.ReadArray(stampSet, count, count) ||
        !args.ReadArray(stamps, count, count))
        return false;
    vqts.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        vqts[i].vDataValue = std::move(values[i]);
        vqts[i].bQualitySpecified = qualitySet[i] != 0;
        vqts[i].wQuality = qualities[i];
        vqts[i].bTimeStampSpecified = stampSet[i] != 0;
        vqts[i].ftTimeStamp = stamps[i];
    }
    return true;
}

class TSyncIO2Proxy final : public TPerItemProxy<IOPCSyncIO2> {
public:
    using TPerItemProxy::TPerItemProxy;

    HRESULT Read(OPCDATASOURCE source, uint32_t count, const OPCHANDLE* handles, OPCITEMSTATE** states,
                 HRESULT** errors) override
    {
        return OnBaseFacet<IOPCSyncIO>(
            FProxy, [&](IOPCSyncIO& base) { return base.Read(source, count, handles, states, errors); });
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* handles, const Variant* values, HRESULT** errors) override
    {
        return OnBaseFacet<IOPCSyncIO>(FProxy,
                                       [&](IOPCSyncIO& base) { return base.Write(count, handles, values, errors); });
    }
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* handles, const uint32_t* maxAges, Variant** values,
                       uint16_t** qualities, FILETIME** timeStamps, HRESULT** errors) override
    {
        if (!values || !qualities || !timeStamps || !errors)
            return E_INVALIDARG;
        *values = nullptr;
        *qualities = nullptr;
        *timeStamps = nullptr;
        *errors = nullptr;
        if (count == 0 || !handles || !maxAges || count > kMaxItemsPerCall)
            return E_INVALIDARG;
        std::vector<Variant> got;
        std::vector<uint16_t> quality;
        std::vector<FILETIME> stamps;
        std::vector<int32_t> codes;
        const HRESULT hr = Invoke(
            "ReadMaxAge",
            [&](TBusWriter& args) {
                args.Write(count);
                args.WriteArray(handles, count);
                args.WriteArray(maxAges, count);
            },
            [&](TBusReader& results) {
                return results.ReadArray(got, count, count) && results.ReadArray(quality, count, count) &&
                       results.ReadArray(stamps, count, count) && results.ReadArray(codes, count, count);
            });
        if (FAILED(hr))
            return hr;
        *values = TaskMemRecords<Variant>(count);
        if (!*values || !HandOut(quality, qualities) || !HandOut(stamps, timeStamps) || !HandOut(codes, errors)) {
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
        std::move(got.begin(), got.end(), *values);
        return hr;
    }
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* handles, const OPCITEMVQT* vqts, HRESULT** errors) override
    {
        if (!vqts) {
            if (errors)
                *errors = nullptr;
            return E_INVALIDARG;
        }
        return HandleCall("WriteVQT", count, handles, errors,
                          [&](TBusWriter& args) { WriteVQTs(args, count, vqts); });
    }
};

TBusInterface SyncIO2Table()
{
    using I = IOPCSyncIO2;
    return {I::IID,
            BusInterfaceName("IOPCSyncIO2"),
            {BusMethod<I>("ReadMaxAge", "count:u serverHandles:au maxAges:au", "values:a(qv) qualities:aq timeStamps:at errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t count = 0;
                              std::vector<uint32_t> handles, ages;
                              if (!ReadHandles(args, count, handles) || !args.ReadArray(ages, count, count))
                                  return E_INVALIDARG;
                              Variant* values = nullptr;
                              uint16_t* qualities = nullptr;
                              FILETIME* stamps = nullptr;
                              HRESULT* errors = nullptr;
                              const HRESULT hr = group.ReadMaxAge(count, handles.data(), ages.data(), &values,
                                                                  &qualities, &stamps, &errors);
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
             BusMethod<I>("WriteVQT", "count:u serverHandles:au values:a(qv) qualitySpecified:au qualities:aq timeStampSpecified:au timeStamps:at", "errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeHandles(args, results, [&](uint32_t n, const OPCHANDLE* h, HRESULT** e) {
                                  std::vector<OPCITEMVQT> vqts;
                                  return ReadVQTs(args, n, vqts) ? group.WriteVQT(n, h, vqts.data(), e)
                                                                 : E_INVALIDARG;
                              });
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TSyncIO2Proxy(proxy); }};
}

class TAsyncIO3Proxy final : public TProxyOf<IOPCAsyncIO3> {
public:
    using TProxyOf::TProxyOf;

    HRESULT Read(uint32_t count, const OPCHANDLE* handles, uint32_t transactionId, uint32_t* cancelId,
                 HRESULT** errors) override
    {
        return OnBase([&](IOPCAsyncIO2& base) { return base.Read(count, handles, transactionId, cancelId, errors); });
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* handles, const Variant* values, uint32_t transactionId,
                  uint32_t* cancelId, HRESULT** errors) override
    {
        return OnBase([&](IOPCAsyncIO2& base) {
            return base.Write(count, handles, values, transactionId, cancelId, errors);
        });
    }
    HRESULT Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId) override
    {
        return OnBase([&](IOPCAsyncIO2& base) { return base.Refresh2(source, transactionId, cancelId); });
    }
    HRESULT Cancel2(uint32_t cancelId) override
    {
        return OnBase([&](IOPCAsyncIO2& base) { return base.Cancel2(cancelId); });
    }
    HRESULT SetEnable(bool enable) override
    {
        return OnBase([&](IOPCAsyncIO2& base) { return base.SetEnable(enable); });
    }
    HRESULT GetEnable(bool* enable) override
    {
        return OnBase([&](IOPCAsyncIO2& base) { return base.GetEnable(enable); });
    }
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* handles, const uint32_t* maxAges, uint32_t transactionId,
                       uint32_t* cancelId, HRESULT** errors) override
    {
        if (!maxAges) {
            if (errors)
                *errors = nullptr;
            return E_INVALIDARG;
        }
        return Queued("ReadMaxAge", count, handles, transactionId, cancelId, errors,
                      [&](TBusWriter& args) { args.WriteArray(maxAges, count); });
    }
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* handles, const OPCITEMVQT* vqts, uint32_t transactionId,
                     uint32_t* cancelId, HRESULT** errors) override
    {
        if (!vqts) {
            if (errors)
                *errors = nullptr;
            return E_INVALIDARG;
        }
        return Queued("WriteVQT", count, handles, transactionId, cancelId, errors,
                      [&](TBusWriter& args) { WriteVQTs(args, count, vqts); });
    }
    HRESULT RefreshMaxAge(uint32_t maxAge, uint32_t transactionId, uint32_t* cancelId) override
    {
        if (!cancelId)
            return E_INVALIDARG;
        *cancelId = 0;
        return Invoke(
            "RefreshMaxAge",
            [&](TBusWriter& args) {
                args.Write(maxAge);
                args.Write(transactionId);
            },
            [&](TBusReader& results) { return results.Read(*cancelId); });
    }

private:
    template <class Call>
    HRESULT OnBase(Call&& call)
    {
        return OnBaseFacet<IOPCAsyncIO2>(FProxy, std::forward<Call>(call));
    }
    // As the IOPCAsyncIO2 proxy's queued calls: count, handles, what Fill
    // adds, the transaction; back come the cancel ID and the errors.
    template <class Fill>
    HRESULT Queued(const char* member, uint32_t count, const OPCHANDLE* handles, uint32_t transactionId,
                   uint32_t* cancelId, HRESULT** errors, Fill&& fill)
    {
        if (!errors || !cancelId)
            return E_INVALIDARG;
        *errors = nullptr;
        *cancelId = 0;
        if (count == 0 || !handles || count > kMaxItemsPerCall)
            return E_INVALIDARG;
        return Invoke(
            member,
            [&](TBusWriter& args) {
                args.Write(count);
                args.WriteArray(handles, count);
                fill(args);
                args.Write(transactionId);
            },
            [&](TBusReader& results) { return results.Read(*cancelId) && TakeErrors(results, count, errors); });
    }
};

TBusInterface AsyncIO3Table()
{
    using I = IOPCAsyncIO3;
    return {I::IID,
            BusInterfaceName("IOPCAsyncIO3"),
            {BusMethod<I>("ReadMaxAge", "count:u serverHandles:au maxAges:au transactionId:u", "cancelId:u errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeQueued(args, results,
                                                 [&](uint32_t n, const OPCHANDLE* h, uint32_t* id, HRESULT** e) {
                                                     std::vector<uint32_t> ages;
                                                     uint32_t transaction = 0;
                                                     return args.ReadArray(ages, n, n) && args.Read(transaction)
                                                                ? group.ReadMaxAge(n, h, ages.data(), transaction, id,
                                                                                   e)
                                                                : E_INVALIDARG;
                                                 });
                          }),
             BusMethod<I>("WriteVQT", "count:u serverHandles:au values:a(qv) qualitySpecified:au qualities:aq timeStampSpecified:au timeStamps:at transactionId:u", "cancelId:u errors:ai",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              return ServeQueued(args, results,
                                                 [&](uint32_t n, const OPCHANDLE* h, uint32_t* id, HRESULT** e) {
                                                     std::vector<OPCITEMVQT> vqts;
                                                     uint32_t transaction = 0;
                                                     return ReadVQTs(args, n, vqts) && args.Read(transaction)
                                                                ? group.WriteVQT(n, h, vqts.data(), transaction, id, e)
                                                                : E_INVALIDARG;
                                                 });
                          }),
             BusMethod<I>("RefreshMaxAge", "maxAge:u transactionId:u", "cancelId:u",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t maxAge = 0, transaction = 0, cancelId = 0;
                              if (!args.Read(maxAge) || !args.Read(transaction))
                                  return E_INVALIDARG;
                              const HRESULT hr = group.RefreshMaxAge(maxAge, transaction, &cancelId);
                              results.Write(cancelId);
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TAsyncIO3Proxy(proxy); }};
}

} // namespace

void AddOpcGroupBusInterfaces(std::vector<TBusInterface>& tables)
{
    tables.push_back(ItemMgtTable());
    tables.push_back(ItemAttributesTable());
    tables.push_back(DeadbandTable());
    tables.push_back(GroupState2Table());
    tables.push_back(AsyncIO2Table());
    tables.push_back(SyncIOTable());
    tables.push_back(SyncIO2Table());
    tables.push_back(AsyncIO3Table());
}

} // namespace quarn
