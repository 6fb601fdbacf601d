// The rows of the OPC history interfaces and their data callback. Item and
// attribute records travel as columns with a run of samples each (the
// records' columns, then every record's samples one after the other).
#include "opc/bus/OpcBusTables.h"
#include "opc/bus/OpcRecords.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/dbus/BusRow.h"

namespace quarn {

namespace {

// Counts the entries of the list a call works on, which are not handles in all rows: also item
// IDs, browse filters or attribute IDs. There is no NonEmpty here, unlike the items of the group
// interfaces, so the row lets a count of zero through.
TCountKind Handles() { return Count("count", kMaxHdaItems); }
// Has a name of its own because ReadAtTime carries two counts in one row, times and handles, and
// they are independent.
TCountKind TimeStamps() { return Count("numTimeStamps", kMaxHdaItems); }

// ---- IOPCHDA_Server ----

class THdaServerProxy final : public TProxyOf<IOPCHDA_Server> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCHDA_Server;

    // Nothing goes in; count is a result and gives the length of the four arrays, whose entries i
    // describe one attribute.
    HRESULT GetItemAttributes(uint32_t* count, uint32_t** attributeIds, LPWSTR** names, LPWSTR** descriptions,
                              VARTYPE** dataTypes) override
    {
        return Send<&I::GetItemAttributes>(count, attributeIds, names, descriptions, dataTypes);
    }
    HRESULT GetAggregates(uint32_t* count, uint32_t** aggregateIds, LPWSTR** names, LPWSTR** descriptions) override
    {
        return Send<&I::GetAggregates>(count, aggregateIds, names, descriptions);
    }
    // CurrentTime and startTime are pointers to pointers but hold one FILETIME each, not a list,
    // so the row uses OutOne where the other results use Out.
    HRESULT GetHistorianStatus(OPCHDA_SERVERSTATUS* status, FILETIME** currentTime, FILETIME** startTime,
                               uint16_t* majorVersion, uint16_t* minorVersion, uint16_t* buildNumber,
                               uint32_t* maxReturnValues, LPWSTR* statusString, LPWSTR* vendorInfo) override
    {
        return Send<&I::GetHistorianStatus>(status, currentTime, startTime, majorVersion, minorVersion, buildNumber,
                                            maxReturnValues, statusString, vendorInfo);
    }
    // ClientHandles[i] is the caller's own mark for itemIds[i], and serverHandles[i] the handle
    // returned for it. The read and update calls take the returned ones.
    HRESULT GetItemHandles(uint32_t count, LPWSTR* itemIds, OPCHANDLE* clientHandles, OPCHANDLE** serverHandles,
                           HRESULT** errors) override
    {
        return Send<&I::GetItemHandles>(count, itemIds, clientHandles, serverHandles, errors);
    }
    HRESULT ReleaseItemHandles(uint32_t count, OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        return Send<&I::ReleaseItemHandles>(count, serverHandles, errors);
    }
    HRESULT ValidateItemIDs(uint32_t count, LPWSTR* itemIds, HRESULT** errors) override
    {
        return Send<&I::ValidateItemIDs>(count, itemIds, errors);
    }
    // Entries i of attributeIds, operators and filters make up one condition, so the three share
    // the count, and errors has an entry for each condition. The browser is a separate result: an
    // object, not an array.
    HRESULT CreateBrowse(uint32_t count, uint32_t* attributeIds, OPCHDA_OPERATORCODES* operators, Variant* filters,
                         IOPCHDA_Browser** browser, HRESULT** errors) override
    {
        return Send<&I::CreateBrowse>(count, attributeIds, operators, filters, browser, errors);
    }
};

TBusInterface HdaServerTable()
{
    using I = IOPCHDA_Server;
    // The input arrays are plain pointers without const in this interface; what makes them inputs
    // is Array in the row, as against OutArray for the results.
    return BusTable<I, THdaServerProxy>(
        "IOPCHDA_Server",
        {BusRow<&I::GetItemAttributes>("GetItemAttributes", OutCount("count", kMaxHdaItems), OutArray("attributeIds"),
                                       OutArray("names"), OutArray("descriptions"), OutArray("dataTypes")),
         BusRow<&I::GetAggregates>("GetAggregates", OutCount("count", kMaxHdaItems), OutArray("aggregateIds"),
                                   OutArray("names"), OutArray("descriptions")),
         BusRow<&I::GetHistorianStatus>("GetHistorianStatus", Out("status"), OutOne("currentTime"),
                                        OutOne("startTime"), Out("majorVersion"), Out("minorVersion"),
                                        Out("buildNumber"), Out("maxReturnValues"), Out("statusString"),
                                        Out("vendorInfo")),
         BusRow<&I::GetItemHandles>("GetItemHandles", Handles(), Array("itemIds"), Array("clientHandles"),
                                    OutArray("serverHandles"), OutArray("errors")),
         BusRow<&I::ReleaseItemHandles>("ReleaseItemHandles", Handles(), Array("serverHandles"), OutArray("errors")),
         BusRow<&I::ValidateItemIDs>("ValidateItemIDs", Handles(), Array("itemIds"), OutArray("errors")),
         BusRow<&I::CreateBrowse>("CreateBrowse", Handles(), Array("attributeIds"), Array("operators"),
                                  Array("filters"), Object("browser"), OutArray("errors"))});
}

// ---- IOPCHDA_Browser ----

class THdaBrowserProxy final : public TProxyOf<IOPCHDA_Browser> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCHDA_Browser;

