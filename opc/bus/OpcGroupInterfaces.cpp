// The rows of a group's item interfaces: IOPCItemMgt with its enumerator,
// IOPCItemDeadbandMgt, the keep-alive of IOPCGroupStateMgt2, the
// synchronous reads and writes of IOPCSyncIO and the asynchronous ones of
// IOPCAsyncIO2, and their maximum-age and value-record forms of
// IOPCSyncIO2 and IOPCAsyncIO3. A group's per-item calls carry a count of
// at least one item; their records travel as one array per member.
#include "opc/bus/OpcBusTables.h"
#include "opc/bus/OpcRecords.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDaGroupIO3.h"
#include "platform/dbus/BusRow.h"

namespace quarn {

namespace {

// The most items one call may carry.
constexpr uint32_t kMaxItemsPerCall = 1'000'000;

// The limits for a call on a list of items: at least one and at most kMaxItemsPerCall. Next of the
// item enumerator builds its own Count without NonEmpty, so there zero gets past the row.
TCountKind Items() { return Count("count", kMaxItemsPerCall).NonEmpty(); }

// The interfaces that extend another answer the other's methods through
// the other's facet of the same proxy (the group offers both).
template <class Base, class Call>
HRESULT OnBaseFacet(TProxy& proxy, Call&& call)
{
    // The facet is added before the query for the same IID, because the query is answered by this
    // very proxy. This runs on each forwarded call, so adding a facet that is already there has to
    // stay harmless.
    proxy.AddFacet(Base::IID);
    // Holds the reference for as long as the call runs and drops it on return, so nothing is kept
    // between two forwarded calls.
    TComPtr<Base> base;
    const HRESULT hr = proxy.QueryInterface(Base::IID, reinterpret_cast<void**>(base.Put()));
    // When the query fails, the call is not made: the query's error goes to the caller and the
    // output arguments are left untouched. Otherwise the result of the call itself is returned.
    return FAILED(hr) ? hr : call(*base);
}

// ---- IOPCItemMgt and its enumerator ----

class TItemMgtProxy final : public TProxyOf<IOPCItemMgt> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCItemMgt;

    // Results and errors both have count entries, and entry i of each answers items[i]. A refused
    // item is therefore seen in errors, with its place in results still taken.
    HRESULT AddItems(uint32_t count, const OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) override
    {
        return Send<&I::AddItems>(count, items, results, errors);
    }
    HRESULT ValidateItems(uint32_t count, const OPCITEMDEF* items, bool blobUpdate, OPCITEMRESULT** results,
                          HRESULT** errors) override
    {
        return Send<&I::ValidateItems>(count, items, blobUpdate, results, errors);
    }
    HRESULT RemoveItems(uint32_t count, const OPCHANDLE* handles, HRESULT** errors) override
    {
        return Send<&I::RemoveItems>(count, handles, errors);
    }
    HRESULT SetActiveState(uint32_t count, const OPCHANDLE* handles, bool active, HRESULT** errors) override
    {
        return Send<&I::SetActiveState>(count, handles, active, errors);
    }
    // Both handle arrays share the one count: handles[i] picks the item and clientHandles[i] is
    // its new client handle. With 3 items the request carries 3 and 3, and the reply 3 errors.
    HRESULT SetClientHandles(uint32_t count, const OPCHANDLE* handles, const OPCHANDLE* clientHandles,
                             HRESULT** errors) override
    {
        return Send<&I::SetClientHandles>(count, handles, clientHandles, errors);
    }
    HRESULT SetDatatypes(uint32_t count, const OPCHANDLE* handles, const VARTYPE* types, HRESULT** errors) override
    {
        return Send<&I::SetDatatypes>(count, handles, types, errors);
    }
    // The result is typed IUnknown, so iid has to travel with the call to say which interface the
    // returned object is to have.
    HRESULT CreateEnumerator(const TIID& iid, IUnknown** enumerator) override
    {
        return Send<&I::CreateEnumerator>(iid, enumerator);
    }
};

TBusInterface ItemMgtTable()
{
    using I = IOPCItemMgt;
    // A single Items() per row sizes the request arrays and the result arrays alike, which is why
    // no row here has a count among its results. CreateEnumerator has no list and so no count.
    return BusTable<I, TItemMgtProxy>(
        "IOPCItemMgt",
        {BusRow<&I::AddItems>("AddItems", Items(), Records(ItemDefinitionRecords()), OutRecords(ItemResultRecords()),
                              OutArray("errors")),
         BusRow<&I::ValidateItems>("ValidateItems", Items(), Records(ItemDefinitionRecords()), In("blobUpdate"),
                                   OutRecords(ItemResultRecords()), OutArray("errors")),
         BusRow<&I::RemoveItems>("RemoveItems", Items(), Array("serverHandles"), OutArray("errors")),
         BusRow<&I::SetActiveState>("SetActiveState", Items(), Array("serverHandles"), In("active"),
                                    OutArray("errors")),
         BusRow<&I::SetClientHandles>("SetClientHandles", Items(), Array("serverHandles"), Array("clientHandles"),
                                      OutArray("errors")),
         BusRow<&I::SetDatatypes>("SetDatatypes", Items(), Array("serverHandles"), Array("requestedTypes"),
                                  OutArray("errors")),
         BusRow<&I::CreateEnumerator>("CreateEnumerator", Iid("iid"), Object("enumerator"))});
}

// The client's side of the item enumerator. It has no fields, so the position is not kept here:
// Next, Skip and Reset each go over the bus, and Clone hands out another object.
class TItemAttributesProxy final : public TProxyOf<IEnumOPCItemAttributes> {
public:
    using TProxyOf::TProxyOf;
    using I = IEnumOPCItemAttributes;

