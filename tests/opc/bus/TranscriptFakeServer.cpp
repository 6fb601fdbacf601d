// The fake server object: the DA server interfaces and the HDA ones.
#include "tests/opc/bus/TranscriptFakes.h"
#include "tests/opc/bus/TranscriptText.h"

#include <new>

namespace quarn::test {

// Stands in for an OPC server by writing each incoming call, with its arguments, to a text
// transcript and answering with made-up but predictable data. A method first notes the call, then
// fills its output arguments from the helpers in the unnamed namespace, and last returns the
// pending result. The object has no data fields, so what steers it lives in the globals here: this
// text, the next HRESULT and the switch for empty lists. Answers depend on the arguments and on
// these globals, not on earlier calls to the object.
std::string gTranscript;
// One-shot: the next interface call returns this value and puts S_OK back, so it must be set again
// before each call that should fail. Outputs are filled even when a failure code is pending.
HRESULT gNextResult = S_OK;
// Sticky, unlike gNextResult: it stays in force until someone clears it. Only the methods that
// choose their own list length look at it; those whose length comes from the caller's count ignore
// it.
bool gHandOutNone = false;

// Appends and never clears, so text from successive calls piles up in call order. The newline is
// added here, so callers pass a line without one.
void Note(const std::string& line) { gTranscript += line + "\n"; }

namespace {

// Reads and resets the pending result in one step. It must run once per interface call; a second
// use in the same method would get S_OK and lose the chosen failure.
HRESULT Result() { return std::exchange(gNextResult, S_OK); }

// Builds a task-memory array that the receiver of the pointer has to free. Naming T at the call
// keeps literals such as {1, 2, 5000} as uint32_t instead of int. With T = LPWSTR only the
// pointers are copied, so each string remains a separate allocation owned through the array.
template <class T>
T* Copy(std::initializer_list<T> items)
{
    auto* memory = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * items.size()));
    size_t i = 0;
    // The block is raw memory, so elements are constructed in place instead of being assigned to.
    for (const T& item : items)
        new (memory + i++) T(item);
    return memory;
}

// Fills a task-memory array with consecutive values, so a shifted or swapped element shows up in
// the output. Numbered<OPCHANDLE>(3, 500) gives 500, 501, 502. The sum is cast back to T, so with
// uint16_t it wraps past 65535.
template <class T>
T* Numbered(uint32_t count, T first)
{
    auto* memory = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * count));
    for (uint32_t i = 0; i < count; ++i)
        memory[i] = static_cast<T>(first + i);
    return memory;
}

// Per-item results alternate by position, whatever the item is: a count of 3 gives S_OK,
// OPC_E_INVALIDHANDLE, S_OK. They are independent of the HRESULT of the call itself, so a call can
// return S_OK and still report failed items.
HRESULT* Errors(uint32_t count)
{
    auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * count));
    for (uint32_t i = 0; i < count; ++i)
        errors[i] = i % 2 ? OPC_E_INVALIDHANDLE : S_OK;
    return errors;
}

// Cycles through four kinds of value by i modulo 4, so four neighbouring indexes cover an integer,
// a double, a string and an array. For example 4 gives the integer 40, 5 gives 5.25, 6 gives a
// string ending in 6, and 7 gives the array of 1.5 and -2.0, which does not depend on i.
Variant SampleValue(uint32_t i)
{
    switch (i % 4) {
    case 0:
        return Variant(static_cast<int>(i * 10));
    case 1:
        return Variant(i + 0.25);
    case 2:
        return Variant("текст " + std::to_string(i));
    default:
        return Variant::Array(VT_R8, {Variant(1.5), Variant(-2.0)}, 1);
    }
}

// A null pointer is written as "none", so it can be told apart from a structure with empty fields.
// The flag only picks the leading word; both the string and the FILETIME are printed either way,
// which also shows what the unused one held.
std::string Time(const OPCHDA_TIME* time)
{
    if (!time)
        return "none";
    return (time->bString ? "text " : "time ") + Text(time->szTime) + " " + Text(time->ftTime);
}

// The lambda fixes the argument type, which picks one overload of Text for the list to call.
std::string Texts(const LPCWSTR* texts, uint32_t count)
{
    return List(texts, count, [](LPCWSTR t) { return Text(t); });
}

