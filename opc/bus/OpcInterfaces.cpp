// The marshalling of the OPC server's interfaces: IOPCServer, IOPCCommon,
// IOPCShutdown, the group-state interface a new group answers and the
// client's data sink (IOPCDataCallback).
// Optional pointer arguments travel as arrays of none or one element.
#include "opc/bus/OpcBusTables.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/dbus/ComBus.h"

#include <new>
#include <optional>

namespace quarn {

namespace {

template <class T>
void WriteOptional(TBusWriter& args, const T* value)
{
    args.WriteArray(value, value ? 1u : 0u);
}

template <class T>
bool ReadOptional(TBusReader& args, std::optional<T>& value)
{
    std::vector<T> items;
    if (!args.ReadArrayUpTo(items, 1))
        return false;
    value.reset();
    if (!items.empty())
        value = items.front();
    return true;
}

template <class T>
const T* Pointer(const std::optional<T>& value)
{
    return value ? &*value : nullptr;
}

// A task-memory wide string handed out, or E_OUTOFMEMORY.
HRESULT HandOutText(const std::u16string& text, LPWSTR* out)
{
    *out = TaskMemWideString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

class TOpcServerProxy final : public TProxyOf<IOPCServer> {
public:
    using TProxyOf::TProxyOf;

    HRESULT AddGroup(LPCWSTR name, bool active, uint32_t requestedRate, OPCHANDLE clientGroup, const int32_t* timeBias,
                     const float* percentDeadband, LCID locale, OPCHANDLE* serverGroup, uint32_t* revisedRate,
                     const TIID& iid, IUnknown** group) override
    {
        if (!serverGroup || !revisedRate || !group)
            return E_INVALIDARG;
        *group = nullptr;
        const double deadband = percentDeadband ? *percentDeadband : 0.0;
        return Invoke(
            "AddGroup",
            [&](TBusWriter& args) {
                args.Write(name);
                args.Write(active);
                args.Write(requestedRate);
                args.Write(clientGroup);
                WriteOptional(args, timeBias);
                WriteOptional(args, percentDeadband ? &deadband : nullptr);
                args.Write(locale);
                args.Write(iid);
            },
            [&](TBusReader& results) {
                return results.Read(*serverGroup) && results.Read(*revisedRate) &&
                       results.ReadInterface(iid, reinterpret_cast<void**>(group));
            });
    }
    HRESULT GetErrorString(HRESULT error, LCID locale, LPWSTR* text) override
    {
        if (!text)
            return E_INVALIDARG;
        *text = nullptr;
        std::u16string got;
        const HRESULT hr = Invoke(
            "GetErrorString",
            [&](TBusWriter& args) {
                args.Write(error);
                args.Write(locale);
            },
            [&](TBusReader& results) { return results.Read(got); });
        return SUCCEEDED(hr) && FAILED(HandOutText(got, text)) ? E_OUTOFMEMORY : hr;
    }
    HRESULT GetGroupByName(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        if (!group)
            return E_INVALIDARG;
        *group = nullptr;
        return Invoke(
            "GetGroupByName",
            [&](TBusWriter& args) {
                args.Write(name);
                args.Write(iid);
            },
            [&](TBusReader& results) { return results.ReadInterface(iid, reinterpret_cast<void**>(group)); });
    }
    HRESULT GetStatus(OPCSERVERSTATUS** status) override
    {
        if (!status)
            return E_INVALIDARG;
        *status = nullptr;
        OPCSERVERSTATUS got;
        uint32_t state = 0;
        std::u16string vendor;
        const HRESULT hr = Invoke(
            "GetStatus", [](TBusWriter&) {},
            [&](TBusReader& results) {
                return results.Read(got.ftStartTime) && results.Read(got.ftCurrentTime) &&
                       results.Read(got.ftLastUpdateTime) && results.Read(state) && results.Read(got.dwGroupCount) &&
                       results.Read(got.dwBandWidth) && results.Read(got.wMajorVersion) &&
                       results.Read(got.wMinorVersion) && results.Read(got.wBuildNumber) && results.Read(vendor);
            });
        if (FAILED(hr))
            return hr;
        void* memory = CoTaskMemAlloc(sizeof(OPCSERVERSTATUS));
        if (!memory)
            return E_OUTOFMEMORY;
        auto* result = new (memory) OPCSERVERSTATUS(got);
        result->dwServerState = static_cast<OPCSERVERSTATE>(state);
        if (FAILED(HandOutText(vendor, &result->szVendorInfo))) {
            FreeServerStatus(result);
            return E_OUTOFMEMORY;
        }
        *status = result;
        return hr;
    }
    HRESULT RemoveGroup(OPCHANDLE serverGroup, bool force) override
    {
        return Invoke("RemoveGroup", [&](TBusWriter& args) {
            args.Write(serverGroup);
            args.Write(force);
        });
    }
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, const TIID& iid, IUnknown** enumerator) override
    {
        if (!enumerator)
            return E_INVALIDARG;
        *enumerator = nullptr;
        return Invoke(
            "CreateGroupEnumerator",
            [&](TBusWriter& args) {
                args.Write(static_cast<uint32_t>(scope));
                args.Write(iid);
            },
            [&](TBusReader& results) { return results.ReadInterface(iid, reinterpret_cast<void**>(enumerator)); });
    }
};

TBusInterface OpcServerTable()
{
    using I = IOPCServer;
    return {I::IID,
            BusInterfaceName("IOPCServer"),
            {BusMethod<I>("AddGroup", "name:s active:b requestedRate:u clientGroup:u timeBias:ai percentDeadband:ad locale:u iid:ay", "serverGroup:u revisedRate:u group:o",
                          [](I& server, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string name;
                              bool active = false;
                              uint32_t rate = 0, clientGroup = 0, locale = 0;
                              std::optional<int32_t> bias;
                              std::optional<double> deadband;
                              TGUID iid;
                              if (!args.Read(name) || !args.Read(active) || !args.Read(rate) ||
                                  !args.Read(clientGroup) || !ReadOptional(args, bias) ||
                                  !ReadOptional(args, deadband) || !args.Read(locale) || !args.Read(iid))
                                  return E_INVALIDARG;
                              const std::optional<float> narrow =
                                  deadband ? std::optional<float>(static_cast<float>(*deadband)) : std::nullopt;
                              OPCHANDLE serverGroup = 0;
                              uint32_t revised = 0;
                              TComPtr<IUnknown> group;
                              const HRESULT hr = server.AddGroup(name.c_str(), active, rate, clientGroup, Pointer(bias),
                                                                 Pointer(narrow), locale, &serverGroup, &revised, iid,
                                                                 group.Put());
                              results.Write(serverGroup);
                              results.Write(revised);
                              results.WriteInterface(group.Get());
                              return hr;
                          }),
             BusMethod<I>("GetErrorString", "error:i locale:u", "text:s",
                          [](I& server, TBusReader& args, TBusWriter& results) -> HRESULT {
                              int32_t error = 0;
                              uint32_t locale = 0;
                              if (!args.Read(error) || !args.Read(locale))
                                  return E_INVALIDARG;
                              LPWSTR text = nullptr;
                              const HRESULT hr = server.GetErrorString(error, locale, &text);
                              results.Write(text);
                              CoTaskMemFree(text);
                              return hr;
                          }),
             BusMethod<I>("GetGroupByName", "name:s iid:ay", "group:o",
                          [](I& server, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string name;
                              TGUID iid;
                              if (!args.Read(name) || !args.Read(iid))
                                  return E_INVALIDARG;
                              TComPtr<IUnknown> group;
                              const HRESULT hr = server.GetGroupByName(name.c_str(), iid, group.Put());
                              results.WriteInterface(group.Get());
                              return hr;
                          }),
             BusMethod<I>("GetStatus", "", "startTime:t currentTime:t lastUpdateTime:t serverState:u groupCount:u bandWidth:u majorVersion:q minorVersion:q buildNumber:q vendorInfo:s",
                          [](I& server, TBusReader&, TBusWriter& results) -> HRESULT {
                              OPCSERVERSTATUS* status = nullptr;
                              const HRESULT hr = server.GetStatus(&status);
                              if (FAILED(hr) || !status)
                                  return FAILED(hr) ? hr : E_FAIL;
                              results.Write(status->ftStartTime);
                              results.Write(status->ftCurrentTime);
                              results.Write(status->ftLastUpdateTime);
                              results.Write(static_cast<uint32_t>(status->dwServerState));
                              results.Write(status->dwGroupCount);
                              results.Write(status->dwBandWidth);
                              results.Write(status->wMajorVersion);
                              results.Write(status->wMinorVersion);
                              results.Write(status->wBuildNumber);
                              results.Write(static_cast<LPCWSTR>(status->szVendorInfo));
                              FreeServerStatus(status);
                              return hr;
                          }),
             BusMethod<I>("RemoveGroup", "serverGroup:u force:b", "",
                          [](I& server, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t group = 0;
                              bool force = false;
                              if (!args.Read(group) || !args.Read(force))
                                  return E_INVALIDARG;
                              return server.RemoveGroup(group, force);
                          }),
             BusMethod<I>("CreateGroupEnumerator", "scope:u iid:ay", "enumerator:o",
                          [](I& server, TBusReader& args, TBusWriter& results) -> HRESULT {
                              uint32_t scope = 0;
                              TGUID iid;
                              if (!args.Read(scope) || !args.Read(iid))
                                  return E_INVALIDARG;
                              TComPtr<IUnknown> enumerator;
                              const HRESULT hr =
                                  server.CreateGroupEnumerator(static_cast<OPCENUMSCOPE>(scope), iid, enumerator.Put());
                              results.WriteInterface(enumerator.Get());
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TOpcServerProxy(proxy); }};
}

class TOpcCommonProxy final : public TProxyOf<IOPCCommon> {
public:
    using TProxyOf::TProxyOf;

    HRESULT SetLocaleID(LCID locale) override
    {
        return Invoke("SetLocaleID", [&](TBusWriter& args) { args.Write(locale); });
    }
    HRESULT GetLocaleID(LCID* locale) override
    {
        if (!locale)
            return E_INVALIDARG;
        return Invoke(
            "GetLocaleID", [](TBusWriter&) {}, [&](TBusReader& results) { return results.Read(*locale); });
    }
    HRESULT QueryAvailableLocaleIDs(uint32_t* count, LCID** locales) override
    {
        if (!count || !locales)
            return E_INVALIDARG;
        *count = 0;
        *locales = nullptr;
        std::vector<uint32_t> got;
        const HRESULT hr = Invoke(
            "QueryAvailableLocaleIDs", [](TBusWriter&) {},
            [&](TBusReader& results) { return results.ReadArrayUpTo(got, 1024); });
        if (FAILED(hr))
            return hr;
        *locales = static_cast<LCID*>(CoTaskMemAlloc(sizeof(LCID) * std::max<size_t>(got.size(), 1)));
        if (!*locales)
            return E_OUTOFMEMORY;
        std::copy(got.begin(), got.end(), *locales);
        *count = static_cast<uint32_t>(got.size());
        return hr;
    }
    HRESULT GetErrorString(HRESULT error, LPWSTR* text) override
    {
        if (!text)
            return E_INVALIDARG;
        *text = nullptr;
        std::u16string got;
        const HRESULT hr = Invoke(
            "GetErrorString", [&](TBusWriter& args) { args.Write(error); },
            [&](TBusReader& results) { return results.Read(got); });
        return SUCCEEDED(hr) && FAILED(HandOutText(got, text)) ? E_OUTOFMEMORY : hr;
    }
    HRESULT SetClientName(LPCWSTR name) override
    {
        return Invoke("SetClientName", [&](TBusWriter& args) { args.Write(name); });
    }
};

TBusInterface OpcCommonTable()
{
    using I = IOPCCommon;
    return {I::IID,
            BusInterfaceName("IOPCCommon"),
            {BusMethod<I>("SetLocaleID", "locale:u", "",
                          [](I& common, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t locale = 0;
                              return args.Read(locale) ? common.SetLocaleID(locale) : E_INVALIDARG;
                          }),
             BusMethod<I>("GetLocaleID", "", "locale:u",
                          [](I& common, TBusReader&, TBusWriter& results) -> HRESULT {
                              LCID locale = 0;
                              const HRESULT hr = common.GetLocaleID(&locale);
                              results.Write(locale);
                              return hr;
                          }),
             BusMethod<I>("QueryAvailableLocaleIDs", "", "locales:au",
                          [](I& common, TBusReader&, TBusWriter& results) -> HRESULT {
                              uint32_t count = 0;
                              LCID* locales = nullptr;
                              const HRESULT hr = common.QueryAvailableLocaleIDs(&count, &locales);
                              if (SUCCEEDED(hr))
                                  results.WriteArray(locales, locales ? count : 0);
                              CoTaskMemFree(locales);
                              return hr;
                          }),
             BusMethod<I>("GetErrorString", "error:i", "text:s",
                          [](I& common, TBusReader& args, TBusWriter& results) -> HRESULT {
                              int32_t error = 0;
                              if (!args.Read(error))
                                  return E_INVALIDARG;
                              LPWSTR text = nullptr;
                              const HRESULT hr = common.GetErrorString(error, &text);
                              results.Write(text);
                              CoTaskMemFree(text);
                              return hr;
                          }),
             BusMethod<I>("SetClientName", "name:s", "",
                          [](I& common, TBusReader& args, TBusWriter&) -> HRESULT {
                              std::u16string name;
                              return args.Read(name) ? common.SetClientName(name.c_str()) : E_INVALIDARG;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TOpcCommonProxy(proxy); }};
}

class TOpcShutdownProxy final : public TProxyOf<IOPCShutdown> {
public:
    using TProxyOf::TProxyOf;

    HRESULT ShutdownRequest(LPCWSTR reason) override
    {
        return Invoke("ShutdownRequest", [&](TBusWriter& args) { args.Write(reason); });
    }
};

TBusInterface OpcShutdownTable()
{
    using I = IOPCShutdown;
    return {I::IID,
            BusInterfaceName("IOPCShutdown"),
            {BusMethod<I>("ShutdownRequest", "reason:s", "",
                          [](I& sink, TBusReader& args, TBusWriter&) -> HRESULT {
                              std::u16string reason;
                              return args.Read(reason) ? sink.ShutdownRequest(reason.c_str()) : E_INVALIDARG;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TOpcShutdownProxy(proxy); }};
}

class TGroupStateProxy final : public TProxyOf<IOPCGroupStateMgt> {
public:
    using TProxyOf::TProxyOf;

    HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias, float* percentDeadband,
                     LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override
    {
        if (!updateRate || !active || !name || !timeBias || !percentDeadband || !locale || !clientGroup || !serverGroup)
            return E_INVALIDARG;
        *name = nullptr;
        std::u16string text;
        double deadband = 0;
        const HRESULT hr = Invoke(
            "GetState", [](TBusWriter&) {},
            [&](TBusReader& results) {
                return results.Read(*updateRate) && results.Read(*active) && results.Read(text) &&
                       results.Read(*timeBias) && results.Read(deadband) && results.Read(*locale) &&
                       results.Read(*clientGroup) && results.Read(*serverGroup);
            });
        if (FAILED(hr))
            return hr;
        *percentDeadband = static_cast<float>(deadband);
        return FAILED(HandOutText(text, name)) ? E_OUTOFMEMORY : hr;
    }
    HRESULT SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active, const int32_t* timeBias,
                     const float* percentDeadband, const LCID* locale, const OPCHANDLE* clientGroup) override
    {
        const double deadband = percentDeadband ? *percentDeadband : 0.0;
        uint32_t revised = 0;
        const HRESULT hr = Invoke(
            "SetState",
            [&](TBusWriter& args) {
                WriteOptional(args, requestedRate);
                WriteOptional(args, active);
                WriteOptional(args, timeBias);
                WriteOptional(args, percentDeadband ? &deadband : nullptr);
                WriteOptional(args, locale);
                WriteOptional(args, clientGroup);
            },
            [&](TBusReader& results) { return results.Read(revised); });
        if (SUCCEEDED(hr) && revisedRate)
            *revisedRate = revised;
        return hr;
    }
    HRESULT SetName(LPCWSTR name) override
    {
        return Invoke("SetName", [&](TBusWriter& args) { args.Write(name); });
    }
    HRESULT CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        if (!group)
            return E_INVALIDARG;
        *group = nullptr;
        return Invoke(
            "CloneGroup",
            [&](TBusWriter& args) {
                args.Write(name);
                args.Write(iid);
            },
            [&](TBusReader& results) { return results.ReadInterface(iid, reinterpret_cast<void**>(group)); });
    }
};

TBusInterface GroupStateTable()
{
    using I = IOPCGroupStateMgt;
    return {I::IID,
            BusInterfaceName("IOPCGroupStateMgt"),
            {BusMethod<I>("GetState", "", "updateRate:u active:b name:s timeBias:i percentDeadband:d locale:u clientGroup:u serverGroup:u",
                          [](I& group, TBusReader&, TBusWriter& results) -> HRESULT {
                              uint32_t rate = 0;
                              bool active = false;
                              LPWSTR name = nullptr;
                              int32_t bias = 0;
                              float deadband = 0;
                              LCID locale = 0;
                              OPCHANDLE client = 0, server = 0;
                              const HRESULT hr =
                                  group.GetState(&rate, &active, &name, &bias, &deadband, &locale, &client, &server);
                              results.Write(rate);
                              results.Write(active);
                              results.Write(static_cast<LPCWSTR>(name));
                              results.Write(bias);
                              results.Write(static_cast<double>(deadband));
                              results.Write(locale);
                              results.Write(client);
                              results.Write(server);
                              CoTaskMemFree(name);
                              return hr;
                          }),
             BusMethod<I>("SetState", "requestedRate:au active:ab timeBias:ai percentDeadband:ad locale:au clientGroup:au", "revisedRate:u",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::optional<uint32_t> rate, locale, client;
                              std::optional<bool> active;
                              std::optional<int32_t> bias;
                              std::optional<double> deadband;
                              if (!ReadOptional(args, rate) || !ReadOptional(args, active) ||
                                  !ReadOptional(args, bias) || !ReadOptional(args, deadband) ||
                                  !ReadOptional(args, locale) || !ReadOptional(args, client))
                                  return E_INVALIDARG;
                              const std::optional<float> narrow =
                                  deadband ? std::optional<float>(static_cast<float>(*deadband)) : std::nullopt;
                              uint32_t revised = 0;
                              const HRESULT hr = group.SetState(Pointer(rate), &revised, Pointer(active), Pointer(bias),
                                                                Pointer(narrow), Pointer(locale), Pointer(client));
                              results.Write(revised);
                              return hr;
                          }),
             BusMethod<I>("SetName", "name:s", "",
                          [](I& group, TBusReader& args, TBusWriter&) -> HRESULT {
                              std::u16string name;
                              return args.Read(name) ? group.SetName(name.c_str()) : E_INVALIDARG;
                          }),
             BusMethod<I>("CloneGroup", "name:s iid:ay", "group:o",
                          [](I& group, TBusReader& args, TBusWriter& results) -> HRESULT {
                              std::u16string name;
                              TGUID iid;
                              if (!args.Read(name) || !args.Read(iid))
                                  return E_INVALIDARG;
                              TComPtr<IUnknown> clone;
                              const HRESULT hr = group.CloneGroup(name.c_str(), iid, clone.Put());
                              results.WriteInterface(clone.Get());
                              return hr;
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TGroupStateProxy(proxy); }};
}

// The most entries one data callback carries; a group's items, with room.
constexpr uint32_t kMaxCallbackItems = 1u << 21;

// The item arrays of a data or read callback, as they travel.
struct TCallbackItems {
    std::vector<OPCHANDLE> ClientItems;
    std::vector<Variant> Values;
    std::vector<uint16_t> Qualities;
    std::vector<FILETIME> TimeStamps;
    std::vector<HRESULT> Errors;

    bool Read(TBusReader& args, uint32_t count)
    {
        return args.ReadArray(ClientItems, count, kMaxCallbackItems) && args.ReadValues(Values, count, kMaxCallbackItems) &&
               args.ReadArray(Qualities, count, kMaxCallbackItems) &&
               args.ReadArray(TimeStamps, count, kMaxCallbackItems) && args.ReadArray(Errors, count, kMaxCallbackItems);
    }
};

// Arrays a caller passed as null travel as empty ones; a count with no
// arrays is refused before anything is sent.
bool ItemArraysGiven(uint32_t count, const void* a, const void* b, const void* c, const void* d, const void* e)
{
    return count == 0 || (a && b && c && d && e);
}

class TDataCallbackProxy final : public TProxyOf<IOPCDataCallback> {
public:
    using TProxyOf::TProxyOf;

    HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                         uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                         const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors) override
    {
        return SendItems("OnDataChange", transactionId, clientGroup, masterQuality, masterError, count, clientItems,
                         values, qualities, timeStamps, errors);
    }
    HRESULT OnReadComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                           uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                           const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors) override
    {
        return SendItems("OnReadComplete", transactionId, clientGroup, masterQuality, masterError, count, clientItems,
                         values, qualities, timeStamps, errors);
    }
    HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterError, uint32_t count,
                            const OPCHANDLE* clientItems, const HRESULT* errors) override
    {
        if (count != 0 && (!clientItems || !errors))
            return E_INVALIDARG;
        if (count > kMaxCallbackItems)
            return E_INVALIDARG;
        return Invoke("OnWriteComplete", [&](TBusWriter& args) {
            args.Write(transactionId);
            args.Write(clientGroup);
            args.Write(masterError);
            args.Write(count);
            args.WriteArray(clientItems, count);
            args.WriteArray(errors, count);
        });
    }
    HRESULT OnCancelComplete(uint32_t transactionId, OPCHANDLE clientGroup) override
    {
        return Invoke("OnCancelComplete", [&](TBusWriter& args) {
            args.Write(transactionId);
            args.Write(clientGroup);
        });
    }

private:
    HRESULT SendItems(const char* member, uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality,
                      HRESULT masterError, uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                      const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors)
    {
        if (!ItemArraysGiven(count, clientItems, values, qualities, timeStamps, errors) || count > kMaxCallbackItems)
            return E_INVALIDARG;
        return Invoke(member, [&](TBusWriter& args) {
            args.Write(transactionId);
            args.Write(clientGroup);
            args.Write(masterQuality);
            args.Write(masterError);
            args.Write(count);
            args.WriteArray(clientItems, count);
            args.WriteValues(values, count);
            args.WriteArray(qualities, count);
            args.WriteArray(timeStamps, count);
            args.WriteArray(errors, count);
        });
    }
};

using TItemsCallback = HRESULT (IOPCDataCallback::*)(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t,
                                                      const OPCHANDLE*, const Variant*, const uint16_t*,
                                                      const FILETIME*, const HRESULT*);

HRESULT InvokeItemsCallback(IOPCDataCallback& sink, TItemsCallback method, TBusReader& args)
{
    uint32_t transactionId = 0, clientGroup = 0, count = 0;
    HRESULT masterQuality = S_OK, masterError = S_OK;
    TCallbackItems items;
    if (!args.Read(transactionId) || !args.Read(clientGroup) || !args.Read(masterQuality) ||
        !args.Read(masterError) || !args.Read(count) || !items.Read(args, count))
        return E_INVALIDARG;
    return (sink.*method)(transactionId, clientGroup, masterQuality, masterError, count, items.ClientItems.data(),
                          items.Values.data(), items.Qualities.data(), items.TimeStamps.data(), items.Errors.data());
}

TBusInterface DataCallbackTable()
{
    using I = IOPCDataCallback;
    return {I::IID,
            BusInterfaceName("IOPCDataCallback"),
            {BusMethod<I>("OnDataChange", "transactionId:u clientGroup:u masterQuality:i masterError:i count:u clientItems:au valueTypes:aq valuePayloads:at valueTexts:as valueArrays:a(qv) qualities:aq timeStamps:at errors:ai", "",
                          [](I& sink, TBusReader& args, TBusWriter&) -> HRESULT {
                              return InvokeItemsCallback(sink, &I::OnDataChange, args);
                          }),
             BusMethod<I>("OnReadComplete", "transactionId:u clientGroup:u masterQuality:i masterError:i count:u clientItems:au valueTypes:aq valuePayloads:at valueTexts:as valueArrays:a(qv) qualities:aq timeStamps:at errors:ai", "",
                          [](I& sink, TBusReader& args, TBusWriter&) -> HRESULT {
                              return InvokeItemsCallback(sink, &I::OnReadComplete, args);
                          }),
             BusMethod<I>("OnWriteComplete", "transactionId:u clientGroup:u masterError:i count:u clientItems:au errors:ai", "",
                          [](I& sink, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t transactionId = 0, clientGroup = 0, count = 0;
                              HRESULT masterError = S_OK;
                              std::vector<OPCHANDLE> clientItems;
                              std::vector<HRESULT> errors;
                              if (!args.Read(transactionId) || !args.Read(clientGroup) || !args.Read(masterError) ||
                                  !args.Read(count) || !args.ReadArray(clientItems, count, kMaxCallbackItems) ||
                                  !args.ReadArray(errors, count, kMaxCallbackItems))
                                  return E_INVALIDARG;
                              return sink.OnWriteComplete(transactionId, clientGroup, masterError, count,
                                                          clientItems.data(), errors.data());
                          }),
             BusMethod<I>("OnCancelComplete", "transactionId:u clientGroup:u", "",
                          [](I& sink, TBusReader& args, TBusWriter&) -> HRESULT {
                              uint32_t transactionId = 0, clientGroup = 0;
                              if (!args.Read(transactionId) || !args.Read(clientGroup))
                                  return E_INVALIDARG;
                              return sink.OnCancelComplete(transactionId, clientGroup);
                          })},
            [](TProxy& proxy) -> TProxyFacet* { return new TDataCallbackProxy(proxy); }};
}

} // namespace

void AddOpcBusInterfaces(std::vector<TBusInterface>& tables)
{
    tables.push_back(OpcServerTable());
    tables.push_back(OpcCommonTable());
    tables.push_back(OpcShutdownTable());
    tables.push_back(GroupStateTable());
    tables.push_back(DataCallbackTable());
}

} // namespace quarn