    // The row calls the result names while the parameter is enumString: the names in rows are
    // those of the bus and need not match the C++ ones.
    HRESULT GetEnum(OPCHDA_BROWSETYPE browseType, IEnumString** enumString) override
    {
        return Send<&I::GetEnum>(browseType, enumString);
    }
    HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION direction, LPCWSTR name) override
    {
        return Send<&I::ChangeBrowsePosition>(direction, name);
    }
    HRESULT GetItemID(LPCWSTR node, LPWSTR* itemId) override { return Send<&I::GetItemID>(node, itemId); }
    HRESULT GetBranchPosition(LPWSTR* branchPos) override { return Send<&I::GetBranchPosition>(branchPos); }
};

TBusInterface HdaBrowserTable()
{
    using I = IOPCHDA_Browser;
    return BusTable<I, THdaBrowserProxy>(
        "IOPCHDA_Browser",
        {BusRow<&I::GetEnum>("GetEnum", In("browseType"), Object("names")),
         BusRow<&I::ChangeBrowsePosition>("ChangeBrowsePosition", In("direction"), In("name")),
         BusRow<&I::GetItemID>("GetItemID", In("node"), Out("itemId")),
         BusRow<&I::GetBranchPosition>("GetBranchPosition", Out("branchPosition"))});
}

// ---- IOPCHDA_SyncRead ----

class THdaSyncReadProxy final : public TProxyOf<IOPCHDA_SyncRead> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCHDA_SyncRead;

    // NumValues is a plain number to the row and sizes nothing: with 2 handles and numValues 100
    // there are 2 item records and 2 errors, whatever number of samples each record holds.
    HRESULT ReadRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, bool bounds, uint32_t count,
                    OPCHANDLE* serverHandles, OPCHDA_ITEM** items, HRESULT** errors) override
    {
        return Send<&I::ReadRaw>(startTime, endTime, numValues, bounds, count, serverHandles, items, errors);
    }
    HRESULT ReadProcessed(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, FILETIME resampleInterval, uint32_t count,
                          OPCHANDLE* serverHandles, uint32_t* aggregates, OPCHDA_ITEM** items,
                          HRESULT** errors) override
    {
        return Send<&I::ReadProcessed>(startTime, endTime, resampleInterval, count, serverHandles, aggregates, items,
                                       errors);
    }
    // TimeStamps and serverHandles have independent lengths: 5 times and 2 handles make a request
    // of 5 and 2 entries, with the times applying to both handles.
    HRESULT ReadAtTime(uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count, OPCHANDLE* serverHandles,
                       OPCHDA_ITEM** items, HRESULT** errors) override
    {
        return Send<&I::ReadAtTime>(numTimeStamps, timeStamps, count, serverHandles, items, errors);
    }
    // Has errors but no items parameter, so its row has one Kept at the end where ReadAtTime has
    // two.
    HRESULT ReadModified(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, uint32_t count,
                         OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        return Send<&I::ReadModified>(startTime, endTime, numValues, count, serverHandles, errors);
    }
    // Reads several attributes of a single item: serverHandle is one value, and the list that the
    // count sizes is attributeIds.
    HRESULT ReadAttribute(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, OPCHANDLE serverHandle,
                          uint32_t numAttributes, uint32_t* attributeIds, OPCHDA_ATTRIBUTE** attributes,
                          HRESULT** errors) override
    {
        return Send<&I::ReadAttribute>(startTime, endTime, serverHandle, numAttributes, attributeIds, attributes,
                                       errors);
    }
};