    // Count is the most the caller will take, fetched is how many came; only that many entries of
    // items are there to read.
    HRESULT Next(uint32_t count, OPCITEMATTRIBUTES** items, uint32_t* fetched) override
    {
        return Send<&I::Next>(count, items, fetched);
    }
    HRESULT Skip(uint32_t count) override { return Send<&I::Skip>(count); }
    HRESULT Reset() override { return Send<&I::Reset>(); }
    HRESULT Clone(IEnumOPCItemAttributes** copy) override { return Send<&I::Clone>(copy); }
};

TBusInterface ItemAttributesTable()
{
    using I = IEnumOPCItemAttributes;
    // The records take their length from fetched, which follows them in the signature, hence Of.
    // If 10 are asked for and 4 are left, 4 records travel, not 10. Skip's count is a plain value
    // since it sizes no array.
    return BusTable<I, TItemAttributesProxy>(
        "IEnumOPCItemAttributes",
        {BusRow<&I::Next>("Next", Count("count", kMaxItemsPerCall), OutRecords(ItemAttributeRecords()).Of("fetched"),
                          Fetched("fetched")),
         BusRow<&I::Skip>("Skip", In("count")), BusRow<&I::Reset>("Reset"),
         BusRow<&I::Clone>("Clone", Object("copy"))});
}

// ---- IOPCItemDeadbandMgt and IOPCGroupStateMgt2 ----

class TDeadbandProxy final : public TProxyOf<IOPCItemDeadbandMgt> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCItemDeadbandMgt;

    // Percents[i] is the deadband of handles[i], so one call can give different items different
    // deadbands.
    HRESULT SetItemDeadband(uint32_t count, const OPCHANDLE* handles, const float* percents, HRESULT** errors) override
    {
        return Send<&I::SetItemDeadband>(count, handles, percents, errors);
    }
    // Percents is a result here and is filled per item beside errors; an entry is to be read only
    // after checking the error of the same index.
    HRESULT GetItemDeadband(uint32_t count, const OPCHANDLE* handles, float** percents, HRESULT** errors) override
    {
        return Send<&I::GetItemDeadband>(count, handles, percents, errors);
    }
    HRESULT ClearItemDeadband(uint32_t count, const OPCHANDLE* handles, HRESULT** errors) override
    {
        return Send<&I::ClearItemDeadband>(count, handles, errors);
    }
};

TBusInterface DeadbandTable()
{
    using I = IOPCItemDeadbandMgt;
    return BusTable<I, TDeadbandProxy>(
        "IOPCItemDeadbandMgt",
        {BusRow<&I::SetItemDeadband>("SetItemDeadband", Items(), Array("serverHandles"), Array("percentDeadbands"),
                                     OutArray("errors")),
         BusRow<&I::GetItemDeadband>("GetItemDeadband", Items(), Array("serverHandles"), OutArray("percentDeadbands"),
                                     OutArray("errors")),
         BusRow<&I::ClearItemDeadband>("ClearItemDeadband", Items(), Array("serverHandles"), OutArray("errors"))});
}

