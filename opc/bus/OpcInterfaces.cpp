// The rows of the OPC server's interfaces: IOPCServer, IOPCCommon,
// IOPCShutdown, the group-state interface a new group answers and the
// client's data sink (IOPCDataCallback).
#include "opc/bus/OpcBusTables.h"
#include "opc/bus/OpcRecords.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/dbus/BusRow.h"

namespace quarn {

namespace {

// The most locales a server offers, and entries one data callback carries
// (a group's items, with room).
constexpr uint32_t kMaxLocales = 1024;
// The shift works on an unsigned 1 and gives 2,097,152. DataCallbackTable puts this limit into the
// one count description that its three item-carrying rows share.
constexpr uint32_t kMaxCallbackItems = 1u << 21;

// Implements IOPCServer by handing each call to the inherited Send, arguments unchanged and in
// declared order, and returning the HRESULT that Send gives. The method pointer in the template
// argument says which method is meant, so it has to name the same method as the override around
// it. Nothing is checked here: which parameters are optional, which are results and which struct
// description applies is stated in the rows of OpcServerTable.
class TOpcServerProxy final : public TProxyOf<IOPCServer> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCServer;

    // timeBias and percentDeadband come as pointers so that a caller can leave them out: null
    // means not given, which differs from a pointer to 0. The rate and the client handle are plain
    // values and have no such state.
    HRESULT AddGroup(LPCWSTR name, bool active, uint32_t requestedRate, OPCHANDLE clientGroup, const int32_t* timeBias,
                     const float* percentDeadband, LCID locale, OPCHANDLE* serverGroup, uint32_t* revisedRate,
                     const TIID& iid, IUnknown** group) override
    {
        return Send<&I::AddGroup>(name, active, requestedRate, clientGroup, timeBias, percentDeadband, locale,
                                  serverGroup, revisedRate, iid, group);
    }
    HRESULT GetErrorString(HRESULT error, LCID locale, LPWSTR* text) override
    {
        return Send<&I::GetErrorString>(error, locale, text);
    }
    // The result is typed IUnknown** whatever interface iid asks for, so iid has to travel with
    // the call. The row therefore has an Iid entry directly before its Object entry, as do the
    // rows of AddGroup, CreateGroupEnumerator and CloneGroup.
    HRESULT GetGroupByName(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        return Send<&I::GetGroupByName>(name, iid, group);
    }
    HRESULT GetStatus(OPCSERVERSTATUS** status) override { return Send<&I::GetStatus>(status); }
    HRESULT RemoveGroup(OPCHANDLE serverGroup, bool force) override
    {
        return Send<&I::RemoveGroup>(serverGroup, force);
    }
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, const TIID& iid, IUnknown** enumerator) override
    {
        return Send<&I::CreateGroupEnumerator>(scope, iid, enumerator);
    }
};

// Ties IOPCServer to its proxy class and describes its methods. The entries of a row follow the
// method's parameters one for one: AddGroup has eleven parameters and its row eleven entries, from
// "name" to "group". A change to a signature therefore needs the same change in the override, in
// its Send call and in the row.
TBusInterface OpcServerTable()
{
    using I = IOPCServer;
    return BusTable<I, TOpcServerProxy>(
        "IOPCServer",
        {BusRow<&I::AddGroup>("AddGroup", In("name"), In("active"), In("requestedRate"), In("clientGroup"),
                              Optional("timeBias"), Optional("percentDeadband"), In("locale"), Out("serverGroup"),
                              Out("revisedRate"), Iid("iid"), Object("group")),
         BusRow<&I::GetErrorString>("GetErrorString", In("error"), In("locale"), Out("text")),
         BusRow<&I::GetGroupByName>("GetGroupByName", In("name"), Iid("iid"), Object("group")),
         BusRow<&I::GetStatus>("GetStatus", OutOne(ServerStatusRecord())),
         BusRow<&I::RemoveGroup>("RemoveGroup", In("serverGroup"), In("force")),
         BusRow<&I::CreateGroupEnumerator>("CreateGroupEnumerator", In("scope"), Iid("iid"), Object("enumerator"))});
}