TBusInterface HdaSyncReadTable()
{
    using I = IOPCHDA_SyncRead;
    // Time is used for the OPCHDA_TIME bounds and In for the FILETIME interval, which follows the
    // parameter types. Each array comes after the count it belongs to, so in ReadAtTime timeStamps
    // stands between the two counts. Kept fills the places of the result parameters that do not
    // travel, since a row names a kind for each parameter.
    return BusTable<I, THdaSyncReadProxy>(
        "IOPCHDA_SyncRead",
        {BusRow<&I::ReadRaw>("ReadRaw", Time("start"), Time("end"), In("numValues"), In("bounds"), Handles(),
                             Array("serverHandles"), OutRecords(HdaItemRecords()), OutArray("errors")),
         BusRow<&I::ReadProcessed>("ReadProcessed", Time("start"), Time("end"), In("resampleInterval"), Handles(),
                                   Array("serverHandles"), Array("aggregates"), OutRecords(HdaItemRecords()),
                                   OutArray("errors")),
         // The bus carries no results of these two.
         BusRow<&I::ReadAtTime>("ReadAtTime", TimeStamps(), Array("timeStamps"), Handles(), Array("serverHandles"),
                                Kept(&HdaItemRecords()), Kept()),
         BusRow<&I::ReadModified>("ReadModified", Time("start"), Time("end"), In("numValues"), Handles(),
                                  Array("serverHandles"), Kept()),
         BusRow<&I::ReadAttribute>("ReadAttribute", Time("start"), Time("end"), In("serverHandle"), Handles(),
                                   Array("attributeIds"), OutRecords(HdaAttributeRecords()), OutArray("errors"))});
}

// ---- IOPCHDA_SyncUpdate: requests only, the server keeps no history to update ----

class THdaSyncUpdateProxy final : public TProxyOf<IOPCHDA_SyncUpdate> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCHDA_SyncUpdate;

    HRESULT QueryCapabilities(uint32_t* capabilities) override { return Send<&I::QueryCapabilities>(capabilities); }
    // Insert, Replace and InsertReplace have one signature and differ only in the method pointer
    // given to Send, so a slip in that pointer would compile and call the wrong operation.
    HRESULT Insert(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                   uint32_t* qualities, HRESULT** errors) override
    {
        return Send<&I::Insert>(count, serverHandles, timeStamps, values, qualities, errors);
    }
    HRESULT Replace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                    uint32_t* qualities, HRESULT** errors) override
    {
        return Send<&I::Replace>(count, serverHandles, timeStamps, values, qualities, errors);
    }
    HRESULT InsertReplace(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                          uint32_t* qualities, HRESULT** errors) override
    {
        return Send<&I::InsertReplace>(count, serverHandles, timeStamps, values, qualities, errors);
    }
    // One time range for all the handles, where DeleteAtTime takes a time for each.
    HRESULT DeleteRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t count, OPCHANDLE* serverHandles,
                      HRESULT** errors) override
    {
        return Send<&I::DeleteRaw>(startTime, endTime, count, serverHandles, errors);
    }
    // TimeStamps shares the count of the handles, unlike ReadAtTime, where the times have a count
    // of their own: to delete 3 times of one item, its handle is given 3 times.
    HRESULT DeleteAtTime(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, HRESULT** errors) override
    {
        return Send<&I::DeleteAtTime>(count, serverHandles, timeStamps, errors);
    }
};

// Insert, Replace and InsertReplace: one sample per handle.
template <auto Method>
TBusMethod StoreRow(std::string name)
{
    // Method is a template argument, so the row is tied to its method at compile time, while the
    // name is just text; the caller has to keep the two matched. The name is a by-value copy and
    // can be moved on.
    return BusRow<Method>(std::move(name), Handles(), Array("serverHandles"), Array("timeStamps"), Array("values"),
                          Array("qualities"), OutArray("errors"));
}

