// An OPC history client in its own process for the end-to-end test of the
// server's history reads on the message bus: activates the class by ProgID,
// browses and reads the archive of a meter and writes what it got to FILE,
// one line each. It adds nothing of its own: the test checks the lines.
//   opc_hda_client PROGID FILE GOFILE ENERGY POWER PLAIN
// ENERGY and POWER are history items, PLAIN a tag that is none. Before the
// advise is checked for a new sample the client writes "advised" and waits
// for GOFILE to exist (the test adds the record meanwhile).
//   opc_hda_client PROGID FILE --raw ITEM FROM TO
// only reads ITEM's raw samples from FROM to TO (local "dd.mm.yyyy hh:mm:ss",
// no bounds), writes "raw RESULT ERROR COUNT value@time/quality ..." and
// "ready", and stays connected until it is ended.
//   opc_hda_client PROGID FILE --advise ITEM FROM INTERVALMS REPORTS
// advises ITEM from FROM every INTERVALMS, writes each report as "data
// change 23 ...", cancels after REPORTS reports, writes "ready" and stays
// connected until it is ended.
#include "opc/OpcServerRegistration.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/Formats.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace quarn;

namespace {

// Opened by main in append mode, so lines already in FILE stay ahead of the new ones.
std::ofstream gOut;
// The limit of a single wait. The results of the waits are not looked at: after a timeout the run
// goes on, and the lines that did not come are simply absent from FILE.
constexpr int kWaitMs = 30000;

// std::endl flushes after each line. The test reads FILE while the client still runs and waits for
// lines such as "advised" and "ready", which would otherwise sit in the stream's buffer.
void Line(const std::string& text) { gOut << text << std::endl; }

// Eight upper-case digits whatever the sign: the cast keeps the bit pattern of a failing, negative
// HRESULT, so E_FAIL becomes 80004005. The test formats its expected codes the same way and
// compares them as text.
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

std::string Local(const FILETIME& time) { return DateTimeToStr(FileTimeToDateTime(time)); }

// "error count value@time/quality ..." of one item.
std::string ItemText(const OPCHDA_ITEM& item, HRESULT error)
{
    // The item's three arrays run in parallel, dwCount entries each. With a count of 0 none of
    // them is touched, so an item that failed comes out as its code and "0", for instance
    // "80004005 0".
    std::string text = Hex(error) + " " + std::to_string(item.dwCount);
    for (uint32_t s = 0; s < item.dwCount; ++s) {
        char quality[16];
        std::snprintf(quality, sizeof quality, "%X", item.pdwQualities[s]);
        const Variant& value = item.pvDataValues[s];
        text += " " + (value.IsNull() ? std::string("Null") : value.AsString()) + "@" + Local(item.pftTimeStamps[s]) +
                "/" + quality;
    }
    return text;
}

// The sink the server calls back. A method raises its counter and writes its line; the waits in
// Run and AdviseOnly watch the counters, which are plain ints with no lock. The items and error
// arrays passed in belong to the caller by COM's rules, so nothing is freed here.
class TCallback final : public TComObject<IOPCHDA_DataCallback> {
public:
    // Writes the transaction and the overall status, then one " | " part per item with the item's
    // own code. A report without samples counts in DataChanges too, which is what AdviseOnly
    // counts its reports by.
    HRESULT OnDataChange(uint32_t transaction, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                         HRESULT* errors) override
    {
        ++DataChanges;
        std::string text = "data change " + std::to_string(transaction) + " " + Hex(status);
        for (uint32_t i = 0; i < count; ++i)
            text += " | " + ItemText(items[i], errors[i]);
        Line(text);
        // Looking at the first item is enough because both advises in this program name a single
        // item. The separate counter lets Run wait for a second report that really holds samples,
        // however many empty ones come between.
        if (count > 0 && items[0].dwCount > 0)
            ++DataChangesWithSamples;
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t transaction, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                           HRESULT* errors) override
    {
        ++Reads;
        std::string text = "read complete " + std::to_string(transaction) + " " + Hex(status);
        // The client handle goes in front of each item here, unlike in OnDataChange, since the
        // asynchronous read asks for two items and the line must tell them apart.
        for (uint32_t i = 0; i < count; ++i)
            text += " | " + std::to_string(items[i].hClient) + " " + ItemText(items[i], errors[i]);
        Line(text);
        return S_OK;
    }
    // Only there to complete the interface: the client reads attributes through the synchronous
    // call alone.
    HRESULT OnReadAttributeComplete(uint32_t, HRESULT, OPCHANDLE, uint32_t, OPCHDA_ATTRIBUTE*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t cancelId) override
    {
        ++Cancels;
        // Writes whether the ID is the advise's instead of the ID itself, so the test can compare
        // a fixed line without knowing which number the server gave.
        Line(std::string("cancel complete ") + (cancelId == ExpectedCancel ? "of the advise" : "of another"));
        return S_OK;
    }