class TOpcCommonProxy final : public TProxyOf<IOPCCommon> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCCommon;

    HRESULT SetLocaleID(LCID locale) override { return Send<&I::SetLocaleID>(locale); }
    HRESULT GetLocaleID(LCID* locale) override { return Send<&I::GetLocaleID>(locale); }
    // The server decides how many locales come back, so the length is itself a result. In the row
    // the count is an OutCount, limited to kMaxLocales, and stands before the OutArray, as in the
    // signature.
    HRESULT QueryAvailableLocaleIDs(uint32_t* count, LCID** locales) override
    {
        return Send<&I::QueryAvailableLocaleIDs>(count, locales);
    }
    HRESULT GetErrorString(HRESULT error, LPWSTR* text) override { return Send<&I::GetErrorString>(error, text); }
    HRESULT SetClientName(LPCWSTR name) override { return Send<&I::SetClientName>(name); }
};

// GetErrorString appears here with an error and a text only, while the IOPCServer row of the same
// name also has a locale. The two are separate methods on separate interfaces, so a change to one
// row doesn't carry over to the other.
TBusInterface OpcCommonTable()
{
    using I = IOPCCommon;
    return BusTable<I, TOpcCommonProxy>(
        "IOPCCommon",
        {BusRow<&I::SetLocaleID>("SetLocaleID", In("locale")), BusRow<&I::GetLocaleID>("GetLocaleID", Out("locale")),
         BusRow<&I::QueryAvailableLocaleIDs>("QueryAvailableLocaleIDs", OutCount("count", kMaxLocales),
                                             OutArray("locales")),
         BusRow<&I::GetErrorString>("GetErrorString", In("error"), Out("text")),
         BusRow<&I::SetClientName>("SetClientName", In("name"))});
}

class TOpcShutdownProxy final : public TProxyOf<IOPCShutdown> {
public:
    using TProxyOf::TProxyOf;

    HRESULT ShutdownRequest(LPCWSTR reason) override { return Send<&IOPCShutdown::ShutdownRequest>(reason); }
};

TBusInterface OpcShutdownTable()
{
    using I = IOPCShutdown;
    // The inner braces make a list of rows even though there is just one; a further method would
    // be added inside them.
    return BusTable<I, TOpcShutdownProxy>("IOPCShutdown",
                                          {BusRow<&I::ShutdownRequest>("ShutdownRequest", In("reason"))});
}

class TGroupStateProxy final : public TProxyOf<IOPCGroupStateMgt> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCGroupStateMgt;

    // All eight results come back through pointers, and the row marks each one Out. None is an
    // OptionalOut, the kind used for revisedRate in SetState.
    HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias, float* percentDeadband,
                     LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override
    {
        return Send<&I::GetState>(updateRate, active, name, timeBias, percentDeadband, locale, clientGroup,
                                  serverGroup);
    }
    // The settings are pointers so that one call can carry any subset of them. A null active says
    // nothing about the state, while a pointer to false asks for an inactive group. revisedRate is
    // a result although it stands second, among the inputs; the row keeps it in that place as an
    // OptionalOut.
    HRESULT SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active, const int32_t* timeBias,
                     const float* percentDeadband, const LCID* locale, const OPCHANDLE* clientGroup) override
    {
        return Send<&I::SetState>(requestedRate, revisedRate, active, timeBias, percentDeadband, locale, clientGroup);
    }
    HRESULT SetName(LPCWSTR name) override { return Send<&I::SetName>(name); }
    HRESULT CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        return Send<&I::CloneGroup>(name, iid, group);
    }
};

