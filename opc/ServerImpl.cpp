/*
 * Carries out what one client asks of its server object: adding, finding, listing and removing
 * groups, status, locale, error texts and connection points. Initialize makes a constructed object
 * known to the item server, and the destructor undoes that. FGroups holds the server's own
 * reference to each group, and a group leaves it through RemoveGroupAt, DropGroup or the
 * destructor. A disconnect goes through OnDisconnect, which tries to move the work to the main
 * thread, to TakeApart, where FForced lets it happen once.
 */
#include "opc/ServerImpl.h"

#include "foundation/VersionInfo.h"
#include "opc/OpcChecks.h"
#include "opc/OpcError.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcLocale.h"
#include "platform/TextEncoding.h"
#include "platform/com/CallContext.h"
#include "platform/opc/OpcErrors.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace quarn {

std::string TrimmedName(LPCWSTR text)
{
    const std::string utf8 = ClientText(text);
    // Control characters count as blank as well. Taking the byte as unsigned matters: the bytes of
    // multi-byte UTF-8 letters are 0x80 and up, and as negative signed values they would be cut.
    const auto blank = [](unsigned char c) { return c <= ' '; };
    size_t first = 0, last = utf8.size();
    while (first < last && blank(utf8[first]))
        ++first;
    while (last > first && blank(utf8[last - 1]))
        --last;
    // Text made of blanks alone leaves first equal to last and gives an empty string, for which
    // AddGroup makes up a name.
    return utf8.substr(first, last - first);
}