// Builds one history record per handle, with 0, 1, 2, 0, 1, 2 and so on samples. For handles {500,
// 501, 502} the third record has client handle 602, two samples, and times 3000 and 3001. The
// record array and the three arrays inside each non-empty record are separate allocations that
// pass to the caller.
OPCHDA_ITEM* HdaItems(uint32_t count, const OPCHANDLE* handles)
{
    auto* items = static_cast<OPCHDA_ITEM*>(CoTaskMemAlloc(sizeof(OPCHDA_ITEM) * count));
    for (uint32_t i = 0; i < count; ++i) {
        // Value-initialising in place matters for records without samples, whose array pointers
        // are not set below.
        OPCHDA_ITEM& item = *new (items + i) OPCHDA_ITEM{};
        // The client handle is derived from the handle passed in, because the ones given to
        // GetItemHandles are not remembered. The offset keeps the two kinds from being mistaken
        // for each other.
        item.hClient = handles[i] + 100;
        item.haAggregate = i;
        item.dwCount = i % 3;
        // An item without samples keeps the pointers it was initialised with; no zero-length
        // arrays are allocated for it.
        if (item.dwCount == 0)
            continue;
        item.pftTimeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME) * item.dwCount));
        item.pdwQualities = static_cast<uint32_t*>(CoTaskMemAlloc(sizeof(uint32_t) * item.dwCount));
        // The loop below assigns to these elements, so they must already be constructed variants;
        // raw memory, as used for the two plain arrays above, would not do.
        item.pvDataValues = TaskMemVariants(item.dwCount);
        for (uint32_t s = 0; s < item.dwCount; ++s) {
            item.pftTimeStamps[s] = FILETIME::FromValue(1000 * (i + 1) + s);
            // The bitwise or binds tighter than the conditional, so the first sample has plain
            // 0xC0 and later ones have 0xC0 combined with OPCHDA_NOBOUND.
            item.pdwQualities[s] = s ? OPCHDA_NOBOUND | 0xC0 : 0xC0;
            item.pvDataValues[s] = SampleValue(i + s);
        }
    }
    return items;
}