TBusInterface GroupStateTable()
{
    using I = IOPCGroupStateMgt;
    return BusTable<I, TGroupStateProxy>(
        "IOPCGroupStateMgt",
        {BusRow<&I::GetState>("GetState", Out("updateRate"), Out("active"), Out("name"), Out("timeBias"),
                              Out("percentDeadband"), Out("locale"), Out("clientGroup"), Out("serverGroup")),
         BusRow<&I::SetState>("SetState", Optional("requestedRate"), OptionalOut("revisedRate"), Optional("active"),
                              Optional("timeBias"), Optional("percentDeadband"), Optional("locale"),
                              Optional("clientGroup")),
         BusRow<&I::SetName>("SetName", In("name")),
         BusRow<&I::CloneGroup>("CloneGroup", In("name"), Iid("iid"), Object("group"))});
}

// Carries the calls that report to a client's sink. In the three calls that have items, count
// gives the length of every array, and the arrays run in parallel: with a count of 3, index 2 is
// the last item, and clientItems[2] and errors[2] speak of the same one.
class TDataCallbackProxy final : public TProxyOf<IOPCDataCallback> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCDataCallback;

    HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                         uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                         const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors) override
    {
        return Send<&I::OnDataChange>(transactionId, clientGroup, masterQuality, masterError, count, clientItems,
                                      values, qualities, timeStamps, errors);
    }
    HRESULT OnReadComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                           uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                           const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors) override
    {
        return Send<&I::OnReadComplete>(transactionId, clientGroup, masterQuality, masterError, count, clientItems,
                                        values, qualities, timeStamps, errors);
    }
    // A finished write reports an error per item but no values, qualities or time stamps, and it
    // has no masterQuality. Its row is shorter than the two above for that reason.
    HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterError, uint32_t count,
                            const OPCHANDLE* clientItems, const HRESULT* errors) override
    {
        return Send<&I::OnWriteComplete>(transactionId, clientGroup, masterError, count, clientItems, errors);
    }
    HRESULT OnCancelComplete(uint32_t transactionId, OPCHANDLE clientGroup) override
    {
        return Send<&I::OnCancelComplete>(transactionId, clientGroup);
    }
};

TBusInterface DataCallbackTable()
{
    using I = IOPCDataCallback;
    // Described once and used in three rows, so that the name and the limit of the count can't
    // drift apart between them. In each row it stands before the arrays it measures, as in the
    // method's signature.
    const TCountKind items = Count("count", kMaxCallbackItems);
    return BusTable<I, TDataCallbackProxy>(
        "IOPCDataCallback",
        {BusRow<&I::OnDataChange>("OnDataChange", In("transactionId"), In("clientGroup"), In("masterQuality"),
                                  In("masterError"), items, Array("clientItems"), Values("value"),
                                  Array("qualities"), Array("timeStamps"), Array("errors")),
         BusRow<&I::OnReadComplete>("OnReadComplete", In("transactionId"), In("clientGroup"), In("masterQuality"),
                                    In("masterError"), items, Array("clientItems"), Values("value"),
                                    Array("qualities"), Array("timeStamps"), Array("errors")),
         BusRow<&I::OnWriteComplete>("OnWriteComplete", In("transactionId"), In("clientGroup"), In("masterError"),
                                     items, Array("clientItems"), Array("errors")),
         BusRow<&I::OnCancelComplete>("OnCancelComplete", In("transactionId"), In("clientGroup"))});
}

} // namespace

// Appends five tables and leaves what the vector already holds in place. The tables are built anew
// on each call, so a second call with the same vector would add the same five interfaces again. A
// new interface in this file needs its own push_back here, since the table functions are local to
// the file.
void AddOpcBusInterfaces(std::vector<TBusInterface>& tables)
{
    tables.push_back(OpcServerTable());
    tables.push_back(OpcCommonTable());
    tables.push_back(OpcShutdownTable());
    tables.push_back(GroupStateTable());
    tables.push_back(DataCallbackTable());
}

} // namespace quarn
