#include "opc/ServerImpl.h"

#include "foundation/VersionInfo.h"
#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcLocale.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace quarn {

namespace {

// What every method answers for an exception it raised.
template <class F>
HRESULT Guarded(F&& body)
{
    try {
        return body();
    } catch (const EOpcError& e) {
        return e.ErrorCode();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        if (TOpcItemServer* server = FindItemServer())
            server->HandleException(e);
        return E_FAIL;
    }
}

std::string Trimmed(LPCWSTR text)
{
    const std::string utf8 = Utf16ToUtf8(WideStringView(text));
    const size_t first = utf8.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return utf8.substr(first, utf8.find_last_not_of(' ') - first + 1);
}

// Private groups are all this server has.
bool InScope(OPCENUMSCOPE scope)
{
    return scope == OPC_ENUM_PRIVATE_CONNECTIONS || scope == OPC_ENUM_ALL_CONNECTIONS || scope == OPC_ENUM_PRIVATE ||
           scope == OPC_ENUM_ALL;
}

void FileVersion(uint16_t& major, uint16_t& minor, uint16_t& build)
{
    major = minor = build = 0;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(VersionInfo().FileVersion().c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) >= 2) {
        major = static_cast<uint16_t>(a);
        minor = static_cast<uint16_t>(b);
        build = static_cast<uint16_t>(d);
    }
}

HRESULT TaskMemText(const std::string& text, LPWSTR* out)
{
    return (*out = TaskMemWideString(std::string_view(text))) ? S_OK : E_OUTOFMEMORY;
}

} // namespace

int32_t SystemTimeBias()
{
    const FILETIME now = FileTimeNow();
    constexpr double kDaysFrom1601To1899 = 109205.0;
    const double utc = static_cast<double>(now.Value()) / 864'000'000'000.0 - kDaysFrom1601To1899;
    return static_cast<int32_t>(std::lround((utc - FileTimeToDateTime(now)) * 1440.0));
}

TServerImpl::TServerImpl() : FShutdownPoint(*this, IOPCShutdown::IID, 1, [this](IUnknown* sink, bool connected) {
    TComPtr<IOPCShutdown> shutdown;
    if (connected)
        shutdown = TComPtr<IUnknown>(sink).As<IOPCShutdown>();
    SetShutdownSink(std::move(shutdown));
})
{
    TOpcItemServer& server = GetItemServer();
    server.AddClient(*this);
    FServerState = OPC_STATUS_RUNNING;
    server.Notify(TOpcNotice::ClientConnected, *this);
}

TServerImpl::~TServerImpl()
{
    if (TOpcItemServer* server = FindItemServer())
        server->RemoveClient(*this);
    NoticeDisconnected();
    FShutdownPoint.DisconnectAll();
    FGroups.clear();
}

HRESULT TServerImpl::AddGroup(LPCWSTR name, bool active, uint32_t requestedRate, OPCHANDLE clientGroup,
                              const int32_t* timeBias, const float* percentDeadband, LCID locale,
                              OPCHANDLE* serverGroup, uint32_t* revisedRate, const TIID& iid, IUnknown** group)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!serverGroup || !revisedRate || !group)
        return E_INVALIDARG;
    *group = nullptr;
    return Guarded([&] {
        TGroupState state;
        state.Name = name ? Trimmed(name) : std::string();
        if (state.Name.empty())
            state.Name = UniqueGroupName();
        for (const auto& existing : FGroups)
            if (existing->Name() == state.Name)
                return OPC_E_DUPLICATENAME;
        state.Active = active;
        state.UpdateRate = std::max(requestedRate, GetItemServer().MinUpdateRate());
        state.ClientGroup = clientGroup;
        state.ServerGroup = FNextGroupHandle++;
        state.TimeBias = timeBias ? *timeBias : SystemTimeBias();
        state.PercentDeadband = percentDeadband ? *percentDeadband : 0.0f;
        state.Locale = locale;
        TComPtr<TGroupImpl> made = MakeObject<TGroupImpl>(state);
        const HRESULT hr = made->QueryInterface(iid, reinterpret_cast<void**>(group));
        if (FAILED(hr))
            return E_NOINTERFACE; // the group was never listed; it ends with Made
        FGroups.push_back(made);
        *serverGroup = state.ServerGroup;
        *revisedRate = state.UpdateRate;
        made->MarkNotified();
        GetItemServer().Notify(TOpcNotice::GroupAdded, *made);
        return state.UpdateRate != requestedRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
    });
}

