// The fake group with its item enumerator, the HDA browser and the sinks
// of a client (shutdown, DA and HDA data callbacks).
#include "tests/opc/bus/TranscriptFakes.h"
#include "tests/opc/bus/TranscriptText.h"

#include <new>

namespace quarn::test {

namespace {

// Fake COM objects that record the calls reaching them. A method first notes its arguments as a
// line of text, then fills its outputs with fixed or computed values and ends with Result(), so
// the line is there even when the call is made to fail. Result() takes gNextResult and puts S_OK
// back in the same step, so a code set there is returned once and later calls succeed again.
// Outputs are filled whatever code is returned. The Make functions at the end hand the objects out
// as plain IUnknown.
HRESULT Result() { return std::exchange(gNextResult, S_OK); }

// Makes a mixed outcome that depends on the position alone: three items give S_OK, OPC_E_BADTYPE,
// S_OK. The array is task memory and passes to the caller through the out parameter.
HRESULT* Errors(uint32_t count)
{
    auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * count));
    for (uint32_t i = 0; i < count; ++i)
        errors[i] = i % 2 ? OPC_E_BADTYPE : S_OK;
    return errors;
}

// Prints the value behind a pointer that may be null, so an argument left out reads "null" and
// cannot be mistaken for a zero or a false.
template <class T>
std::string Optional(const T* value)
{
    if (!value)
        return "null";
    // Floating values go through Text, since std::to_string would fix them at six decimals.
    // Integers and booleans take the other branch, where true reads "1".
    if constexpr (std::is_floating_point_v<T>)
        return Text(static_cast<double>(*value));
    else
        return std::to_string(*value);
}

std::string Handles(const OPCHANDLE* handles, uint32_t count) { return Numbers(handles, count); }

std::string Values(const Variant* values, uint32_t count)
{
    return List(values, count, [](const Variant& v) { return Text(v); });
}

std::string Vqts(const OPCITEMVQT* vqts, uint32_t count)
{
    // Quality and time are printed next to their flags even when a flag is false, so the text also
    // shows what a field marked as not specified held.
    return List(vqts, count, [](const OPCITEMVQT& v) {
        return Text(v.vDataValue) + "/" + std::to_string(v.bQualitySpecified) + "/" + std::to_string(v.wQuality) + "/" +
            std::to_string(v.bTimeStampSpecified) + "/" + Text(v.ftTimeStamp);
    });
}

std::string Stamps(const FILETIME* stamps, uint32_t count)
{
    return List(stamps, count, [](FILETIME t) { return Text(t); });
}