TBusInterface HdaSyncUpdateTable()
{
    using I = IOPCHDA_SyncUpdate;
    return BusTable<I, THdaSyncUpdateProxy>(
        "IOPCHDA_SyncUpdate",
        {BusRow<&I::QueryCapabilities>("QueryCapabilities", Out("capabilities")), StoreRow<&I::Insert>("Insert"),
         StoreRow<&I::Replace>("Replace"), StoreRow<&I::InsertReplace>("InsertReplace"),
         BusRow<&I::DeleteRaw>("DeleteRaw", Time("start"), Time("end"), Handles(), Array("serverHandles"),
                               OutArray("errors")),
         BusRow<&I::DeleteAtTime>("DeleteAtTime", Handles(), Array("serverHandles"), Array("timeStamps"),
                                  OutArray("errors"))});
}

// ---- IOPCHDA_AsyncRead: every request answers a cancel ID and one error per element ----

class THdaAsyncReadProxy final : public TProxyOf<IOPCHDA_AsyncRead> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCHDA_AsyncRead;

    // Takes the arguments of the synchronous ReadRaw with transactionId in front; in place of the
    // items it gives back a cancel ID, and the samples come through the data callback.
    HRESULT ReadRaw(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                    bool bounds, uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId,
                    HRESULT** errors) override
    {
        return Send<&I::ReadRaw>(transactionId, startTime, endTime, numValues, bounds, count, serverHandles, cancelId,
                                 errors);
    }
    // Has a start but no end time, as a subscription goes on until it is cancelled; updateInterval
    // takes the place of the end.
    HRESULT AdviseRaw(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME updateInterval, uint32_t count,
                      OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::AdviseRaw>(transactionId, startTime, updateInterval, count, serverHandles, cancelId, errors);
    }
    HRESULT ReadProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                          FILETIME resampleInterval, uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates,
                          uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::ReadProcessed>(transactionId, startTime, endTime, resampleInterval, count, serverHandles,
                                       aggregates, cancelId, errors);
    }
    // NumIntervals stands after the arrays and sizes none of them, so its kind is In and not a
    // count.
    HRESULT AdviseProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME resampleInterval,
                            uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates, uint32_t numIntervals,
                            uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::AdviseProcessed>(transactionId, startTime, resampleInterval, count, serverHandles, aggregates,
                                         numIntervals, cancelId, errors);
    }
    // Here the answer does travel: the row has Out and OutArray where the synchronous ReadAtTime
    // has Kept.
    HRESULT ReadAtTime(uint32_t transactionId, uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count,
                       OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::ReadAtTime>(transactionId, numTimeStamps, timeStamps, count, serverHandles, cancelId, errors);
    }
    HRESULT ReadModified(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                         uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        return Send<&I::ReadModified>(transactionId, startTime, endTime, numValues, count, serverHandles, cancelId,
                                      errors);
    }
    // The per-element errors belong to attributes here, not to items, because the call names a
    // single serverHandle.
    HRESULT ReadAttribute(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                          OPCHANDLE serverHandle, uint32_t numAttributes, uint32_t* attributeIds, uint32_t* cancelId,
                          HRESULT** errors) override
    {
        return Send<&I::ReadAttribute>(transactionId, startTime, endTime, serverHandle, numAttributes, attributeIds,
                                       cancelId, errors);
    }
    // Expects the cancel ID that the request returned; the transaction ID is the caller's own
    // number and does not take its place.
    HRESULT Cancel(uint32_t cancelId) override { return Send<&I::Cancel>(cancelId); }
};