std::string TServerImpl::UniqueGroupName() const
{
    for (size_t n = 0;; ++n) {
        const std::string name = "Group" + std::to_string(n);
        bool used = false;
        for (const auto& group : FGroups)
            used = used || group->Name() == name;
        if (!used)
            return name;
    }
}

HRESULT TServerImpl::GetErrorString(HRESULT error, LCID locale, LPWSTR* text)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    return Guarded([&] { return TaskMemText(GetItemServer().GetErrorString(error, locale), text); });
}

HRESULT TServerImpl::GetGroupByName(LPCWSTR name, const TIID& iid, IUnknown** group)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!name || !group)
        return E_INVALIDARG;
    *group = nullptr;
    const std::string wanted = Utf16ToUtf8(WideStringView(name));
    for (const auto& each : FGroups)
        if (each->Name() == wanted)
            return each->QueryInterface(iid, reinterpret_cast<void**>(group));
    return E_INVALIDARG;
}

HRESULT TServerImpl::GetStatus(OPCSERVERSTATUS** status)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!status)
        return E_INVALIDARG;
    *status = nullptr;
    return Guarded([&] {
        TOpcItemServer& server = GetItemServer();
        auto* record = static_cast<OPCSERVERSTATUS*>(CoTaskMemAlloc(sizeof(OPCSERVERSTATUS)));
        if (!record)
            return E_OUTOFMEMORY;
        new (record) OPCSERVERSTATUS{};
        record->ftStartTime = server.StartupTime();
        record->ftCurrentTime = FileTimeNow();
        record->ftLastUpdateTime = LastUpdateTime();
        record->dwServerState = ServerState();
        record->dwGroupCount = static_cast<uint32_t>(FGroups.size());
        record->dwBandWidth = 0xFFFFFFFF;
        FileVersion(record->wMajorVersion, record->wMinorVersion, record->wBuildNumber);
        if (!(record->szVendorInfo = TaskMemWideString(std::string_view(server.VendorInfo())))) {
            CoTaskMemFree(record);
            return E_OUTOFMEMORY;
        }
        *status = record;
        return S_OK;
    });
}

TComPtr<TGroupImpl>* TServerImpl::FindGroup(OPCHANDLE serverGroup)
{
    for (auto& group : FGroups)
        if (group->State().ServerGroup == serverGroup)
            return &group;
    return nullptr;
}

HRESULT TServerImpl::RemoveGroup(OPCHANDLE serverGroup, bool force)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    for (size_t i = 0; i < FGroups.size(); ++i)
        if (FGroups[i]->State().ServerGroup == serverGroup)
            return RemoveGroupAt(i, force);
    return E_INVALIDARG;
}

HRESULT TServerImpl::RemoveGroupAt(size_t index, bool force)
{
    TComPtr<TGroupImpl> group = std::move(FGroups[index]);
    FGroups.erase(FGroups.begin() + static_cast<ptrdiff_t>(index));
    // Marked first: once our reference goes, only the client's remain.
    group->MarkDeleted();
    const uint32_t left = group.Detach()->Release();
    return left == 0 || force ? S_OK : OPC_S_INUSE;
}