// Only the two keep-alive methods go out under this interface. GetState, SetState, SetName and
// CloneGroup belong to IOPCGroupStateMgt and are passed to that facet, since GroupState2Table has
// no rows for them.
class TGroupState2Proxy final : public TProxyOf<IOPCGroupStateMgt2> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCGroupStateMgt2;
    using TBase = IOPCGroupStateMgt;

    // Capturing by reference is enough, as OnBaseFacet runs the lambda before it returns and does
    // not store it. The output pointers go straight to the base call, which fills them.
    HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias, float* percentDeadband,
                     LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) {
            return base.GetState(updateRate, active, name, timeBias, percentDeadband, locale, clientGroup, serverGroup);
        });
    }
    // The settings come as pointers and are passed on unexamined, so a null one has the meaning
    // that the base interface gives it.
    HRESULT SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active, const int32_t* timeBias,
                     const float* percentDeadband, const LCID* locale, const OPCHANDLE* clientGroup) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) {
            return base.SetState(requestedRate, revisedRate, active, timeBias, percentDeadband, locale, clientGroup);
        });
    }
    HRESULT SetName(LPCWSTR name) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) { return base.SetName(name); });
    }
    HRESULT CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) { return base.CloneGroup(name, iid, group); });
    }
    // The period asked for and the one granted may differ, so callers have to go by revisedMs.
    HRESULT SetKeepAlive(uint32_t keepAliveMs, uint32_t* revisedMs) override
    {
        return Send<&I::SetKeepAlive>(keepAliveMs, revisedMs);
    }
    HRESULT GetKeepAlive(uint32_t* keepAliveMs) override { return Send<&I::GetKeepAlive>(keepAliveMs); }
};

TBusInterface GroupState2Table()
{
    using I = IOPCGroupStateMgt2;
    // These two rows are the whole table; a method inherited from the base needs none as long as
    // the proxy forwards it.
    return BusTable<I, TGroupState2Proxy>(
        "IOPCGroupStateMgt2",
        {BusRow<&I::SetKeepAlive>("SetKeepAlive", In("keepAliveTime"), Out("revisedKeepAliveTime")),
         BusRow<&I::GetKeepAlive>("GetKeepAlive", Out("keepAliveTime"))});
}

// ---- IOPCSyncIO and IOPCAsyncIO2 ----

class TSyncIOProxy final : public TProxyOf<IOPCSyncIO> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCSyncIO;

    HRESULT Read(OPCDATASOURCE source, uint32_t count, const OPCHANDLE* handles, OPCITEMSTATE** states,
                 HRESULT** errors) override
    {
        return Send<&I::Read>(source, count, handles, states, errors);
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* handles, const Variant* values, HRESULT** errors) override
    {
        return Send<&I::Write>(count, handles, values, errors);
    }
};

TBusInterface SyncIOTable()
{
    using I = IOPCSyncIO;
    return BusTable<I, TSyncIOProxy>(
        "IOPCSyncIO",
        {BusRow<&I::Read>("Read", In("source"), Items(), Array("serverHandles"), OutRecords(ItemStateRecords()),
                          OutArray("errors")),
         BusRow<&I::Write>("Write", Items(), Array("serverHandles"), Array("values"), OutArray("errors"))});
}

// The asynchronous counterpart: Read, Write and Refresh2 give back a cancel ID, and no row has a
// place for returned item values or states, so the data does not come through these calls.
class TAsyncIO2Proxy final : public TProxyOf<IOPCAsyncIO2> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCAsyncIO2;

    HRESULT Read(uint32_t count, const OPCHANDLE* handles, uint32_t transactionId, uint32_t* cancelId,
                 HRESULT** errors) override
    {
        return Send<&I::Read>(count, handles, transactionId, cancelId, errors);
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* handles, const Variant* values, uint32_t transactionId,
                  uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::Write>(count, handles, values, transactionId, cancelId, errors);
    }
    // Works on the group and not on a list, so there are no handles and no per-item errors.
    HRESULT Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId) override
    {
        return Send<&I::Refresh2>(source, transactionId, cancelId);
    }
    HRESULT Cancel2(uint32_t cancelId) override { return Send<&I::Cancel2>(cancelId); }
    HRESULT SetEnable(bool enable) override { return Send<&I::SetEnable>(enable); }
    HRESULT GetEnable(bool* enable) override { return Send<&I::GetEnable>(enable); }
};

TBusInterface AsyncIO2Table()
{
    using I = IOPCAsyncIO2;
    return BusTable<I, TAsyncIO2Proxy>(
        "IOPCAsyncIO2",
        {BusRow<&I::Read>("Read", Items(), Array("serverHandles"), In("transactionId"), Out("cancelId"),
                          OutArray("errors")),
         BusRow<&I::Write>("Write", Items(), Array("serverHandles"), Array("values"), In("transactionId"),
                           Out("cancelId"), OutArray("errors")),
         BusRow<&I::Refresh2>("Refresh2", In("source"), In("transactionId"), Out("cancelId")),
         BusRow<&I::Cancel2>("Cancel2", In("cancelId")), BusRow<&I::SetEnable>("SetEnable", In("enable")),
         BusRow<&I::GetEnable>("GetEnable", Out("enable"))});
}

// ---- IOPCSyncIO2 and IOPCAsyncIO3: their own methods here, the inherited
// ones through the base interface's facet ----