// Lists only the newest interface of each family; FindExtraInterface answers for the older ones.
// Read, Write, ReadMaxAge and WriteVQT each exist twice, synchronous and asynchronous, and differ
// only in their parameters, so their notes carry a prefix such as "SyncIO.Read" or
// "AsyncIO2.Read". The group stores nothing: a setter changes no later answer.
class TFakeGroup final
    : public TComObject<IOPCGroupStateMgt2, IOPCItemMgt, IOPCItemDeadbandMgt, IOPCSyncIO2, IOPCAsyncIO3> {
public:
    // ---- IOPCGroupStateMgt(2) ----
    HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias, float* percentDeadband,
                     LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override
    {
        // The values differ from one another, so two swapped outputs would show. The name is
        // Cyrillic text turned into a wide string in task memory, and the time bias is negative so
        // that its sign matters.
        Note("  got GetState");
        *updateRate = 250;
        *active = true;
        *name = TaskMemWideString(std::string_view("группа"));
        *timeBias = -180;
        *percentDeadband = 2.5f;
        *locale = 1049;
        *clientGroup = 8;
        *serverGroup = 9;
        return Result();
    }
    HRESULT SetState(const uint32_t* requestedRate, uint32_t* revisedRate, const bool* active, const int32_t* timeBias,
                     const float* percentDeadband, const LCID* locale, const OPCHANDLE* clientGroup) override
    {
        // The inputs are optional one by one, hence the null check for each. The revised rate is
        // an output, so only whether the caller asked for it is noted.
        Note("  got SetState " + Optional(requestedRate) + " revised " + (revisedRate ? "wanted" : "null") + " " +
             Optional(active) + " " + Optional(timeBias) + " " + Optional(percentDeadband) + " " + Optional(locale) +
             " " + Optional(clientGroup));
        // The revised rate is twice the requested one, so 250 comes back as 500 and cannot be
        // confused with the input. With no rate requested it is 1000.
        if (revisedRate)
            *revisedRate = requestedRate ? *requestedRate * 2 : 1000;
        return Result();
    }
    HRESULT SetName(LPCWSTR name) override
    {
        Note("  got SetName " + Text(name));
        return Result();
    }
    HRESULT CloneGroup(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        // No copy is made: the output is null even when the call returns S_OK, so a caller must be
        // ready for success without an object.
        Note("  got CloneGroup " + Text(name) + " " + Text(iid));
        *group = nullptr;
        return Result();
    }
    HRESULT SetKeepAlive(uint32_t keepAliveMs, uint32_t* revisedMs) override
    {
        // The answer is 10 more than the request, so 5000 comes back as 5010 and an echoed input
        // would be noticed.
        Note("  got SetKeepAlive " + std::to_string(keepAliveMs));
        *revisedMs = keepAliveMs + 10;
        return Result();
    }
    HRESULT GetKeepAlive(uint32_t* keepAliveMs) override
    {
        Note("  got GetKeepAlive");
        *keepAliveMs = 30000;
        return Result();
    }

    // ---- IOPCItemMgt ----
    HRESULT Definitions(const char* name, uint32_t count, const OPCITEMDEF* items, OPCITEMRESULT** results,
                        HRESULT** errors, const std::string& more)
    {
        // Shared body of AddItems and ValidateItems, whose results have the same form. The name
        // and the text in more are what tell their lines apart.
        Note(std::string("  got ") + name + " " +
             List(items, count,
                  [](const OPCITEMDEF& d) {
                      return Text(d.szItemID) + "/" + std::to_string(d.bActive) + "/" + std::to_string(d.hClient) +
                          "/" + std::to_string(d.vtRequestedDataType) + "/" + Text(d.szAccessPath);
                  }) +
             more);
        *results = static_cast<OPCITEMRESULT*>(CoTaskMemAlloc(sizeof(OPCITEMRESULT) * count));
        // The first field is the client handle plus 1000, so handle 5 gives 1005 and a result can
        // be traced to its item. Types step down from VT_R8, which makes the first three VT_R8,
        // VT_R4 and VT_I4. Access alternates between read and write and read only, and there is no
        // blob, so its size is 0 and its pointer null.
        for (uint32_t i = 0; i < count; ++i)
            (*results)[i] = OPCITEMRESULT{items[i].hClient + 1000,
                                          static_cast<VARTYPE>(VT_R8 - i),
                                          7,
                                          i % 2 ? OPC_READABLE : OPC_READABLE | OPC_WRITEABLE,
                                          0,
                                          nullptr};
        *errors = Errors(count);
        return Result();
    }
    HRESULT AddItems(uint32_t count, const OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) override
    {
        return Definitions("AddItems", count, items, results, errors, "");
    }
    HRESULT ValidateItems(uint32_t count, const OPCITEMDEF* items, bool blobUpdate, OPCITEMRESULT** results,
                          HRESULT** errors) override
    {
        // The blob flag only reaches the text; the results are the same with or without it.
        return Definitions("ValidateItems", count, items, results, errors, " blob " + std::to_string(blobUpdate));
    }
    HRESULT RemoveItems(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        Note("  got RemoveItems " + Handles(serverHandles, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT SetActiveState(uint32_t count, const OPCHANDLE* serverHandles, bool active, HRESULT** errors) override
    {
        Note("  got SetActiveState " + Handles(serverHandles, count) + " " + std::to_string(active));
        *errors = Errors(count);
        return Result();
    }
    HRESULT SetClientHandles(uint32_t count, const OPCHANDLE* serverHandles, const OPCHANDLE* clientHandles,
                             HRESULT** errors) override
    {
        // Both arrays hold count entries and are noted in parameter order, server handles first,
        // so a swap of the two shows up.
        Note("  got SetClientHandles " + Handles(serverHandles, count) + " " + Handles(clientHandles, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT SetDatatypes(uint32_t count, const OPCHANDLE* serverHandles, const VARTYPE* requestedTypes,
                         HRESULT** errors) override
    {
        Note("  got SetDatatypes " + Handles(serverHandles, count) + " " + Numbers(requestedTypes, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT CreateEnumerator(const TIID& iid, IUnknown** enumerator) override
    {
        // Gives back null like CloneGroup. The enumerator fake is a separate object that comes
        // from MakeFakeItemEnum.
        Note("  got CreateEnumerator " + Text(iid));
        *enumerator = nullptr;
        return Result();
    }

    // ---- IOPCItemDeadbandMgt ----
    HRESULT SetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, const float* percentDeadbands,
                            HRESULT** errors) override
    {
        Note("  got SetItemDeadband " + Handles(serverHandles, count) + " " + Numbers(percentDeadbands, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT GetItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, float** percentDeadbands,
                            HRESULT** errors) override
    {
        Note("  got GetItemDeadband " + Handles(serverHandles, count));
        *percentDeadbands = static_cast<float*>(CoTaskMemAlloc(sizeof(float) * count));
        // Gives 0.1, 0.2 and so on by position. The handles have no part in the values.
        for (uint32_t i = 0; i < count; ++i)
            (*percentDeadbands)[i] = 0.1f * static_cast<float>(i + 1);
        *errors = Errors(count);
        return Result();
    }
    HRESULT ClearItemDeadband(uint32_t count, const OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        Note("  got ClearItemDeadband " + Handles(serverHandles, count));
        *errors = Errors(count);
        return Result();
    }

    // ---- IOPCSyncIO(2) ----
    HRESULT Read(OPCDATASOURCE source, uint32_t count, const OPCHANDLE* serverHandles, OPCITEMSTATE** states,
                 HRESULT** errors) override
    {
        // The state records contain a Variant that is assigned below, which needs constructed
        // objects. They therefore come from TaskMemRecords, not from bare CoTaskMemAlloc as the
        // arrays of plain numbers do.
        Note("  got SyncIO.Read " + std::to_string(source) + " " + Handles(serverHandles, count));
        *states = TaskMemRecords<OPCITEMSTATE>(count);
        // Even and odd items differ in quality and in value type. Item 0 carries time 700, quality
        // 0xC0 and the integer 0; item 1 carries time 701, quality 0x18 and a Cyrillic string. The
        // client handle is the server handle plus one, which ties each state to the handle it was
        // read for.
        for (uint32_t i = 0; i < count; ++i) {
            (*states)[i].hClient = serverHandles[i] + 1;
            (*states)[i].ftTimeStamp = FILETIME::FromValue(700 + i);
            (*states)[i].wQuality = static_cast<uint16_t>(i % 2 ? 0x18 : 0xC0);
            (*states)[i].wReserved = 5;
            (*states)[i].vDataValue = i % 2 ? Variant("строка") : Variant(static_cast<int>(i));
        }
        *errors = Errors(count);
        return Result();
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values, HRESULT** errors) override
    {
        Note("  got SyncIO.Write " + Handles(serverHandles, count) + " " + Values(values, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges, Variant** values,
                       uint16_t** qualities, FILETIME** timeStamps, HRESULT** errors) override
    {
        // Four parallel arrays go back, each with count entries, and the caller receives each as a
        // block of its own.
        Note("  got SyncIO2.ReadMaxAge " + Handles(serverHandles, count) + " " + Numbers(maxAges, count));
        *values = TaskMemRecords<Variant>(count);
        *qualities = static_cast<uint16_t*>(CoTaskMemAlloc(sizeof(uint16_t) * count));
        *timeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME) * count));
        // Values rise by 1.5 and times by one, so item 2 holds 3.0 at 902. The times start at 900
        // and not at 700 as in Read, which keeps the two kinds of answer apart.
        for (uint32_t i = 0; i < count; ++i) {
            (*values)[i] = Variant(1.5 * i);
            (*qualities)[i] = 0xC0;
            (*timeStamps)[i] = FILETIME::FromValue(900 + i);
        }
        *errors = Errors(count);
        return Result();
    }
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values,
                     HRESULT** errors) override
    {
        Note("  got SyncIO2.WriteVQT " + Handles(serverHandles, count) + " " + Vqts(values, count));
        *errors = Errors(count);
        return Result();
    }

    // ---- IOPCAsyncIO2 and 3 ----
    HRESULT Queued(const std::string& text, uint32_t count, uint32_t* cancelId, HRESULT** errors)
    {
        // Common end of the asynchronous calls that take a list of items. Nothing is really
        // queued: no callback follows, and the transaction id only appears in the text. The cancel
        // id is 42 here, 43 for Refresh2 and 44 for RefreshMaxAge, so the number shows which kind
        // of call answered.
        Note("  got " + text);
        *cancelId = 42;
        *errors = Errors(count);
        return Result();
    }
    HRESULT Read(uint32_t count, const OPCHANDLE* serverHandles, uint32_t transactionId, uint32_t* cancelId,
                 HRESULT** errors) override
    {
        return Queued("AsyncIO2.Read " + Handles(serverHandles, count) + " " + std::to_string(transactionId), count,
                      cancelId, errors);
    }
    HRESULT Write(uint32_t count, const OPCHANDLE* serverHandles, const Variant* values, uint32_t transactionId,
                  uint32_t* cancelId, HRESULT** errors) override
    {
        return Queued("AsyncIO2.Write " + Handles(serverHandles, count) + " " + Values(values, count) + " " +
                          std::to_string(transactionId),
                      count, cancelId, errors);
    }
    HRESULT Refresh2(OPCDATASOURCE source, uint32_t transactionId, uint32_t* cancelId) override
    {
        // A refresh names no items, so there is no error array to fill, only the cancel id.
        Note("  got Refresh2 " + std::to_string(source) + " " + std::to_string(transactionId));
        *cancelId = 43;
        return Result();
    }
    HRESULT Cancel2(uint32_t cancelId) override
    {
        // Accepts whatever id it is given, since no list of open transactions is kept.
        Note("  got Cancel2 " + std::to_string(cancelId));
        return Result();
    }
    HRESULT SetEnable(bool enable) override
    {
        // The flag is noted but not kept, so GetEnable still answers true after SetEnable(false).
        Note("  got SetEnable " + std::to_string(enable));
        return Result();
    }
    HRESULT GetEnable(bool* enable) override
    {
        Note("  got GetEnable");
        *enable = true;
        return Result();
    }
    HRESULT ReadMaxAge(uint32_t count, const OPCHANDLE* serverHandles, const uint32_t* maxAges, uint32_t transactionId,
                       uint32_t* cancelId, HRESULT** errors) override
    {
        return Queued("AsyncIO3.ReadMaxAge " + Handles(serverHandles, count) + " " + Numbers(maxAges, count) + " " +
                          std::to_string(transactionId),
                      count, cancelId, errors);
    }
    HRESULT WriteVQT(uint32_t count, const OPCHANDLE* serverHandles, const OPCITEMVQT* values, uint32_t transactionId,
                     uint32_t* cancelId, HRESULT** errors) override
    {
        return Queued("AsyncIO3.WriteVQT " + Handles(serverHandles, count) + " " + Vqts(values, count) + " " +
                          std::to_string(transactionId),
                      count, cancelId, errors);
    }
    HRESULT RefreshMaxAge(uint32_t maxAge, uint32_t transactionId, uint32_t* cancelId) override
    {
        Note("  got RefreshMaxAge " + std::to_string(maxAge) + " " + std::to_string(transactionId));
        *cancelId = 44;
        return Result();
    }

protected:
    // Answers for the older interfaces that the listed ones extend, as their ids are not among the
    // template arguments. The result is a void pointer, so the cast to the exact interface must
    // happen before the return: the object has several bases at different addresses, and a bare
    // this could point at the wrong method table. Null means the id is unknown here as well. A
    // further base interface needs its own branch.
    void* FindExtraInterface(const TIID& iid) override
    {
        if (iid == IOPCGroupStateMgt::IID)
            return static_cast<IOPCGroupStateMgt*>(static_cast<IOPCGroupStateMgt2*>(this));
        if (iid == IOPCSyncIO::IID)
            return static_cast<IOPCSyncIO*>(static_cast<IOPCSyncIO2*>(this));
        if (iid == IOPCAsyncIO2::IID)
            return static_cast<IOPCAsyncIO2*>(static_cast<IOPCAsyncIO3*>(this));
        return nullptr;
    }
};

// Enumerator without a position: Next starts from item 0 each time, and Skip and Reset are only
// noted. A loop that asks for one or two items until it gets fewer would therefore not end unless
// gHandOutNone is set or an error is returned.
class TFakeItemEnum final : public TComObject<IEnumOPCItemAttributes> {
public:
    HRESULT Next(uint32_t count, OPCITEMATTRIBUTES** items, uint32_t* fetched) override
    {
        // Tells in the text whether the caller passed a place for the fetched count, because that
        // pointer may be null.
        Note("  got Next " + std::to_string(count) + (fetched ? "" : " without fetched"));
        // Hands out at most two items: a request for 5 yields 2, a request for 1 yields 1. With
        // gHandOutNone set it yields none, and the array is then null instead of an empty block.
        const uint32_t n = gHandOutNone ? 0 : std::min<uint32_t>(count, 2);
        *items = n ? static_cast<OPCITEMATTRIBUTES*>(CoTaskMemAlloc(sizeof(OPCITEMATTRIBUTES) * n)) : nullptr;
        for (uint32_t i = 0; i < n; ++i) {
            // CoTaskMemAlloc returns raw bytes, so each record is constructed in place before its
            // fields are assigned; without this the assignment to its Variant would act on
            // garbage. The empty braces also clear the fields that are not set below.
            OPCITEMATTRIBUTES& r = *new (*items + i) OPCITEMATTRIBUTES{};
            // Each string is a task memory block of its own, so the receiver has to free the
            // strings of every record as well as the array.
            r.szAccessPath = TaskMemWideString(std::string_view("path"));
            r.szItemID = TaskMemWideString(std::string_view("dev.тег" + std::to_string(i)));
            // Only the first item is active, so the two records differ in this flag as well as in
            // their numbers.
            r.bActive = i == 0;
            r.hClient = 10 + i;
            r.hServer = 20 + i;
            r.dwAccessRights = OPC_READABLE;
            r.vtRequestedDataType = VT_EMPTY;
            r.vtCanonicalDataType = VT_R4;
            // Item 0 is analog and gets a range array of 0 to 100. Item 1 has no such information
            // and keeps its empty Variant, so both forms occur in one answer.
            r.dwEUType = i ? OPC_NOENUM : OPC_ANALOG;
            if (!i)
                r.vEUInfo = Variant::Array(VT_R8, {Variant(0.0), Variant(100.0)});
        }
        if (fetched)
            *fetched = n;
        // A short answer returns S_FALSE without calling Result(), so a code waiting in
        // gNextResult stays there for the next call that takes it. A full answer, which includes a
        // request for 0 items, does take it.
        return n == count ? Result() : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override
    {
        Note("  got Skip " + std::to_string(count));
        return Result();
    }
    HRESULT Reset() override
    {
        Note("  got Reset");
        return Result();
    }
    HRESULT Clone(IEnumOPCItemAttributes** copy) override
    {
        // Null output with a success code, as in CloneGroup.
        Note("  got Clone");
        *copy = nullptr;
        return Result();
    }
};

// Browser that does not track where it is: ChangeBrowsePosition only leaves a note, and
// GetBranchPosition names the same branch before and after it.
class TFakeHdaBrowser final : public TComObject<IOPCHDA_Browser> {
public:
    HRESULT GetEnum(OPCHDA_BROWSETYPE browseType, IEnumString** enumString) override
    {
        Note("  got GetEnum " + std::to_string(browseType));
        *enumString = nullptr;
        return Result();
    }
    HRESULT ChangeBrowsePosition(OPCHDA_BROWSEDIRECTION direction, LPCWSTR name) override
    {
        Note("  got ChangeBrowsePosition " + std::to_string(direction) + " " + Text(name));
        return Result();
    }
    HRESULT GetItemID(LPCWSTR node, LPWSTR* itemId) override
    {
        // Builds the answer from the node it was given, so "A" gives "узел.A". That shows in one
        // call that text survives both on the way in and on the way out.
        Note("  got GetItemID " + Text(node));
        *itemId = TaskMemWideString(u"узел." + std::u16string(WideStringView(node)));
        return Result();
    }
    HRESULT GetBranchPosition(LPWSTR* branchPos) override
    {
        Note("  got GetBranchPosition");
        *branchPos = TaskMemWideString(std::string_view("ветка"));
        return Result();
    }
};

// Writes handle and aggregate, then the times, qualities and values as three lists with nothing
// between them. All three are read up to dwCount, so each array must hold at least that many
// entries.
std::string HdaItemsText(uint32_t count, const OPCHDA_ITEM* items)
{
    return List(items, count, [](const OPCHDA_ITEM& item) {
        return std::to_string(item.hClient) + "/" + std::to_string(item.haAggregate) + "/" +
            Stamps(item.pftTimeStamps, item.dwCount) + Numbers(item.pdwQualities, item.dwCount) +
            Values(item.pvDataValues, item.dwCount);
    });
}

// One object plays the client side of three callback interfaces. The DA and HDA ones share the
// names OnDataChange, OnReadComplete and OnCancelComplete and are kept apart by their parameters
// alone, so the notes begin with "DA" or "HDA" to show which overload was reached.
class TFakeSinks final : public TComObject<IOPCShutdown, IOPCDataCallback, IOPCHDA_DataCallback> {
public:
    HRESULT ShutdownRequest(LPCWSTR reason) override
    {
        Note("  got ShutdownRequest " + Text(reason));
        return Result();
    }
    // Shared body of the DA OnDataChange and OnReadComplete, which have the same parameters. The
    // five arrays are parallel and all are read up to count. The two master codes are written in
    // hex.
    HRESULT Items(const char* name, uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality,
                  HRESULT masterError, uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                  const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors)
    {
        Note(std::string("  got ") + name + " " + std::to_string(transactionId) + " " + std::to_string(clientGroup) +
             " " + Hex(masterQuality) + " " + Hex(masterError) + " " + Handles(clientItems, count) + " " +
             Values(values, count) + " " + Numbers(qualities, count) + " " + Stamps(timeStamps, count) + " " +
             Numbers(errors, count));
        return Result();
    }
    HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                         uint32_t count, const OPCHANDLE* clientItems, const Variant* values, const uint16_t* qualities,
                         const FILETIME* timeStamps, const HRESULT* errors) override
    {
        return Items("DA OnDataChange", transactionId, clientGroup, masterQuality, masterError, count, clientItems,
                     values, qualities, timeStamps, errors);
    }
    HRESULT OnReadComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                           uint32_t count, const OPCHANDLE* clientItems, const Variant* values,
                           const uint16_t* qualities, const FILETIME* timeStamps, const HRESULT* errors) override
    {
        return Items("DA OnReadComplete", transactionId, clientGroup, masterQuality, masterError, count, clientItems,
                     values, qualities, timeStamps, errors);
    }
    HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE clientGroup, HRESULT masterError, uint32_t count,
                            const OPCHANDLE* clientItems, const HRESULT* errors) override
    {
        // A finished write reports no values, qualities or times, just one error for each handle,
        // so it cannot go through Items.
        Note("  got DA OnWriteComplete " + std::to_string(transactionId) + " " + std::to_string(clientGroup) + " " +
             Hex(masterError) + " " + Handles(clientItems, count) + " " + Numbers(errors, count));
        return Result();
    }
    HRESULT OnCancelComplete(uint32_t transactionId, OPCHANDLE clientGroup) override
    {
        Note("  got DA OnCancelComplete " + std::to_string(transactionId) + " " + std::to_string(clientGroup));
        return Result();
    }
    HRESULT OnDataChange(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                         HRESULT* errors) override
    {
        // The errors run parallel to the items, one for each, while the number of samples inside
        // an item comes from its own dwCount.
        Note("  got HDA OnDataChange " + std::to_string(transactionId) + " " + Hex(status) + " " +
             HdaItemsText(count, items) + " " + Numbers(errors, count));
        return Result();
    }
    HRESULT OnReadComplete(uint32_t transactionId, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                           HRESULT* errors) override
    {
        Note("  got HDA OnReadComplete " + std::to_string(transactionId) + " " + Hex(status) + " " +
             HdaItemsText(count, items) + " " + Numbers(errors, count));
        return Result();
    }
    HRESULT OnReadAttributeComplete(uint32_t transactionId, HRESULT status, OPCHANDLE hClient, uint32_t count,
                                    OPCHDA_ATTRIBUTE* attributes, HRESULT* errors) override
    {
        // The client handle noted here belongs to the whole call; the one inside each attribute
        // record is printed separately below.
        Note("  got HDA OnReadAttributeComplete " + std::to_string(transactionId) + " " + Hex(status) + " " +
             std::to_string(hClient) + " " +
             List(attributes, count,
                  [](const OPCHDA_ATTRIBUTE& a) {
                      // Two lengths are at work: count gives the number of attribute records, and
                      // dwNumValues the number of times and values within one record.
                      return std::to_string(a.hClient) + "/" + std::to_string(a.dwAttributeID) + "/" +
                          Stamps(a.ftTimeStamps, a.dwNumValues) + Values(a.vAttributeValues, a.dwNumValues);
                  }) +
             " " + Numbers(errors, count));
        return Result();
    }
    HRESULT OnCancelComplete(uint32_t cancelId) override
    {
        // The HDA form has no group handle, so its line holds one number where the DA line holds
        // two.
        Note("  got HDA OnCancelComplete " + std::to_string(cancelId));
        return Result();
    }
};

} // namespace

// The holder that MakeObject returns lives until the end of the full expression, so the object
// still exists while the returned pointer is built from Identity(). Callers see only IUnknown and
// must ask it for the interface they want.
TComPtr<IUnknown> MakeFakeGroup() { return TComPtr<IUnknown>(MakeObject<TFakeGroup>()->Identity()); }
TComPtr<IUnknown> MakeFakeItemEnum() { return TComPtr<IUnknown>(MakeObject<TFakeItemEnum>()->Identity()); }
TComPtr<IUnknown> MakeFakeHdaBrowser() { return TComPtr<IUnknown>(MakeObject<TFakeHdaBrowser>()->Identity()); }
TComPtr<IUnknown> MakeFakeSinks() { return TComPtr<IUnknown>(MakeObject<TFakeSinks>()->Identity()); }

} // namespace quarn::test