// One object implements both the DA and the HDA interfaces, so a client can move between them by
// QueryInterface. Some method names occur in two interfaces and are told apart by their parameter
// lists; the synchronous and asynchronous reads also get different prefixes in the transcript. The
// transcript wording is an output in its own right, so changing the text or order of a Note
// changes what a comparison sees.
class TFakeServer final
    : public TComObject<IOPCServer, IOPCCommon, IOPCBrowseServerAddressSpace, IOPCItemProperties, IOPCBrowse,
                        IOPCItemIO, IOPCHDA_Server, IOPCHDA_SyncRead, IOPCHDA_SyncUpdate, IOPCHDA_AsyncRead> {
public:
    // ---- IOPCServer ----
    HRESULT AddGroup(LPCWSTR name, bool active, uint32_t requestedRate, OPCHANDLE clientGroup, const int32_t* timeBias,
                     const float* percentDeadband, LCID locale, OPCHANDLE* serverGroup, uint32_t* revisedRate,
                     const TIID& iid, IUnknown** group) override
    {
        // The two optional pointers are written as "null" when absent, so a missing bias differs
        // from a bias of 0. The revised rate is the requested one plus 1, for example 1000 becomes
        // 1001, which shows whether the caller reads back the answer or its own request. No group
        // object is handed out, even with S_OK.
        Note("  got AddGroup " + Text(name) + " " + std::to_string(active) + " " + std::to_string(requestedRate) + " " +
             std::to_string(clientGroup) + " bias " + (timeBias ? std::to_string(*timeBias) : "null") + " deadband " +
             (percentDeadband ? Text(*percentDeadband) : "null") + " " + std::to_string(locale) + " " + Text(iid));
        *serverGroup = 77;
        *revisedRate = requestedRate + 1;
        *group = nullptr;
        return Result();
    }
    HRESULT GetErrorString(HRESULT error, LCID locale, LPWSTR* text) override
    {
        // The message contains the code itself, so the answer can be matched to the request, and
        // its Cyrillic part exercises text beyond ASCII. The temporary string lives until the end
        // of the statement, so the view of it is valid during the conversion.
        Note("  got GetErrorString " + Hex(error) + " " + std::to_string(locale));
        *text = TaskMemWideString(std::string_view("ошибка " + Hex(error)));
        return Result();
    }
    HRESULT GetGroupByName(LPCWSTR name, const TIID& iid, IUnknown** group) override
    {
        // The group pointer is null whatever result is returned, so callers have to cope with
        // success without an object.
        Note("  got GetGroupByName " + Text(name) + " " + Text(iid));
        *group = nullptr;
        return Result();
    }
    HRESULT GetStatus(OPCSERVERSTATUS** status) override
    {
        // Nearly every field gets its own value, so a mix-up between neighbouring fields becomes
        // visible. The record and its vendor string are two allocations, and both go to the
        // caller.
        Note("  got GetStatus");
        // Value-initialised, so fields not assigned below are zero instead of leftover memory.
        auto* record = new (CoTaskMemAlloc(sizeof(OPCSERVERSTATUS))) OPCSERVERSTATUS{};
        record->ftStartTime = FILETIME::FromValue(111);
        record->ftCurrentTime = FILETIME::FromValue(222);
        // This value needs more than 32 bits: the high half is 0x12 and the low half 0x34567890,
        // so losing or swapping a half changes the result.
        record->ftLastUpdateTime = FILETIME::FromValue(0x1234567890ULL);
        record->dwServerState = OPC_STATUS_SUSPENDED;
        record->dwGroupCount = 3;
        // The largest 32-bit unsigned value, which would turn into -1 if it passed through a
        // signed type on the way.
        record->dwBandWidth = 0xFFFFFFFF;
        record->wMajorVersion = 1;
        record->wMinorVersion = 2;
        record->wBuildNumber = 345;
        record->szVendorInfo = TaskMemWideString(std::string_view("Вендор"));
        *status = record;
        return Result();
    }
    HRESULT RemoveGroup(OPCHANDLE serverGroup, bool force) override
    {
        // Only recorded: groups are not tracked, so a handle is accepted whether or not AddGroup
        // returned it.
        Note("  got RemoveGroup " + std::to_string(serverGroup) + " " + std::to_string(force));
        return Result();
    }
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, const TIID& iid, IUnknown** enumerator) override
    {
        Note("  got CreateGroupEnumerator " + std::to_string(scope) + " " + Text(iid));
        *enumerator = nullptr;
        return Result();
    }

    // ---- IOPCCommon ----
    HRESULT SetLocaleID(LCID locale) override
    {
        // The locale is not stored, so GetLocaleID gives the same answer before and after this
        // call.
        Note("  got SetLocaleID " + std::to_string(locale));
        return Result();
    }
    HRESULT GetLocaleID(LCID* locale) override
    {
        Note("  got GetLocaleID");
        *locale = 0x419;
        return Result();
    }
    HRESULT QueryAvailableLocaleIDs(uint32_t* count, LCID** locales) override
    {
        // In the empty case the pointer comes from a zero-byte allocation and not from nullptr.
        // GetItemAttributes and GetAggregates return nullptr instead, so both ways of giving back
        // an empty list are covered.
        Note("  got QueryAvailableLocaleIDs");
        *count = gHandOutNone ? 0 : 3;
        *locales = gHandOutNone ? static_cast<LCID*>(CoTaskMemAlloc(0)) : Copy<LCID>({2048, 1049, 1033});
        return Result();
    }
    HRESULT GetErrorString(HRESULT error, LPWSTR* text) override
    {
        // Shares its name in the transcript with the IOPCServer overload; the missing locale at
        // the end of the line is what tells them apart.
        Note("  got GetErrorString " + Hex(error));
        *text = TaskMemWideString(std::u16string_view());
        return Result();
    }
    HRESULT SetClientName(LPCWSTR name) override
    {
        Note("  got SetClientName " + Text(name));
        return Result();
    }

    // ---- IOPCBrowseServerAddressSpace ----
    HRESULT QueryOrganization(OPCNAMESPACETYPE* type) override
    {
        Note("  got QueryOrganization");
        *type = OPC_NS_HIERARCHIAL;
        return Result();
    }
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, LPCWSTR name) override
    {
        // No current position is kept, so moving around does not affect what BrowseOPCItemIDs or
        // GetItemID return.
        Note("  got ChangeBrowsePosition " + std::to_string(direction) + " " + Text(name));
        return Result();
    }
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE type, LPCWSTR mask, VARTYPE typeFilter, uint32_t accessFilter,
                             IEnumString** names) override
    {
        Note("  got BrowseOPCItemIDs " + std::to_string(type) + " " + Text(mask) + " " + std::to_string(typeFilter) +
             " " + std::to_string(accessFilter));
        *names = nullptr;
        return Result();
    }
    HRESULT GetItemID(LPCWSTR name, LPWSTR* itemId) override
    {
        // The ID is the name with a fixed prefix, without a check that the item exists: "pump"
        // gives "dev.pump".
        Note("  got GetItemID " + Text(name));
        *itemId = TaskMemWideString(u"dev." + std::u16string(WideStringView(name)));
        return Result();
    }
    HRESULT BrowseAccessPaths(LPCWSTR itemId, IEnumString** paths) override
    {
        Note("  got BrowseAccessPaths " + Text(itemId));
        *paths = nullptr;
        return Result();
    }

    // ---- IOPCItemProperties ----
    HRESULT QueryAvailableProperties(LPCWSTR itemId, uint32_t* count, uint32_t** propertyIds, LPWSTR** descriptions,
                                     VARTYPE** types) override
    {
        // The three arrays run in parallel and must keep the same length as the count. With
        // nothing to hand out they are zero-byte allocations, and the description loop does not
        // run.
        Note("  got QueryAvailableProperties " + Text(itemId));
        const uint32_t n = gHandOutNone ? 0 : 3;
        *count = n;
        *propertyIds = n ? Copy<uint32_t>({1, 2, 5000}) : static_cast<uint32_t*>(CoTaskMemAlloc(0));
        *types = n ? Copy<VARTYPE>({VT_I2, VT_VARIANT, VT_BSTR}) : static_cast<VARTYPE*>(CoTaskMemAlloc(0));
        *descriptions = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * n));
        // Has to hold at least as many entries as the largest n above, since the loop indexes it
        // directly.
        const char* texts[] = {"Item Canonical DataType", "Item Value", ""};
        for (uint32_t i = 0; i < n; ++i)
            (*descriptions)[i] = TaskMemWideString(std::string_view(texts[i]));
        return Result();
    }
    HRESULT GetItemProperties(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, Variant** values,
                              HRESULT** errors) override
    {
        // Values follow the property ID while errors follow the position. IDs {5, 4} give 5.25
        // with S_OK and 40 with OPC_E_INVALIDHANDLE, so a failed entry still comes with a value.
        Note("  got GetItemProperties " + Text(itemId) + " " + Numbers(propertyIds, count));
        *values = TaskMemRecords<Variant>(count);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = SampleValue(propertyIds[i]);
        *errors = Errors(count);
        return Result();
    }
    HRESULT LookupItemIDs(LPCWSTR itemId, uint32_t count, const uint32_t* propertyIds, LPWSTR** newItemIds,
                          HRESULT** errors) override
    {
        Note("  got LookupItemIDs " + Text(itemId) + " " + Numbers(propertyIds, count));
        *newItemIds = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * count));
        // Odd positions get a null string, in step with the failures from Errors. Three IDs give
        // "id.0", null and "id.2", so the caller must accept holes in the array.
        for (uint32_t i = 0; i < count; ++i)
            (*newItemIds)[i] = i % 2 ? nullptr : TaskMemWideString(std::string_view("id." + std::to_string(i)));
        *errors = Errors(count);
        return Result();
    }

    // ---- IOPCBrowse ----
    static void FillSet(OPCITEMPROPERTIES& set, uint32_t index, bool values)
    {
        set.hrErrorID = index % 2 ? S_FALSE : S_OK;
        set.dwNumProperties = index % 3;
        if (set.dwNumProperties == 0)
            return;
        set.pItemProperties = TaskMemRecords<OPCITEMPROPERTY>(set.dwNumProperties);
        for (uint32_t p = 0; p < set.dwNumProperties; ++p) {
            OPCITEMPROPERTY& property = set.pItemProperties[p];
            // The declared type steps from VT_I4 to VT_R4 for the second property and is chosen
            // separately from the type of the value below.
            property.vtDataType = static_cast<VARTYPE>(VT_I4 + p);
            // Joins set and position in one number: the second property of set 2 has ID 201.
            property.dwPropertyID = 100 * index + p;
            property.szItemID = TaskMemWideString(std::string_view("not carried"));
            // The first property has a description and the second a null pointer, so both forms
            // occur within one set of two.
            property.szDescription = p ? nullptr : TaskMemWideString(std::string_view("описание"));
            // Without requested values the variant stays as TaskMemRecords created it.
            if (values)
                property.vValue = SampleValue(index + p);
            property.hrErrorID = p ? OPC_E_INVALID_PID : S_OK;
        }
    }
    HRESULT GetProperties(uint32_t count, LPCWSTR* itemIds, bool returnValues, uint32_t propertyCount,
                          const uint32_t* propertyIds, OPCITEMPROPERTIES** sets) override
    {
        // The requested property IDs are only recorded; the sets returned do not depend on them.
        // Numbering starts at 0 here, so the first set is empty.
        Note("  got GetProperties " + Texts(itemIds, count) + " " + std::to_string(returnValues) + " " +
             Numbers(propertyIds, propertyCount));
        *sets = TaskMemRecords<OPCITEMPROPERTIES>(count);
        for (uint32_t i = 0; i < count; ++i)
            FillSet((*sets)[i], i, returnValues);
        return Result();
    }
    HRESULT Browse(LPCWSTR itemId, LPWSTR* continuationPoint, uint32_t maxElements, OPCBROWSEFILTER filter,
                   LPCWSTR elementNameFilter, LPCWSTR vendorFilter, bool returnAllProperties, bool returnPropertyValues,
                   uint32_t propertyCount, const uint32_t* propertyIds, bool* moreElements, uint32_t* count,
                   OPCBROWSEELEMENT** elements) override
    {
        // Has to come before the continuation point is freed, because the text is read from that
        // memory.
        Note("  got Browse " + Text(itemId) + " point " + Text(*continuationPoint) + " " + std::to_string(maxElements) +
             " " + std::to_string(filter) + " " + Text(elementNameFilter) + " " + Text(vendorFilter) + " " +
             std::to_string(returnAllProperties) + " " + std::to_string(returnPropertyValues) + " " +
             Numbers(propertyIds, propertyCount));
        // The continuation point goes in and out through the same pointer. The incoming string is
        // released here and replaced by a new one, so the caller must pass task memory or null and
        // must free only what it gets back.
        CoTaskMemFree(*continuationPoint);
        *continuationPoint = TaskMemWideString(std::string_view(gHandOutNone ? "" : "дальше"));
        *moreElements = !gHandOutNone;
        // The empty case is consistent throughout: no elements, no more to come and an empty
        // continuation point. Otherwise each call returns the same three elements and says that
        // more follow, so a client looping until the end must set gHandOutNone to stop.
        const uint32_t n = gHandOutNone ? 0 : 3;
        *count = n;
        *elements = TaskMemRecords<OPCBROWSEELEMENT>(n);
        for (uint32_t i = 0; i < n; ++i) {
            OPCBROWSEELEMENT& element = (*elements)[i];
            element.szName = TaskMemWideString(std::string_view("имя" + std::to_string(i)));
            // The middle element has an empty item ID while its neighbours have one. The addition
            // binds tighter than the conditional, so the number is appended only to the non-empty
            // form.
            element.szItemID = TaskMemWideString(std::string_view(i == 1 ? "" : "dev.имя" + std::to_string(i)));
            element.dwFlagValue = i;
            // Starts at 1, unlike GetProperties, so the three elements carry one, two and no
            // properties. The request for all properties is only recorded; the one for values is
            // honoured.
            FillSet(element.ItemProperties, i + 1, returnPropertyValues);
        }
        return Result();
    }

    // ---- IOPCItemIO ----
    HRESULT Read(uint32_t count, LPCWSTR* itemIds, const uint32_t* maxAges, Variant** values, uint16_t** qualities,
                 FILETIME** timeStamps, HRESULT** errors) override
    {
        // The four result arrays all have count entries, and odd positions still carry a value,
        // quality and time beside their error. Qualities count up from 0xC0, so item 2 has 194 and
        // time 5002.
        Note("  got ItemIO.Read " + Texts(itemIds, count) + " " + Numbers(maxAges, count));
        *values = TaskMemRecords<Variant>(count);
        for (uint32_t i = 0; i < count; ++i)
            (*values)[i] = SampleValue(i);
        *qualities = Numbered<uint16_t>(count, 0xC0);
        *timeStamps = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME) * count));
        for (uint32_t i = 0; i < count; ++i)
            (*timeStamps)[i] = FILETIME::FromValue(5000 + i);
        *errors = Errors(count);
        return Result();
    }
    HRESULT WriteVQT(uint32_t count, LPCWSTR* itemIds, const OPCITEMVQT* vqts, HRESULT** errors) override
    {
        // Each entry reads value/flag/quality/flag/time. Quality and time are printed even when
        // their flag is 0, so the transcript also shows what was sent in fields marked as
        // unspecified.
        Note("  got ItemIO.WriteVQT " + Texts(itemIds, count) + " " + List(vqts, count, [](const OPCITEMVQT& v) {
                 return Text(v.vDataValue) + "/" + std::to_string(v.bQualitySpecified) + "/" +
                     std::to_string(v.wQuality) + "/" + std::to_string(v.bTimeStampSpecified) + "/" +
                     Text(v.ftTimeStamp);
             }));
        *errors = Errors(count);
        return Result();
    }

    // ---- IOPCHDA_Server ----
    HRESULT GetItemAttributes(uint32_t* count, uint32_t** attributeIds, LPWSTR** names, LPWSTR** descriptions,
                              VARTYPE** dataTypes) override
    {
        Note("  got GetItemAttributes");
        // The conditionals below also keep the strings from being created in the empty case, where
        // no array would exist to own them.
        const uint32_t n = gHandOutNone ? 0 : 2;
        *count = n;
        *attributeIds = n ? Copy<uint32_t>({OPCHDA_DATA_TYPE, OPCHDA_ITEMID}) : nullptr;
        *names = n ? Copy<LPWSTR>({TaskMemWideString(std::string_view("Data Type")),
                                   TaskMemWideString(std::string_view("ItemID"))})
                   : nullptr;
        *descriptions = n
            ? Copy<LPWSTR>({TaskMemWideString(std::string_view("тип")), TaskMemWideString(std::u16string_view())})
            : nullptr;
        *dataTypes = n ? Copy<VARTYPE>({VT_I2, VT_BSTR}) : nullptr;
        return Result();
    }
    HRESULT GetAggregates(uint32_t* count, uint32_t** aggregateIds, LPWSTR** names, LPWSTR** descriptions) override
    {
        Note("  got GetAggregates");
        // A single entry covers the shortest non-empty list. Its ID is 0, so a caller cannot take
        // a zero ID to mean that nothing was returned.
        const uint32_t n = gHandOutNone ? 0 : 1;
        *count = n;
        *aggregateIds = n ? Copy<uint32_t>({0}) : nullptr;
        *names = n ? Copy<LPWSTR>({TaskMemWideString(std::string_view("NOAGGREGATE"))}) : nullptr;
        *descriptions = n ? Copy<LPWSTR>({TaskMemWideString(std::string_view("сырые"))}) : nullptr;
        return Result();
    }
    HRESULT GetHistorianStatus(OPCHDA_SERVERSTATUS* status, FILETIME** currentTime, FILETIME** startTime,
                               uint16_t* majorVersion, uint16_t* minorVersion, uint16_t* buildNumber,
                               uint32_t* maxReturnValues, LPWSTR* statusString, LPWSTR* vendorInfo) override
    {
        // The two times are separate one-element allocations that the caller frees, while the
        // status and version numbers are written straight into the caller's variables.
        Note("  got GetHistorianStatus");
        *status = OPCHDA_UP;
        *currentTime = Copy<FILETIME>({FILETIME::FromValue(999)});
        *startTime = Copy<FILETIME>({FILETIME::FromValue(888)});
        *majorVersion = 3;
        *minorVersion = 4;
        *buildNumber = 5;
        *maxReturnValues = 0;
        *statusString = TaskMemWideString(std::string_view("работает"));
        *vendorInfo = TaskMemWideString(std::u16string_view());
        return Result();
    }
    HRESULT GetItemHandles(uint32_t count, LPWSTR* itemIds, OPCHANDLE* clientHandles, OPCHANDLE** serverHandles,
                           HRESULT** errors) override
    {
        // The cast only adds const, which C++ does not do implicitly through two levels of
        // pointer. Handles run up from 500 and are given out even for positions whose error says
        // they failed. The client handles are recorded and then forgotten.
        Note("  got GetItemHandles " + Texts(const_cast<LPCWSTR*>(itemIds), count) + " " +
             Numbers(clientHandles, count));
        *serverHandles = Numbered<OPCHANDLE>(count, 500);
        *errors = Errors(count);
        return Result();
    }
    HRESULT ReleaseItemHandles(uint32_t count, OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        // Handles are not checked against those given out; success or failure depends on position
        // alone.
        Note("  got ReleaseItemHandles " + Numbers(serverHandles, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT ValidateItemIDs(uint32_t count, LPWSTR* itemIds, HRESULT** errors) override
    {
        Note("  got ValidateItemIDs " + Texts(const_cast<LPCWSTR*>(itemIds), count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT CreateBrowse(uint32_t count, uint32_t* attributeIds, OPCHDA_OPERATORCODES* operators, Variant* filters,
                         IOPCHDA_Browser** browser, HRESULT** errors) override
    {
        // The three lists follow one another without spaces, unlike the lists in other calls;
        // comparisons of the transcript rely on that exact form.
        Note("  got CreateBrowse " + Numbers(attributeIds, count) +
             List(operators, count, [](OPCHDA_OPERATORCODES c) { return std::to_string(c); }) +
             List(filters, count, [](const Variant& v) { return Text(v); }));
        *browser = nullptr;
        *errors = Errors(count);
        return Result();
    }

    // ---- IOPCHDA_SyncRead ----
    HRESULT ReadRaw(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, bool bounds, uint32_t count,
                    OPCHANDLE* serverHandles, OPCHDA_ITEM** items, HRESULT** errors) override
    {
        // The limit on values and the bounds flag are only recorded. The number of samples comes
        // from the item's position, so it can exceed the limit asked for.
        Note("  got SyncRead.ReadRaw " + Time(startTime) + " " + Time(endTime) + " " + std::to_string(numValues) + " " +
             std::to_string(bounds) + " " + Numbers(serverHandles, count));
        *items = HdaItems(count, serverHandles);
        *errors = Errors(count);
        return Result();
    }
    HRESULT ReadProcessed(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, FILETIME resampleInterval, uint32_t count,
                          OPCHANDLE* serverHandles, uint32_t* aggregates, OPCHDA_ITEM** items,
                          HRESULT** errors) override
    {
        // The requested aggregates appear in the transcript only; the aggregate in each returned
        // record is its position.
        Note("  got SyncRead.ReadProcessed " + Time(startTime) + " " + Time(endTime) + " " + Text(resampleInterval) +
             " " + Numbers(serverHandles, count) + " " + Numbers(aggregates, count));
        *items = HdaItems(count, serverHandles);
        *errors = Errors(count);
        return Result();
    }
    HRESULT ReadAtTime(uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count, OPCHANDLE* serverHandles,
                       OPCHDA_ITEM** items, HRESULT** errors) override
    {
        // Two independent lengths are in play: timestamps are listed by their own count, while
        // records and errors follow the number of handles. The samples do not match the requested
        // times.
        Note("  got SyncRead.ReadAtTime " + List(timeStamps, numTimeStamps, [](FILETIME t) { return Text(t); }) + " " +
             Numbers(serverHandles, count));
        *items = HdaItems(count, serverHandles);
        *errors = Errors(count);
        return Result();
    }
    HRESULT ReadModified(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues, uint32_t count,
                         OPCHANDLE* serverHandles, HRESULT** errors) override
    {
        // This call has no output for data, so the per-item errors are its whole answer.
        Note("  got SyncRead.ReadModified " + Time(startTime) + " " + Time(endTime) + " " + std::to_string(numValues) +
             " " + Numbers(serverHandles, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT ReadAttribute(OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, OPCHANDLE serverHandle, uint32_t numAttributes,
                          uint32_t* attributeIds, OPCHDA_ATTRIBUTE** attributes, HRESULT** errors) override
    {
        // Takes a single item and several attributes, so the result and error arrays are sized by
        // the attribute count.
        Note("  got SyncRead.ReadAttribute " + Time(startTime) + " " + Time(endTime) + " " +
             std::to_string(serverHandle) + " " + Numbers(attributeIds, numAttributes));
        *attributes = static_cast<OPCHDA_ATTRIBUTE*>(CoTaskMemAlloc(sizeof(OPCHDA_ATTRIBUTE) * numAttributes));
        for (uint32_t i = 0; i < numAttributes; ++i) {
            // Constructed in place with empty fields, which is what attributes without values keep
            // for their two array pointers.
            OPCHDA_ATTRIBUTE& a = *new (*attributes + i) OPCHDA_ATTRIBUTE{};
            // The offset is 1 here and 100 in HdaItems, so handle 500 comes back as 501 from this
            // call and as 600 from the other reads.
            a.hClient = serverHandle + 1;
            a.dwAttributeID = attributeIds[i];
            // Even positions have one value and odd ones none. Position 0 carries a string ending
            // in 2 at time 42, and position 2 the integer 40 at time 44.
            a.dwNumValues = i % 2 ? 0 : 1;
            if (a.dwNumValues) {
                a.ftTimeStamps = Copy<FILETIME>({FILETIME::FromValue(42 + i)});
                a.vAttributeValues = TaskMemVariants(1);
                a.vAttributeValues[0] = SampleValue(i + 2);
            }
        }
        *errors = Errors(numAttributes);
        return Result();
    }

    // ---- IOPCHDA_SyncUpdate ----
    HRESULT QueryCapabilities(uint32_t* capabilities) override
    {
        Note("  got QueryCapabilities");
        *capabilities = 0x1F;
        return Result();
    }
    // Common body of the three writing methods, which differ only in the name recorded. It
    // overrides nothing and keeps no data, so later reads do not return what was written. All four
    // input arrays must have count entries.
    HRESULT Store(const char* name, uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values,
                  uint32_t* qualities, HRESULT** errors)
    {
        Note(std::string("  got ") + name + " " + Numbers(serverHandles, count) + " " +
             List(timeStamps, count, [](FILETIME t) { return Text(t); }) + " " +
             List(values, count, [](const Variant& v) { return Text(v); }) + " " + Numbers(qualities, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT Insert(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, Variant* values, uint32_t* qualities,
                   HRESULT** errors) override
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
        // The time range is only recorded; errors follow the number of handles.
        Note("  got DeleteRaw " + Time(startTime) + " " + Time(endTime) + " " + Numbers(serverHandles, count));
        *errors = Errors(count);
        return Result();
    }
    HRESULT DeleteAtTime(uint32_t count, OPCHANDLE* serverHandles, FILETIME* timeStamps, HRESULT** errors) override
    {
        Note("  got DeleteAtTime " + Numbers(serverHandles, count) + " " +
             List(timeStamps, count, [](FILETIME t) { return Text(t); }));
        *errors = Errors(count);
        return Result();
    }

    // ---- IOPCHDA_AsyncRead ----
    HRESULT Request(const std::string& text, uint32_t count, uint32_t* cancelId, HRESULT** errors)
    {
        Note("  got AsyncRead." + text);
        *cancelId = 5;
        *errors = Errors(count);
        return Result();
    }
    HRESULT ReadRaw(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                    bool bounds, uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId,
                    HRESULT** errors) override
    {
        // The leading number is the transaction ID, which is recorded but not linked to the cancel
        // ID returned.
        return Request("ReadRaw " + std::to_string(transactionId) + " " + Time(startTime) + " " + Time(endTime) + " " +
                           std::to_string(numValues) + " " + std::to_string(bounds) + " " +
                           Numbers(serverHandles, count),
                       count, cancelId, errors);
    }
    HRESULT AdviseRaw(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME updateInterval, uint32_t count,
                      OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        return Request("AdviseRaw " + std::to_string(transactionId) + " " + Time(startTime) + " " +
                           Text(updateInterval) + " " + Numbers(serverHandles, count),
                       count, cancelId, errors);
    }
    HRESULT ReadProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime,
                          FILETIME resampleInterval, uint32_t count, OPCHANDLE* serverHandles, uint32_t* aggregates,
                          uint32_t* cancelId, HRESULT** errors) override
    {
        return Request("ReadProcessed " + std::to_string(transactionId) + " " + Time(startTime) + " " + Time(endTime) +
                           " " + Text(resampleInterval) + " " + Numbers(serverHandles, count) + " " +
                           Numbers(aggregates, count),
                       count, cancelId, errors);
    }
    HRESULT AdviseProcessed(uint32_t transactionId, OPCHDA_TIME* startTime, FILETIME resampleInterval, uint32_t count,
                            OPCHANDLE* serverHandles, uint32_t* aggregates, uint32_t numIntervals, uint32_t* cancelId,
                            HRESULT** errors) override
    {
        return Request("AdviseProcessed " + std::to_string(transactionId) + " " + Time(startTime) + " " +
                           Text(resampleInterval) + " " + Numbers(serverHandles, count) + " " +
                           Numbers(aggregates, count) + " " + std::to_string(numIntervals),
                       count, cancelId, errors);
    }
    HRESULT ReadAtTime(uint32_t transactionId, uint32_t numTimeStamps, FILETIME* timeStamps, uint32_t count,
                       OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        // The timestamp count only governs the printed list; the errors are sized by the number of
        // handles.
        return Request("ReadAtTime " + std::to_string(transactionId) + " " +
                           List(timeStamps, numTimeStamps, [](FILETIME t) { return Text(t); }) + " " +
                           Numbers(serverHandles, count),
                       count, cancelId, errors);
    }
    HRESULT ReadModified(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, uint32_t numValues,
                         uint32_t count, OPCHANDLE* serverHandles, uint32_t* cancelId, HRESULT** errors) override
    {
        return Request("ReadModified " + std::to_string(transactionId) + " " + Time(startTime) + " " + Time(endTime) +
                           " " + std::to_string(numValues) + " " + Numbers(serverHandles, count),
                       count, cancelId, errors);
    }
    HRESULT ReadAttribute(uint32_t transactionId, OPCHDA_TIME* startTime, OPCHDA_TIME* endTime, OPCHANDLE serverHandle,
                          uint32_t numAttributes, uint32_t* attributeIds, uint32_t* cancelId, HRESULT** errors) override
    {
        // Passes the attribute count, as the request names one item and the errors are per
        // attribute.
        return Request("ReadAttribute " + std::to_string(transactionId) + " " + Time(startTime) + " " + Time(endTime) +
                           " " + std::to_string(serverHandle) + " " + Numbers(attributeIds, numAttributes),
                       numAttributes, cancelId, errors);
    }
    HRESULT Cancel(uint32_t cancelId) override
    {
        // Accepts any ID, including one that no request returned, since pending requests are not
        // tracked.
        Note("  got AsyncRead.Cancel " + std::to_string(cancelId));
        return Result();
    }
};

} // namespace

// The only way to get the object from outside, as its class is in the unnamed namespace.
// Identity() supplies the one IUnknown that stands for the object, which has many interface bases
// to choose from; the other interfaces are then reached by QueryInterface.
TComPtr<IUnknown> MakeFakeServer() { return TComPtr<IUnknown>(MakeObject<TFakeServer>()->Identity()); }

} // namespace quarn::test