class TSyncIO2Proxy final : public TProxyOf<IOPCSyncIO2> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCSyncIO2;

    // SyncIO2Table has no rows for Read and Write, so they run as calls of IOPCSyncIO through its
    // facet.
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
    // MaxAges is given per item, and the answer comes as four parallel arrays where Read of
    // IOPCSyncIO gives state records and errors.
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* handles, const uint32_t* maxAges, Variant** values,
                       uint16_t** qualities, FILETIME** timeStamps, HRESULT** errors) override
    {
        return Send<&I::ReadMaxAge>(count, handles, maxAges, values, qualities, timeStamps, errors);
    }
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* handles, const OPCITEMVQT* vqts, HRESULT** errors) override
    {
        return Send<&I::WriteVQT>(count, handles, vqts, errors);
    }
};

TBusInterface SyncIO2Table()
{
    using I = IOPCSyncIO2;
    // The records of WriteVQT use ValueRecords(), the same description as the item-ID write of
    // IOPCItemIO, so a change to it alters both, and the asynchronous write too.
    return BusTable<I, TSyncIO2Proxy>(
        "IOPCSyncIO2",
        {BusRow<&I::ReadMaxAge>("ReadMaxAge", Items(), Array("serverHandles"), Array("maxAges"), OutArray("values"),
                                OutArray("qualities"), OutArray("timeStamps"), OutArray("errors")),
         BusRow<&I::WriteVQT>("WriteVQT", Items(), Array("serverHandles"), Records(ValueRecords()),
                              OutArray("errors"))});
}

// The forwarding here covers all six methods of IOPCAsyncIO2; the three sent under this interface
// are the ones with rows in AsyncIO3Table.
class TAsyncIO3Proxy final : public TProxyOf<IOPCAsyncIO3> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCAsyncIO3;
    using TBase = IOPCAsyncIO2;

    HRESULT Read(uint32_t count, const OPCHANDLE* handles, uint32_t transactionId, uint32_t* cancelId,
                 HRESULT** errors) override
    {
        return OnBaseFacet<TBase>(
            FProxy, [&](TBase& base) { return base.Read(count, handles, transactionId, cancelId, errors); });
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* handles, const Variant* values, uint32_t transactionId,
                  uint32_t* cancelId, HRESULT** errors) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) {
            return base.Write(count, handles, values, transactionId, cancelId, errors);
        });
    }
    HRESULT Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) { return base.Refresh2(source, transactionId, cancelId); });
    }
    // Cancel IDs from the methods of this interface are given back through the base interface too,
    // as there is no cancel of its own here.
    HRESULT Cancel2(uint32_t cancelId) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) { return base.Cancel2(cancelId); });
    }
    HRESULT SetEnable(bool enable) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) { return base.SetEnable(enable); });
    }
    HRESULT GetEnable(bool* enable) override
    {
        return OnBaseFacet<TBase>(FProxy, [&](TBase& base) { return base.GetEnable(enable); });
    }
    // Has the request half of the synchronous ReadMaxAge; the values, qualities and time stamps
    // are replaced by a cancel ID.
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* handles, const uint32_t* maxAges, uint32_t transactionId,
                       uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::ReadMaxAge>(count, handles, maxAges, transactionId, cancelId, errors);
    }
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* handles, const OPCITEMVQT* vqts, uint32_t transactionId,
                     uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::WriteVQT>(count, handles, vqts, transactionId, cancelId, errors);
    }
    // One maxAge for the whole group, where ReadMaxAge takes one for each handle.
    HRESULT RefreshMaxAge(uint32_t maxAge, uint32_t transactionId, uint32_t* cancelId) override
    {
        return Send<&I::RefreshMaxAge>(maxAge, transactionId, cancelId);
    }
};

TBusInterface AsyncIO3Table()
{
    using I = IOPCAsyncIO3;
    // ReadMaxAge and WriteVQT share their names with rows of IOPCSyncIO2 but have other arguments;
    // the interface name given to BusTable keeps them apart.
    return BusTable<I, TAsyncIO3Proxy>(
        "IOPCAsyncIO3",
        {BusRow<&I::ReadMaxAge>("ReadMaxAge", Items(), Array("serverHandles"), Array("maxAges"), In("transactionId"),
                                Out("cancelId"), OutArray("errors")),
         BusRow<&I::WriteVQT>("WriteVQT", Items(), Array("serverHandles"), Records(ValueRecords()),
                              In("transactionId"), Out("cancelId"), OutArray("errors")),
         BusRow<&I::RefreshMaxAge>("RefreshMaxAge", In("maxAge"), In("transactionId"), Out("cancelId"))});
}

} // namespace

void AddOpcGroupBusInterfaces(std::vector<TBusInterface>& tables)
{
    // Both IOPCSyncIO and IOPCAsyncIO2 have to stay in the list even for clients that use just
    // their extensions, because the extensions' Read and Write are carried by the base tables.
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