HRESULT TServerImpl::CreateGroupEnumerator(OPCENUMSCOPE scope, const TIID& iid, IUnknown** enumerator)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!enumerator)
        return E_INVALIDARG;
    *enumerator = nullptr;
    if (scope < OPC_ENUM_PRIVATE_CONNECTIONS || scope > OPC_ENUM_ALL)
        return E_INVALIDARG;
    return Guarded([&] {
        size_t count = 0;
        if (iid == IEnumUnknown::IID) {
            std::vector<TComPtr<IUnknown>> groups;
            if (InScope(scope))
                for (const auto& group : FGroups)
                    groups.emplace_back(group->Identity());
            count = groups.size();
            *enumerator = static_cast<IEnumUnknown*>(MakeObject<TUnkEnumerator>(std::move(groups)).Detach());
        } else if (iid == IEnumString::IID) {
            std::vector<std::u16string> names;
            if (InScope(scope))
                for (const auto& group : FGroups)
                    names.push_back(Utf8ToUtf16(group->Name()));
            count = names.size();
            *enumerator = static_cast<IEnumString*>(MakeObject<TStringsEnumerator>(std::move(names)).Detach());
        } else {
            return E_NOINTERFACE;
        }
        return count == 0 ? S_FALSE : S_OK;
    });
}

HRESULT TServerImpl::SetLocaleID(LCID locale)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (locale != LOCALE_SYSTEM_DEFAULT && locale != SystemDefaultLCID() && locale != UserDefaultLCID())
        return E_INVALIDARG;
    SetLocale(locale);
    return S_OK;
}

HRESULT TServerImpl::GetLocaleID(LCID* locale)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!locale)
        return E_INVALIDARG;
    *locale = Locale();
    return S_OK;
}

HRESULT TServerImpl::QueryAvailableLocaleIDs(uint32_t* count, LCID** locales)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!count || !locales)
        return E_INVALIDARG;
    *count = 0;
    *locales = static_cast<LCID*>(CoTaskMemAlloc(3 * sizeof(LCID)));
    if (!*locales)
        return E_OUTOFMEMORY;
    (*locales)[0] = LOCALE_SYSTEM_DEFAULT;
    (*locales)[1] = SystemDefaultLCID();
    (*locales)[2] = UserDefaultLCID();
    *count = 3;
    return S_OK;
}

HRESULT TServerImpl::GetErrorString(HRESULT error, LPWSTR* text) { return GetErrorString(error, Locale(), text); }

HRESULT TServerImpl::SetClientName(LPCWSTR name)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!name)
        return E_INVALIDARG;
    return Guarded([&] {
        TClientInfo::SetClientName(Utf16ToUtf8(WideStringView(name)));
        GetItemServer().Notify(TOpcNotice::ClientSetName, *this);
        return S_OK;
    });
}

HRESULT TServerImpl::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    return EnumConnectionPointsOf({&FShutdownPoint}, points);
}

HRESULT TServerImpl::FindConnectionPoint(const TIID& iid, IConnectionPoint** point)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    return FindConnectionPointIn({&FShutdownPoint}, iid, point);
}

void TServerImpl::ForceDisconnect()
{
    TOpcItemServer* server = FindItemServer();
    if (server && !server->Queue().IsMainThread()) {
        // Groups and points belong to the main thread; the object lives
        // until the posted call has run.
        TComPtr<IUnknown> self(Identity());
        server->PostTask([self] { CoDisconnectObject(self.Get()); });
        return;
    }
    CoDisconnectObject(Identity());
}

void TServerImpl::OnDisconnect() { TakeApart(); }

void TServerImpl::TakeApart()
{
    if (FForced.exchange(true))
        return;
    FShutdownPoint.DisconnectAll();
    while (!FGroups.empty()) {
        CoDisconnectObject(FGroups.front()->Identity());
        RemoveGroupAt(0, true);
    }
    // The client is gone for the item server now, whenever the last
    // internal reference goes.
    NoticeDisconnected();
}

} // namespace quarn