TBusInterface HdaAsyncReadTable()
{
    using I = IOPCHDA_AsyncRead;
    // TransactionId is the first kind in the seven request rows, and each of them ends with
    // cancelId and errors. Only Cancel departs from that, with a cancel ID in and nothing out but
    // the call's result. The count in the ReadAttribute row is named count although the parameter
    // is numAttributes.
    return BusTable<I, THdaAsyncReadProxy>(
        "IOPCHDA_AsyncRead",
        {BusRow<&I::ReadRaw>("ReadRaw", In("transactionId"), Time("start"), Time("end"), In("numValues"),
                             In("bounds"), Handles(), Array("serverHandles"), Out("cancelId"), OutArray("errors")),
         BusRow<&I::AdviseRaw>("AdviseRaw", In("transactionId"), Time("start"), In("updateInterval"), Handles(),
                               Array("serverHandles"), Out("cancelId"), OutArray("errors")),
         BusRow<&I::ReadProcessed>("ReadProcessed", In("transactionId"), Time("start"), Time("end"),
                                   In("resampleInterval"), Handles(), Array("serverHandles"), Array("aggregates"),
                                   Out("cancelId"), OutArray("errors")),
         BusRow<&I::AdviseProcessed>("AdviseProcessed", In("transactionId"), Time("start"), In("resampleInterval"),
                                     Handles(), Array("serverHandles"), Array("aggregates"), In("numIntervals"),
                                     Out("cancelId"), OutArray("errors")),
         BusRow<&I::ReadAtTime>("ReadAtTime", In("transactionId"), TimeStamps(), Array("timeStamps"), Handles(),
                                Array("serverHandles"), Out("cancelId"), OutArray("errors")),
         BusRow<&I::ReadModified>("ReadModified", In("transactionId"), Time("start"), Time("end"), In("numValues"),
                                  Handles(), Array("serverHandles"), Out("cancelId"), OutArray("errors")),
         BusRow<&I::ReadAttribute>("ReadAttribute", In("transactionId"), Time("start"), Time("end"),
                                   In("serverHandle"), Handles(), Array("attributeIds"), Out("cancelId"),
                                   OutArray("errors")),
         BusRow<&I::Cancel>("Cancel", In("cancelId"))});
}

// ---- IOPCHDA_DataCallback (a sink on the client's connection) ----

class THdaDataCallbackProxy final : public TProxyOf<IOPCHDA_DataCallback> {
public:
    using TProxyOf::TProxyOf;
    using I = IOPCHDA_DataCallback;

    // Here the server is the caller and the client's sink answers, so items and errors are inputs:
    // single pointers, and Records and Array in the row where the read calls have OutRecords and
    // OutArray. TransactionId lets the client match the data to its request.
    HRESULT OnDataChange(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                         HRESULT* errors) override
    {
        return Send<&I::OnDataChange>(transactionId, status, count, items, errors);
    }
    // Has the same arguments as OnDataChange; the method called tells a client whether the data
    // come from a finished read or from a subscription.
    HRESULT OnReadComplete(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                           HRESULT* errors) override
    {
        return Send<&I::OnReadComplete>(transactionId, status, count, items, errors);
    }
    // Count is the number of attributes, and hClient names the one item they belong to by the
    // client's handle. The row calls it clientHandle.
    HRESULT OnReadAttributeComplete(uint32_t transactionId, HRESULT status, OPCHANDLE hClient, uint32_t count,
                                    OPCHDA_ATTRIBUTE* attributes, HRESULT* errors) override
    {
        return Send<&I::OnReadAttributeComplete>(transactionId, status, hClient, count, attributes, errors);
    }
    // Carries the cancel ID and no transaction ID, so a client has to remember the cancel IDs it
    // gave to Cancel.
    HRESULT OnCancelComplete(uint32_t cancelId) override { return Send<&I::OnCancelComplete>(cancelId); }
};

TBusInterface HdaDataCallbackTable()
{
    using I = IOPCHDA_DataCallback;
    // Items go through the same HdaItemRecords() as the synchronous reads, and attributes through
    // the same HdaAttributeRecords(), so a change to either record description alters both the
    // answers and the callbacks.
    return BusTable<I, THdaDataCallbackProxy>(
        "IOPCHDA_DataCallback",
        {BusRow<&I::OnDataChange>("OnDataChange", In("transactionId"), In("status"), Handles(),
                                  Records(HdaItemRecords()), Array("errors")),
         BusRow<&I::OnReadComplete>("OnReadComplete", In("transactionId"), In("status"), Handles(),
                                    Records(HdaItemRecords()), Array("errors")),
         BusRow<&I::OnReadAttributeComplete>("OnReadAttributeComplete", In("transactionId"), In("status"),
                                             In("clientHandle"), Handles(), Records(HdaAttributeRecords()),
                                             Array("errors")),
         BusRow<&I::OnCancelComplete>("OnCancelComplete", In("cancelId"))});
}

} // namespace

void AddOpcHdaBusInterfaces(std::vector<TBusInterface>& tables)
{
    // The callback's table is registered together with the server's interfaces because both ends
    // need it: the server to make the call and the client's sink to answer it.
    tables.push_back(HdaServerTable());
    tables.push_back(HdaBrowserTable());
    tables.push_back(HdaSyncReadTable());
    tables.push_back(HdaSyncUpdateTable());
    tables.push_back(HdaAsyncReadTable());
    tables.push_back(HdaDataCallbackTable());
}

} // namespace quarn