    int DataChanges = 0;
    int DataChangesWithSamples = 0;
    int Reads = 0;
    int Cancels = 0;
    // Must be set before Cancel is called, so that OnCancelComplete compares with the right ID
    // however soon it comes.
    uint32_t ExpectedCancel = 0;
};

// The result only points into the text, so the string must outlive every call that uses the time
// and must not be changed meanwhile. The non-const reference keeps a temporary string from being
// passed by mistake.
OPCHDA_TIME TextTime(std::u16string& text)
{
    OPCHDA_TIME time;
    time.bString = true;
    time.szTime = text.data();
    return time;
}

// The server of ProgID activated on Bus; empty (and a line said why) when it is not.
TComPtr<IOPCServer> Activate(TComBus& bus, const std::string& progId)
{
    TComPtr<IOPCServer> server;
    const std::optional<TRegisteredClass> found = FindRegisteredClass(TClassesRoot(), progId);
    if (!found) {
        Line("not registered " + progId);
        return server;
    }
    // The registration supplies both the bus name to call and the class to create there. The
    // result is only written down; callers decide by whether the returned pointer is empty.
    const HRESULT activated =
        bus.CreateInstance(found->BusName, found->ClassId, IOPCServer::IID, reinterpret_cast<void**>(server.Put()));
    Line("activate " + Hex(activated));
    return server;
}

// The item's handle; none (and a line said why) when it has none.
std::optional<OPCHANDLE> ItemHandle(IOPCHDA_Server& hda, const std::string& itemId)
{
    std::u16string id = Utf8ToUtf16(itemId);
    // The call takes an array of writable string pointers, hence the local non-const copy of the
    // ID and the address of a single pointer as an array of one.
    LPWSTR idPointer = id.data();
    OPCHANDLE client = 1;
    OPCHANDLE* handles = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = hda.GetItemHandles(1, &idPointer, &client, &handles, &errors);
    // The two arrays are read only after a call that succeeded; a failed one hands out nothing to
    // read or free.
    if (FAILED(hr)) {
        Line("handle " + Hex(hr));
        return std::nullopt;
    }
    Line("handle " + Hex(hr) + " " + Hex(errors[0]));
    // The call as a whole can succeed, with S_FALSE for instance, while the item is refused, so
    // the item's own code decides. The handle is copied out before its array is freed.
    const std::optional<OPCHANDLE> handle =
        SUCCEEDED(errors[0]) ? std::optional<OPCHANDLE>(handles[0]) : std::nullopt;
    CoTaskMemFree(errors);
    CoTaskMemFree(handles);
    return handle;
}

// The arguments here are PROGID, FILE, "--raw", ITEM, FROM and TO, at indexes 0 to 5. Returns 3
// when the server or one of its interfaces is not to be had and 4 when the item has no handle.
int ReadRawOnly(const std::vector<std::string>& args)
{
    // Queue, connection and bus are declared before the interface pointers. Locals are destroyed
    // in reverse order, so the pointers are released while the bus they were made on still exists.
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    const TComPtr<IOPCServer> server = Activate(bus, args[0]);
    const TComPtr<IOPCHDA_Server> hda = server ? server.As<IOPCHDA_Server>() : TComPtr<IOPCHDA_Server>();
    const TComPtr<IOPCHDA_SyncRead> sync = server ? server.As<IOPCHDA_SyncRead>() : TComPtr<IOPCHDA_SyncRead>();
    if (!hda || !sync)
        return 3;
    std::optional<OPCHANDLE> handle = ItemHandle(*hda, args[3]);
    if (!handle)
        return 4;
    // Named strings rather than temporaries, because the two times below keep pointers into them.
    std::u16string from = Utf8ToUtf16(args[4]), to = Utf8ToUtf16(args[5]);
    OPCHDA_TIME start = TextTime(from), end = TextTime(to);
    OPCHDA_ITEM* items = nullptr;
    HRESULT* errors = nullptr;
    // The 0 sets no limit on the number of samples and false asks for no bounding values, so the
    // span alone decides what comes back.
    const HRESULT hr = sync->ReadRaw(&start, &end, 0, false, 1, &*handle, &items, &errors);
    Line("raw " + Hex(hr) + (SUCCEEDED(hr) ? " " + ItemText(items[0], errors[0]) : std::string()));
    // After a failed call the count is 0 and no item is looked into; the same guard keeps items[0]
    // and errors[0] from being read in the line above.
    FreeHdaItems(items, SUCCEEDED(hr) ? 1 : 0);
    CoTaskMemFree(errors);
    // Has to be written before Run, which keeps serving and does not come back to this function
    // while the client is wanted.
    Line("ready");
    queue.Run(); // until the test ends it: a client that quit first would look like one that failed
    return 0;
}

// Takes INTERVALMS from args[5] and REPORTS from args[6]; the return codes are those of
// ReadRawOnly. The callback has to be connected before the advise is made, since the reports
// arrive through it.
int AdviseOnly(const std::vector<std::string>& args)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    const TComPtr<IOPCServer> server = Activate(bus, args[0]);
    const TComPtr<IOPCHDA_Server> hda = server ? server.As<IOPCHDA_Server>() : TComPtr<IOPCHDA_Server>();
    const TComPtr<IOPCHDA_AsyncRead> async = server ? server.As<IOPCHDA_AsyncRead>() : TComPtr<IOPCHDA_AsyncRead>();
    if (!hda || !async)
        return 3;
    std::optional<OPCHANDLE> handle = ItemHandle(*hda, args[3]);
    if (!handle)
        return 4;
    const TComPtr<TCallback> callback = MakeObject<TCallback>();
    TComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    // The connection point is used only if it was found; otherwise the failure code of the search
    // is what gets written.
    HRESULT hr = server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCHDA_DataCallback::IID, point.Put());
    if (SUCCEEDED(hr))
        hr = point->Advise(static_cast<IOPCHDA_DataCallback*>(callback.Get()), &cookie);
    Line("advise callback " + Hex(hr));
    std::u16string from = Utf8ToUtf16(args[4]);
    OPCHDA_TIME start = TextTime(from);
    const uint64_t interval = std::stoull(args[5]);
    const int reports = std::stoi(args[6]);
    uint32_t adviseId = 0;
    HRESULT* errors = nullptr;
    // A FILETIME counts units of 100 ns, so milliseconds are multiplied by 10,000: an INTERVALMS
    // of 300 becomes 3,000,000. The 23 is the client's own transaction number and comes back in
    // every report as "data change 23".
    hr = async->AdviseRaw(23, &start, FILETIME::FromValue(interval * 10'000), 1, &*handle, &adviseId, &errors);
    CoTaskMemFree(errors);
    Line("advise raw " + Hex(hr));
    // Counts reports with and without samples. It gets four times the usual limit, 120 seconds,
    // because it covers a whole series of reports.
    queue.WaitServing([&] { return callback->DataChanges >= reports; }, kWaitMs * 4);
    callback->ExpectedCancel = adviseId;
    Line("cancel " + Hex(async->Cancel(adviseId)));
    queue.WaitServing([&] { return callback->Cancels >= 1; }, kWaitMs);
    Line("ready");
    queue.Run(); // until the test ends it
    return 0;
}

// Walks through the interfaces in a fixed order, and some steps lean on earlier ones: the handles
// feed the reads, and one asynchronous read is tried before the callback is connected. Returns 3
// without a server and 4 without all three history interfaces.
int Run(const std::vector<std::string>& args)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    const TComPtr<IOPCServer> server = Activate(bus, args[0]);
    if (!server)
        return 3;
    const TComPtr<IOPCHDA_Server> hda = server.As<IOPCHDA_Server>();
    const TComPtr<IOPCHDA_SyncRead> sync = server.As<IOPCHDA_SyncRead>();
    const TComPtr<IOPCHDA_AsyncRead> async = server.As<IOPCHDA_AsyncRead>();
    Line(std::string("history interfaces ") + (hda && sync && async ? "yes" : "no"));
    if (!hda || !sync || !async)
        return 4;

    // Browsing.
    uint32_t attributeIds[] = {1, 7};
    OPCHDA_OPERATORCODES operators[] = {OPCHDA_EQUAL, OPCHDA_EQUAL};
    Variant filters[2];
    TComPtr<IOPCHDA_Browser> browser;
    HRESULT* errors = nullptr;
    // Two filters with empty values, on attributes 1 and 7. The test expects the first to be
    // accepted and the second refused in its own error entry while the browser is still created.
    HRESULT hr = hda->CreateBrowse(2, attributeIds, operators, filters, browser.Put(), &errors);
    Line("browse " + Hex(hr) + (errors ? " " + Hex(errors[0]) + " " + Hex(errors[1]) : std::string()));
    // The same variable takes the errors of call after call. Clearing it as it is freed means that
    // a call which leaves it alone cannot cause a second free.
    CoTaskMemFree(std::exchange(errors, nullptr));
    if (browser) {
        TComPtr<IEnumString> names;
        hr = browser->GetEnum(OPCHDA_FLAT, names.Put());
        LPWSTR name = nullptr;
        uint32_t fetched = 0;
        // Fetches one name at a time; anything but S_OK means no name was delivered and ends the
        // loop. Each string is allocated for the caller, so it is freed once written.
        while (names && names->Next(1, &name, &fetched) == S_OK) {
            Line("flat " + WideStringToUtf8(name));
            CoTaskMemFree(name);
        }
    }

    // Handles: the two history items, one unknown ID, the plain tag.
    std::vector<std::u16string> ids{Utf8ToUtf16(args[3]), Utf8ToUtf16(args[4]), u"M1.nothing", Utf8ToUtf16(args[5])};
    // The pointers are taken once the list of IDs is complete, and by reference to its elements. A
    // copy, or a vector that grew afterwards, would leave them pointing at freed text.
    std::vector<LPWSTR> idPointers;
    for (std::u16string& id : ids)
        idPointers.push_back(id.data());
    // The client's own numbers for the items. The server returns them as hClient, so "item 12" in
    // the output is the second ID, the power.
    OPCHANDLE clients[] = {11, 12, 13, 14};
    OPCHANDLE* handles = nullptr;
    hr = hda->GetItemHandles(4, idPointers.data(), clients, &handles, &errors);
    Line("handles " + Hex(hr) + " " + Hex(errors[0]) + " " + Hex(errors[1]) + " " + Hex(errors[2]) + " " +
         Hex(errors[3]) + (handles[2] == static_cast<OPCHANDLE>(-1) ? " unknown -1" : " unknown given"));
    CoTaskMemFree(std::exchange(errors, nullptr));
    // The handles are copied before the array goes. The third is left out, as the ID behind it is
    // unknown.
    const OPCHANDLE energy = handles[0], power = handles[1], plain = handles[3];
    CoTaskMemFree(handles);

    // Synchronous raw reads: a span with bounds, then two samples at most.
    std::u16string from = u"31.12.2023 11:00:00", to = u"31.12.2023 12:15:00";
    OPCHDA_TIME start = TextTime(from), end = TextTime(to);
    // Also serves the shorter requests below: a count of 1 takes the energy alone, a count of 2
    // energy and power. The third entry is a made-up number that the test expects to be refused.
    OPCHANDLE request[] = {energy, power, 9999999, plain};
    OPCHDA_ITEM* items = nullptr;
    hr = sync->ReadRaw(&start, &end, 0, true, 4, request, &items, &errors);
    Line("read raw " + Hex(hr));
    for (uint32_t i = 0; SUCCEEDED(hr) && i < 4; ++i)
        Line("item " + std::to_string(items[i].hClient) + " " + ItemText(items[i], errors[i]));
    FreeHdaItems(items, SUCCEEDED(hr) ? 4 : 0);
    CoTaskMemFree(std::exchange(errors, nullptr));
    // No end time but a limit of 2 samples, so the read stops by count. The test expects the two
    // oldest records and OPC_S_MOREDATA as the item's code.
    hr = sync->ReadRaw(&start, nullptr, 2, true, 1, request, &items, &errors);
    Line("read two " + Hex(hr) + (SUCCEEDED(hr) ? " " + ItemText(items[0], errors[0]) : std::string()));
    FreeHdaItems(items, SUCCEEDED(hr) ? 1 : 0);
    CoTaskMemFree(std::exchange(errors, nullptr));
    // Without a start and an end the limit of 10 has nothing to count from. The test expects
    // E_INVALIDARG, so no arrays are read or freed after it.
    Line("read neither " + Hex(sync->ReadRaw(nullptr, nullptr, 10, false, 1, request, &items, &errors)));

    // Attributes.
    uint32_t wanted[] = {1, 2, 13, 5};
    OPCHDA_ATTRIBUTE* attributes = nullptr;
    // No times are given, and the test expects the current values, marked OPC_S_CURRENTVALUE.
    // Attribute 5 is the one it expects to be refused.
    hr = sync->ReadAttribute(nullptr, nullptr, energy, 4, wanted, &attributes, &errors);
    Line("attributes " + Hex(hr));
    // An attribute that does not have exactly one value is written as "-", so its value array is
    // not touched.
    for (uint32_t i = 0; SUCCEEDED(hr) && i < 4; ++i)
        Line("attribute " + std::to_string(attributes[i].dwAttributeID) + " " + Hex(errors[i]) + " " +
             (attributes[i].dwNumValues == 1 ? attributes[i].vAttributeValues[0].AsString() : std::string("-")));
    FreeHdaAttributes(attributes, SUCCEEDED(hr) ? 4 : 0);
    CoTaskMemFree(std::exchange(errors, nullptr));

    // Asynchronous work through the callback.
    uint32_t cancelId = 0;
    // Made before the callback is connected on purpose: with nowhere to deliver the result, the
    // test expects E_INVALIDARG. A like read succeeds further down once the callback is there.
    Line("async without callback " + Hex(async->ReadRaw(1, &start, &end, 0, false, 1, request, &cancelId, &errors)));
    const TComPtr<TCallback> callback = MakeObject<TCallback>();
    TComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    hr = server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCHDA_DataCallback::IID, point.Put());
    if (SUCCEEDED(hr))
        hr = point->Advise(static_cast<IOPCHDA_DataCallback*>(callback.Get()), &cookie);
    Line("advise callback " + Hex(hr));

    hr = async->ReadRaw(21, &start, &end, 0, false, 2, request, &cancelId, &errors);
    CoTaskMemFree(std::exchange(errors, nullptr));
    Line("async read " + Hex(hr));
    queue.WaitServing([&] { return callback->Reads >= 1; }, kWaitMs);

    std::u16string since = u"31.12.2023 11:30:00";
    OPCHDA_TIME adviseStart = TextTime(since);
    uint32_t adviseId = 0;
    // 10,000,000 units of 100 ns are one second. The start of 11:30 leaves out the 11:00 record,
    // so the first report is expected to hold 11:30 and 12:00 only.
    hr = async->AdviseRaw(22, &adviseStart, FILETIME::FromValue(10'000'000), 1, request, &adviseId, &errors);
    CoTaskMemFree(std::exchange(errors, nullptr));
    Line("advise raw " + Hex(hr));
    queue.WaitServing([&] { return callback->DataChanges >= 1; }, kWaitMs);
    // Written only after the first report or its timeout, so a record the test adds on seeing it
    // is expected in a later report instead of in the first.
    Line("advised");
    queue.WaitServing([&] { return std::filesystem::exists(args[2]); }, kWaitMs);
    // The first report with samples brought the existing records, the second brings the added one.
    // Empty reports in between do not end the wait.
    queue.WaitServing([&] { return callback->DataChangesWithSamples >= 2; }, kWaitMs);

    callback->ExpectedCancel = adviseId;
    Line("cancel " + Hex(async->Cancel(adviseId)));
    queue.WaitServing([&] { return callback->Cancels >= 1; }, kWaitMs);
    // The advise is already gone by now, so the test expects E_FAIL for the same ID.
    Line("cancel again " + Hex(async->Cancel(adviseId)));
    Line("ready");
    queue.Run();
    return 0;
}

} // namespace

// Plain runs and --raw both have six arguments and are told apart by the third; --advise has
// seven. The list handed on drops the program name, so argv[3] is args[2] there.
int main(int argc, char** argv)
{
    RegisterOpcBusInterfaces();
    // The count is tested first, so argv[3] is read only when it exists.
    const bool advise = argc == 8 && std::string(argv[3]) == "--advise";
    if (argc != 7 && !advise) {
        std::fprintf(stderr, "usage: %s PROGID FILE GOFILE ENERGY POWER PLAIN\n"
                             "       %s PROGID FILE --raw ITEM FROM TO\n"
                             "       %s PROGID FILE --advise ITEM FROM INTERVALMS REPORTS\n", argv[0], argv[0], argv[0]);
        return 2;
    }
    // Opened ahead of the try block, so the handler below can still write its line.
    gOut.open(argv[2], std::ios::app);
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (advise)
            return AdviseOnly(args);
        return args[2] == "--raw" ? ReadRawOnly(args) : Run(args);
    } catch (const std::exception& e) {
        // Turns an exception, from a lost bus call or an INTERVALMS that is no number alike, into
        // a line the test can show, and an exit code of 1.
        Line(std::string("failed ") + e.what());
        return 1;
    }
}