namespace {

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

// Takes one instant as days since 30 December 1899, once in UTC and once in local time, and turns
// the difference into minutes. A local clock three hours ahead of UTC gives -0.125 * 1440 = -180.
// Rounding absorbs the small floating-point error, which truncation could turn into -179.
int32_t SystemTimeBias()
{
    const FILETIME now = FileTimeNow();
    constexpr double kDaysFrom1601To1899 = 109205.0;
    const double utc = static_cast<double>(now.Value()) / 864'000'000'000.0 - kDaysFrom1601To1899;
    return static_cast<int32_t>(std::lround((utc - FileTimeToDateTime(now)) * 1440.0));
}

// The callback keeps the shutdown sink in step with the connection point: a connect stores the
// sink's IOPCShutdown, a disconnect stores null.
TServerImpl::TServerImpl() : FShutdownPoint(*this, IOPCShutdown::IID, 1, [this](IUnknown* sink, bool connected) {
    TComPtr<IOPCShutdown> shutdown;
    if (connected)
        shutdown = TComPtr<IUnknown>(sink).As<IOPCShutdown>();
    SetShutdownSink(std::move(shutdown));
})
{
}

void TServerImpl::Initialize()
{
    TOpcItemServer& server = GetItemServer();
    server.AddClient(*this);
    StartCallbackThread(CurrentCaller());
    FInitialized = true;
    FServerState = OPC_STATUS_RUNNING;
    server.Notify(TOpcNotice::ClientConnected, *this);
}

TServerImpl::~TServerImpl()
{
    // Stopped first, so that the callback thread is not at work while sinks and groups are taken
    // down.
    StopCallbackThread();
    if (FInitialized) {
        if (TOpcItemServer* server = FindItemServer())
            server->RemoveClient(*this);
        NoticeDisconnected();
    }
    FShutdownPoint.DisconnectAll();
    FHda.End();
    // A group the client still holds outlives its server as a removed one.
    for (const auto& group : FGroups)
        group->ServerGone();
    FGroups.clear();
}

// TryAddRef refuses once the object is on its way out, and the caller then gets an empty pointer.
// On success the count is already raised, so Adopt takes that reference over without a second
// AddRef.
TComPtr<IUnknown> TServerImpl::TryReference()
{
    return TryAddRef() ? TComPtr<IUnknown>::Adopt(Identity()) : TComPtr<IUnknown>();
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
    if (const HRESULT hr = CheckRoomForGroup(); FAILED(hr))
        return hr;
    return OpcCall([&] {
        TGroupState state;
        state.Name = name ? TrimmedName(name) : std::string();
        if (state.Name.empty())
            state.Name = UniqueGroupName();
        state.PercentDeadband = percentDeadband ? *percentDeadband : 0.0f;
        if (!ValidPercentDeadband(state.PercentDeadband))
            return E_INVALIDARG;
        if (GroupNameUsed(state.Name))
            return OPC_E_DUPLICATENAME;
        // The minimum is a floor: a request of 50 with a minimum of 100 gives 100, and the call
        // ends with OPC_S_UNSUPPORTEDRATE, a success code that tells the client to look at
        // revisedRate.
        state.UpdateRate = std::max(requestedRate, GetItemServer().MinUpdateRate());
        state.ClientGroup = clientGroup;
        state.ServerGroup = NewGroupHandle();
        state.TimeBias = timeBias ? *timeBias : SystemTimeBias();
        state.Locale = locale;
        TComPtr<TGroupImpl> made = MakeObject<TGroupImpl>(*this, state);
        // The group is listed before it starts, so each failure from here on has to take it out
        // again with DropGroup.
        AppendGroup(made);
        if (FAILED(made->QueryInterface(iid, reinterpret_cast<void**>(group)))) {
            DropGroup(*made); // it ends unannounced
            return E_NOINTERFACE;
        }
        try {
            made->Start(active);
        } catch (...) {
            if (*group)
                (*group)->Release();
            *group = nullptr;
            DropGroup(*made);
            throw;
        }
        *serverGroup = state.ServerGroup;
        *revisedRate = state.UpdateRate;
        return state.UpdateRate != requestedRate ? OPC_S_UNSUPPORTEDRATE : S_OK;
    });
}

HRESULT TServerImpl::CheckRoomForGroup()
{
    const std::string& connection = Connection();
    // When the connection is named, groups are counted over all of it, so several server objects
    // of one client share the limit; otherwise only this object's groups count.
    const size_t held = connection.empty() ? FGroups.size() : GetItemServer().GroupsOfConnection(connection);
    if (held < kMaxGroupsPerClient)
        return S_OK;
    RefusalLog().Add("Отказ в добавлении OPC группы: у клиента уже " + std::to_string(kMaxGroupsPerClient) + " групп");
    return E_OUTOFMEMORY;
}

bool TServerImpl::GroupNameUsed(const std::string& name) const
{
    for (const auto& group : FGroups)
        if (group->Name() == name)
            return true;
    return false;
}

void TServerImpl::AppendGroup(TComPtr<TGroupImpl> group) { FGroups.push_back(std::move(group)); }

void TServerImpl::DropGroup(TGroupImpl& group)
{
    // Only the list's reference goes, without a call to ServerGone; AddGroup keeps its own, so the
    // group is still valid on return.
    std::erase_if(FGroups, [&](const TComPtr<TGroupImpl>& each) { return each.Get() == &group; });
}

std::string TServerImpl::UniqueGroupName() const
{
    // Takes the lowest free number, so with Group0 and Group2 in use the answer is Group1. The
    // search ends because the list is finite.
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
    return OpcCall([&] { return TaskMemText(GetItemServer().GetErrorString(error, locale), text); });
}

HRESULT TServerImpl::GetGroupByName(LPCWSTR name, const TIID& iid, IUnknown** group)
{
    if (const HRESULT hr = CheckConnected(); FAILED(hr))
        return hr;
    if (!name || !group)
        return E_INVALIDARG;
    *group = nullptr;
    if (!ClientTextFits(name))
        return E_INVALIDARG;
    // Names are compared exactly and untrimmed here, while AddGroup stores them trimmed: a group
    // added as " A " is found as "A".
    const std::string wanted = ClientText(name);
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
    return OpcCall([&] {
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

// The result points into FGroups itself, so adding or removing a group can make it invalid.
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

// force changes only the answer, not what is done: the group leaves the list either way. If the
// client still holds one reference, left is 1, and the call gives OPC_S_INUSE without force and
// S_OK with it.
HRESULT TServerImpl::RemoveGroupAt(size_t index, bool force)
{
    TComPtr<TGroupImpl> group = std::move(FGroups[index]);
    FGroups.erase(FGroups.begin() + static_cast<ptrdiff_t>(index));
    // Marked first: once our reference goes, only the client's remain. A
    // removed group sends nothing more.
    group->ServerGone();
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
    return OpcCall([&] {
        size_t count = 0;
        // Both enumerators work on a copy of the list, so groups added or removed later do not
        // disturb a client that is still stepping through it.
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

// Three entries are given even when the defaults coincide, so a client can meet the same locale
// twice. SetLocaleID accepts these same three.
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
    return OpcCall([&] {
        // Stored before the notice goes out, so whoever handles it can read the new name. The
        // qualifier is needed because this method has the same name.
        TClientInfo::SetClientName(ClientText(name));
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
    // The history callback's point is found but not enumerated.
    if (iid == IOPCHDA_DataCallback::IID)
        return FindConnectionPointIn({&FHda.CallbackPoint()}, iid, point);
    return FindConnectionPointIn({&FShutdownPoint}, iid, point);
}

void TServerImpl::ForceDisconnect() { CoDisconnectObject(Identity()); }

void TServerImpl::OnDisconnect()
{
    TOpcItemServer* server = FindItemServer();
    if (server && !server->Queue().IsMainThread()) {
        // The groups and the point belong to the main thread; the object
        // lives until the posted call has run (whoever disconnects holds it).
        TComPtr<IUnknown> self(Identity());
        // When the queue refuses the task, the work is done on this thread after all.
        if (server->PostTask([this, self] { TakeApart(); }))
            return;
    }
    TakeApart();
}

void TServerImpl::TakeApart()
{
    // The exchange lets one caller through even if two threads arrive together; the later one
    // returns at once.
    if (FForced.exchange(true))
        return;
    StopCallbackThread();
    FShutdownPoint.DisconnectAll();
    FHda.End();
    // The front group is taken anew on each pass, since RemoveGroupAt shrinks the list. It is cut
    // off from its remote clients while FGroups still holds a reference, so it cannot vanish in
    // between.
    while (!FGroups.empty()) {
        CoDisconnectObject(FGroups.front()->Identity());
        RemoveGroupAt(0, true);
    }
    // The client is gone for the item server now, whenever the last
    // internal reference goes.
    NoticeDisconnected();
}

} // namespace quarn
