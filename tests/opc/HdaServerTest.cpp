// The history interfaces of a client's server object, used as a C++ client
// would, over an engine whose archive devices serve the reads.
#include "HeldCall.h"
#include "OpcServerFixture.h"

#include "engine/AppState.h"
#include "engine/TagsList.h"
#include "opc/BaseOpcServer.h"
#include "opc/HdaAsyncThread.h"
#include "opc/HdaTime.h"
#include "platform/Formats.h"
#include "platform/MainThreadQueue.h"
#include "platform/opc/OpcErrors.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestArchiveDevice.h"

#include <atomic>
#include <csignal>
#include <chrono>
#include <future>

namespace quarn::test {
namespace {

using namespace std::chrono_literals;

// Minutes of 60 and more carry into the hour, so the samples can be placed with one running minute
// count: At(10, 90) is 11:30. Hours are not carried into the day, so keep the sum below 24.
TDateTime At(int hour, int minute) { return EncodeDateTime({2024, 2, 1, hour + minute / 60, minute % 60, 0, 0}); }

// Requests and the expected stamps both go through this conversion, so the comparisons do not
// depend on the time zone of the machine running the tests.
FILETIME Utc(TDateTime local)
{
    FILETIME time;
    DateTimeToFileTime(time, local);
    return time;
}

// Only ftTime is filled in. The text flag and the text pointer keep their defaults, which is what
// makes the server take the time from ftTime and not from a text.
OPCHDA_TIME Time(TDateTime local)
{
    OPCHDA_TIME time;
    time.ftTime = Utc(local);
    return time;
}

// What a client keeps of one item of an answer.
struct TItemCopy {
    OPCHANDLE hClient = 0;
    std::vector<uint64_t> Stamps;
    std::vector<uint32_t> Qualities;
    std::vector<double> Values;
};

// The answer's arrays are released soon after the call, so everything a test compares later is
// copied out here. An item without samples still gives an entry with empty vectors, which keeps
// the positions in line with the requested handles. A null array, as after a refused call, gives
// an empty result.
std::vector<TItemCopy> Copy(const OPCHDA_ITEM* items, uint32_t count)
{
    std::vector<TItemCopy> copies;
    for (uint32_t i = 0; items && i < count; ++i) {
        TItemCopy copy;
        copy.hClient = items[i].hClient;
        for (uint32_t s = 0; s < items[i].dwCount; ++s) {
            copy.Stamps.push_back(items[i].pftTimeStamps[s].Value());
            copy.Qualities.push_back(items[i].pdwQualities[s]);
            copy.Values.push_back(items[i].pvDataValues[s].AsDouble());
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

// Stores each report of the server in the order it arrives. The server may call from a thread
// other than the test's, so the list is touched only under FLock and handed out as a copy.
class TRecordingCallback final : public TComObject<IOPCHDA_DataCallback> {
public:
    struct TReport {
        std::string Kind;
        uint32_t Transaction = 0;
        HRESULT Status = S_OK;
        std::vector<TItemCopy> Items;
        std::vector<HRESULT> Errors;
        std::vector<std::pair<uint32_t, std::string>> Attributes; // (ID, value as text)
        OPCHANDLE hClient = 0;
    };

    HRESULT OnDataChange(uint32_t transaction, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                         HRESULT* errors) override
    {
        // Two pointers in braces select the range constructor of the vector, because a pointer
        // does not convert to an HRESULT. The error array must therefore hold count entries, one
        // for each item.
        return Record(Report("data", transaction, status, Copy(items, count), {errors, errors + count}));
    }
    HRESULT OnReadComplete(uint32_t transaction, HRESULT status, uint32_t count, OPCHDA_ITEM* items,
                           HRESULT* errors) override
    {
        return Record(Report("read", transaction, status, Copy(items, count), {errors, errors + count}));
    }
    HRESULT OnReadAttributeComplete(uint32_t transaction, HRESULT status, OPCHANDLE hClient, uint32_t count,
                                    OPCHDA_ATTRIBUTE* attributes, HRESULT* errors) override
    {
        TReport report = Report("attributes", transaction, status, {}, {errors, errors + count});
        report.hClient = hClient;
        // The first value is read only when there is exactly one. Any other number of values is
        // recorded as "-", so an attribute without a value array is not dereferenced and still
        // shows up in the comparison.
        for (uint32_t i = 0; i < count; ++i)
            report.Attributes.emplace_back(attributes[i].dwAttributeID, attributes[i].dwNumValues == 1
                                                                            ? attributes[i].vAttributeValues[0].AsString()
                                                                            : std::string("-"));
        return Record(std::move(report));
    }
    // A cancel has no transaction of its own. Its cancel ID is kept in the Transaction field,
    // where the advise test compares it with the ID it got from AdviseRaw.
    HRESULT OnCancelComplete(uint32_t cancelId) override { return Record(Report("cancel", cancelId, S_OK, {}, {})); }

    // Returning a copy lets a test look through the reports without holding the lock, and reports
    // arriving meanwhile cannot move the entries under it.
    std::vector<TReport> Reports() const
    {
        std::lock_guard lock(FLock);
        return FReports;
    }
    size_t Count(const std::string& kind) const
    {
        std::lock_guard lock(FLock);
        return static_cast<size_t>(
            std::count_if(FReports.begin(), FReports.end(), [&](const TReport& r) { return r.Kind == kind; }));
    }

    // The result each callback method returns to the server. It is atomic because a test sets it
    // on its own thread while a report may be delivered on another. Setting it to E_FAIL plays a
    // client whose callback fails.
    std::atomic<HRESULT> Answer{S_OK};

private:
    static TReport Report(std::string kind, uint32_t transaction, HRESULT status, std::vector<TItemCopy> items,
                          std::vector<HRESULT> errors)
    {
        TReport report;
        report.Kind = std::move(kind);
        report.Transaction = transaction;
        report.Status = status;
        report.Items = std::move(items);
        report.Errors = std::move(errors);
        return report;
    }

    // The report is stored before the answer is returned, so a call answered with E_FAIL is
    // counted too. The test of the failing callback relies on this when it expects exactly one
    // report.
    HRESULT Record(TReport report)
    {
        std::lock_guard lock(FLock);
        FReports.push_back(std::move(report));
        return Answer.load();
    }

    mutable std::mutex FLock;
    std::vector<TReport> FReports;
};

// One synchronous answer, copied out of the server's memory. Items and Errors stay empty when the
// whole call was refused, so a test can tell a refused call from one whose items failed singly.
struct TRawRead {
    HRESULT Result = E_UNEXPECTED;
    std::vector<TItemCopy> Items;
    std::vector<HRESULT> Errors;
};

// Sets up two devices with a small archive and one client holding a server object. T1 and T2
// belong to Dev and T3 to Dev2, so tests can tell what is grouped by device. Tests start the
// engine's passes themselves, either on the polling thread or by PassUntil, depending on whether
// the clock may move.
class HdaServerTest : public ::testing::Test {
protected:
    HdaServerTest()
    {
        Dev = &Engine.AddDevice<TTestArchiveDevice>("Dev");
        Dev2 = &Engine.AddDevice<TTestArchiveDevice>("Dev2");
        // The description and the type given here are what the attribute test reads back as
        // attributes 2 and 1.
        Dev->AddArchiveTag("T1", "Первый архив", VT_R4);
        Dev->AddArchiveTag("T2");
        Dev2->AddArchiveTag("T3");
        auto* values = new TGroup;
        values->SetName("Values");
        Dev->Groups().Add(values);
        // This tag has no archive. It gets a handle like any other item, but a raw read of it ends
        // with E_FAIL, its attributes are refused with OPC_E_INVALIDHANDLE, and browsing leaves it
        // out.
        auto* plain = new TSimpleTag;
        plain->SetName("Plain");
        plain->SetGroup(values);
        plain->SetvType(VT_I4);
        Dev->AddTag(plain);
        // Samples lie at 10:00, 10:30, 11:00 and 11:30. T1 holds 1 to 4, T2 holds 10 to 13 and T3
        // holds 100 to 103. A read from 10:00 to 11:00 thus gives T1 the values 1, 2, 3 with
        // bounds, and 1, 2 without.
        for (int i = 0; i < 4; ++i) {
            Dev->AddSample("T1", At(10, 30 * i), Variant(1.0 + i));
            Dev->AddSample("T2", At(10, 30 * i), Variant(10.0 + i));
            Dev2->AddSample("T3", At(10, 30 * i), Variant(100.0 + i));
        }
        // Tags and samples are in place before the engine starts, and the engine runs before the
        // client object is made, since handles name tags only while it is running.
        Engine.Start();
        State.SetRunning(true);
        SetAppState(&State);
        ItemServer.SetConfiguration(&Engine.Configuration());
        EXPECT_EQ(Factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(Server.Put())), S_OK);
        // These are further interfaces of the one object behind Server. Each pointer holds a
        // reference, so the object is let go only when all of them are reset, as the destructor
        // does.
        Hda = Server.As<IOPCHDA_Server>();
        Sync = Server.As<IOPCHDA_SyncRead>();
        Async = Server.As<IOPCHDA_AsyncRead>();
    }
    ~HdaServerTest() override
    {
        // Reads still running end while the devices can drop them.
        if (Engine.Running() && !FPolling.joinable())
            StartPolling();
        // The client's pointers go first, while passes still run and the devices can notice
        // cancelled reads. Only then is the polling joined. It must be joined here, because
        // destroying a std::thread that is still joinable terminates the program.
        Point.Reset();
        Async.Reset();
        Sync.Reset();
        Hda.Reset();
        Server.Reset();
        StopPolling();
        // Engine is declared after ItemServer and is therefore destroyed before it. Clearing the
        // configuration keeps the item server from pointing into an engine that is gone. The
        // application state is likewise a pointer to a member of this fixture.
        ItemServer.SetConfiguration(nullptr);
        SetAppState(nullptr);
    }

    // Turns a short tag name into the full item ID by searching the tag list. A name that is not
    // found comes back unchanged, which lets a test pass an unknown ID such as "Dev.nothing"
    // through the same helpers.
    std::string Id(const std::string& name)
    {
        for (int i = 0; i < Engine.Configuration().TagsList().Count(); ++i)
            if (Engine.Configuration().TagsList().GetItem(i)->Name() == name)
                return std::string(Engine.Configuration().TagsList().GetItem(i)->FullName());
        return name;
    }

    // Handles for the tags (by name; unknown names pass as item IDs), client handles 100, 101, ...
    std::vector<OPCHANDLE> Handles(const std::vector<std::string>& names, HRESULT* result = nullptr,
                                   std::vector<HRESULT>* errors = nullptr)
    {
        std::vector<std::u16string> ids;
        std::vector<LPWSTR> pointers;
        std::vector<OPCHANDLE> clients;
        for (const std::string& name : names)
            ids.push_back(W(Id(name)));
        // The pointers are taken in a second loop, after the last string has been added. While ids
        // grows its strings may move, and a short string keeps its characters inside the object,
        // so a pointer taken earlier could dangle.
        for (size_t i = 0; i < ids.size(); ++i) {
            pointers.push_back(ids[i].data());
            clients.push_back(static_cast<OPCHANDLE>(100 + i));
        }
        OPCHANDLE* handles = nullptr;
        HRESULT* itemErrors = nullptr;
        const HRESULT hr = Hda->GetItemHandles(static_cast<uint32_t>(names.size()), pointers.data(), clients.data(),
                                               &handles, &itemErrors);
        if (result)
            *result = hr;
        // If the call gave no array, both ends of the range are null and the vector is empty. A
        // test sees a refused call as zero handles rather than as a crash.
        std::vector<OPCHANDLE> got(handles, handles + (handles ? names.size() : 0));
        if (errors)
            errors->assign(itemErrors, itemErrors + (itemErrors ? names.size() : 0));
        // Arrays returned through out parameters belong to the caller. CoTaskMemFree accepts null,
        // so a refused call needs no branch here.
        CoTaskMemFree(handles);
        CoTaskMemFree(itemErrors);
        return got;
    }

    // Makes one synchronous read and frees its arrays after copying them. A read that reaches a
    // device returns only once engine passes serve it, so tests start the polling first. A call
    // refused beforehand, such as one with a released handle, needs no passes. The handles come by
    // value because the interface takes a pointer to non-const.
    TRawRead ReadRaw(OPCHDA_TIME* start, OPCHDA_TIME* end, uint32_t maxValues, bool bounds,
                     std::vector<OPCHANDLE> handles)
    {
        TRawRead read;
        OPCHDA_ITEM* items = nullptr;
        HRESULT* errors = nullptr;
        const auto count = static_cast<uint32_t>(handles.size());
        read.Result = Sync->ReadRaw(start, end, maxValues, bounds, count, handles.data(), &items, &errors);
        read.Items = Copy(items, items ? count : 0);
        read.Errors.assign(errors, errors + (errors ? count : 0));
        FreeHdaItems(items, items ? count : 0);
        CoTaskMemFree(errors);
        return read;
    }

    // The engine's polling on a thread of its own, the clock moving 10 ms a pass.
    void StartPolling()
    {
        // The flag is cleared before the thread starts, or a thread started after an earlier
        // StopPolling would leave its loop at once. Call this only when no polling thread exists:
        // assigning to a joinable std::thread terminates the program.
        FStop = false;
        FPolling = std::thread([this] {
            while (!FStop.load()) {
                Engine.Pass();
                // Engine time runs faster than real time here: with 10 ms a pass, an interval of
                // 1000 ms is over after 100 passes. Tests that check exact intervals use PassUntil
                // instead.
                Engine.Advance(10);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // May be called when no polling was started, since only a joinable thread is joined. After it
    // returns no pass is running, and the test thread can drive the engine itself.
    void StopPolling()
    {
        FStop = true;
        if (FPolling.joinable())
            FPolling.join();
    }
    // Passes on this thread (the clock standing still) until Done holds.
    bool PassUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Engine.Pass();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Connects a new recording callback to this client. The connection point stays in Point so
    // that a test can call Unadvise with the cookie. The returned pointer keeps the sink and its
    // reports readable after the server has dropped its own reference.
    TComPtr<TRecordingCallback> Advise(uint32_t* cookie = nullptr)
    {
        TComPtr<TRecordingCallback> sink = MakeObject<TRecordingCallback>();
        uint32_t made = 0;
        EXPECT_EQ(Server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCHDA_DataCallback::IID,
                                                                                Point.Put()),
                  S_OK);
        EXPECT_EQ(Point->Advise(static_cast<IOPCHDA_DataCallback*>(sink.Get()), &made), S_OK);
        if (cookie)
            *cookie = made;
        return sink;
    }

    TAppLogCapture Log;
    // The order of these members matters. State and ItemServer are built on Queue, and Factory on
    // ItemServer, so destruction in reverse order removes each user before what it uses.
    TMainThreadQueue Queue;
    TAppState State{Queue};
    TBaseOpcServer ItemServer{Queue};
    TComPtr<TOpcServerFactory> Factory{CreateOpcServerFactory(QuarnServerIdentity(), ItemServer)};
    TEngineFixture Engine;
    // Plain pointers to the devices made by Engine, used to set delays and failures and to read
    // the counters. They do not own the devices.
    TTestArchiveDevice* Dev = nullptr;
    TTestArchiveDevice* Dev2 = nullptr;
    TComPtr<IOPCServer> Server;
    TComPtr<IOPCHDA_Server> Hda;
    TComPtr<IOPCHDA_SyncRead> Sync;
    TComPtr<IOPCHDA_AsyncRead> Async;
    TComPtr<IConnectionPoint> Point;
    std::atomic<bool> FStop{false};
    std::thread FPolling;
};

TEST_F(HdaServerTest, HandlesAreGivenForKnownItemsAndKeptPerHandle)
{
    HRESULT result = E_FAIL;
    std::vector<HRESULT> errors;
    const std::vector<OPCHANDLE> handles = Handles({"T1", "T3", "Dev.nothing"}, &result, &errors);
    const TTagsList& tags = Engine.Configuration().TagsList();
    // One unknown ID among the three makes the whole call S_FALSE. The known items still get their
    // handles, and the errors tell item by item which one failed.
    EXPECT_EQ(result, S_FALSE);
    ASSERT_EQ(handles.size(), 3u);
    // A handle is the position of the tag in the engine's tag list. An unknown item gets -1 in its
    // place, so the array keeps the order of the request.
    EXPECT_EQ(handles[0], static_cast<OPCHANDLE>(tags.GetIndexByTagName(Id("T1"))));
    EXPECT_EQ(handles[1], static_cast<OPCHANDLE>(tags.GetIndexByTagName(Id("T3"))));
    EXPECT_EQ(handles[2], static_cast<OPCHANDLE>(-1));
    EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, S_OK, OPC_E_UNKNOWNITEMID}));
    EXPECT_EQ(Log.Count("GetItemHandle OPC_E_UNKNOWNITEMID - Dev.nothing"), 1u);

    // Any item gets a handle, a history tag or not.
    EXPECT_EQ(Handles({"Plain"}).size(), 1u);

    OPCHANDLE release[] = {handles[0], 999999};
    HRESULT* released = nullptr;
    // Releasing answers S_OK even when one of the handles was never given out. The failure shows
    // only in the error array, unlike GetItemHandles, which answers S_FALSE in such a case.
    ASSERT_EQ(Hda->ReleaseItemHandles(2, release, &released), S_OK);
    EXPECT_EQ(released[0], S_OK);
    EXPECT_EQ(released[1], OPC_E_INVALIDHANDLE);
    CoTaskMemFree(released);
    // With neither start nor end the call is refused as a whole, before the handle matters. The
    // next read has a valid start, so there the released handle is what fails, as an error of its
    // item.
    EXPECT_EQ(ReadRaw(nullptr, nullptr, 0, false, {handles[0]}).Result, E_INVALIDARG);
    OPCHDA_TIME start = Time(At(10, 0));
    EXPECT_EQ(ReadRaw(&start, nullptr, 10, false, {handles[0]}).Errors, std::vector<HRESULT>{OPC_E_INVALIDHANDLE})
        << "a released handle is no longer the client's";

    HRESULT* checked = nullptr;
    // A count of zero is answered differently by method: E_FAIL here, but E_INVALIDARG from
    // GetItemHandles and ReleaseItemHandles below.
    EXPECT_EQ(Hda->ValidateItemIDs(0, nullptr, &checked), E_FAIL);
    std::u16string good = W(Id("T2")), bad = W("Dev.none");
    LPWSTR ids[] = {good.data(), bad.data()};
    ASSERT_EQ(Hda->ValidateItemIDs(2, ids, &checked), S_FALSE);
    EXPECT_EQ(checked[0], S_OK);
    EXPECT_EQ(checked[1], OPC_E_UNKNOWNITEMID);
    CoTaskMemFree(checked);
    OPCHANDLE* none = nullptr;
    EXPECT_EQ(Hda->GetItemHandles(0, ids, release, &none, &checked), E_INVALIDARG);
    EXPECT_EQ(Hda->ReleaseItemHandles(0, release, &checked), E_INVALIDARG);
}

TEST_F(HdaServerTest, TheServerDescribesItselfAndItsAttributes)
{
    uint32_t count = 0;
    uint32_t* ids = nullptr;
    LPWSTR *names = nullptr, *descriptions = nullptr;
    VARTYPE* types = nullptr;
    ASSERT_EQ(Hda->GetItemAttributes(&count, &ids, &names, &descriptions, &types), S_OK);
    ASSERT_EQ(count, 3u);
    const std::vector<std::tuple<uint32_t, std::string, std::string, VARTYPE>> expected{
        {1, "Item data type", "Тип данных тега", VT_I2},
        {2, "Item description", "Описание тега", 31},
        {13, "Item Id", "Item Id", 31}};
    // Each name and description is an allocation of its own and is freed one by one. The four
    // arrays that held them are freed afterwards, since the loop still reads from them.
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::make_tuple(ids[i], WideStringToUtf8(names[i]), WideStringToUtf8(descriptions[i]), types[i]),
                  expected[i]);
        CoTaskMemFree(names[i]);
        CoTaskMemFree(descriptions[i]);
    }
    for (void* memory : {static_cast<void*>(ids), static_cast<void*>(names), static_cast<void*>(descriptions),
                         static_cast<void*>(types)})
        CoTaskMemFree(memory);

    // The server offers no aggregates and says so with success, a zero count and a null array, so
    // there is nothing to free.
    ASSERT_EQ(Hda->GetAggregates(&count, &ids, &names, &descriptions), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids, nullptr);

    ItemServer.SetVendorInfo("Поставщик Quarn");
    OPCHDA_SERVERSTATUS status = OPCHDA_DOWN;
    FILETIME *now = nullptr, *started = nullptr;
    uint16_t major = 0, minor = 0, build = 0;
    // Starts at a value other than the expected 0, so the check below passes only if the call
    // really writes it.
    uint32_t maxValues = 7;
    LPWSTR text = nullptr, vendor = nullptr;
    ASSERT_EQ(Hda->GetHistorianStatus(&status, &now, &started, &major, &minor, &build, &maxValues, &text, &vendor),
              S_OK);
    EXPECT_EQ(status, OPCHDA_UP);
    EXPECT_EQ(started->Value(), ItemServer.StartupTime().Value());
    // File times count units of 100 ns, so the tolerance of 100e7 units is 100 seconds. It leaves
    // room for a slow run between the two clock readings.
    EXPECT_NEAR(static_cast<double>(now->Value()), static_cast<double>(FileTimeNow().Value()), 100e7);
    EXPECT_EQ(maxValues, 0u);
    // The vendor information set on the item server appears both as the status text and as the
    // vendor. Each is a separate allocation, and both are freed below.
    EXPECT_EQ(WideStringToUtf8(text), "Поставщик Quarn");
    EXPECT_EQ(WideStringToUtf8(vendor), "Поставщик Quarn");
    // The version is compared with the one from IOPCServer::GetStatus rather than with fixed
    // numbers, so the two interfaces must agree while the version itself may change.
    OPCSERVERSTATUS* da = nullptr;
    ASSERT_EQ(Server->GetStatus(&da), S_OK);
    EXPECT_EQ(std::make_tuple(major, minor, build),
              std::make_tuple(da->wMajorVersion, da->wMinorVersion, da->wBuildNumber));
    FreeServerStatus(da);
    for (void* memory : {static_cast<void*>(now), static_cast<void*>(started), static_cast<void*>(text),
                         static_cast<void*>(vendor)})
        CoTaskMemFree(memory);
}

TEST_F(HdaServerTest, ARawReadServesEveryItemFromItsDeviceAndRefusesOnlyTheBadOnes)
{
    StartPolling();
    const std::vector<OPCHANDLE> handles = Handles({"T1", "T2", "Plain", "T3"});
    OPCHDA_TIME start = Time(At(10, 0)), end = Time(At(11, 0));
    // The unknown handle and the tag without an archive are placed between good ones. This shows
    // that a refused item neither stops the others nor shifts their answers: T3 stays at position
    // 4 with its client handle 103.
    const TRawRead read = ReadRaw(&start, &end, 0, true, {handles[0], handles[1], 4242424, handles[2], handles[3]});
    EXPECT_EQ(read.Result, S_FALSE);
    EXPECT_EQ(read.Errors, (std::vector<HRESULT>{S_OK, S_OK, OPC_E_INVALIDHANDLE, E_FAIL, S_OK}));
    ASSERT_EQ(read.Items.size(), 5u);
    // The read asks for bounds, so the sample lying exactly on the end time, 11:00, is included
    // and each archive tag gives three values.
    EXPECT_EQ(read.Items[0].Values, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(read.Items[1].Values, (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(read.Items[4].Values, (std::vector<double>{100, 101, 102}));
    EXPECT_TRUE(read.Items[2].Values.empty());
    EXPECT_TRUE(read.Items[3].Values.empty()) << "nothing is handed to a device for a tag without an archive";
    EXPECT_EQ(read.Items[0].Stamps, (std::vector<uint64_t>{Utc(At(10, 0)).Value(), Utc(At(10, 30)).Value(),
                                                          Utc(At(11, 0)).Value()}));
    EXPECT_EQ(read.Items[0].Qualities, (std::vector<uint32_t>{192, 192, 192}));
    EXPECT_EQ(read.Items[1].hClient, 101u);
    EXPECT_EQ(read.Items[4].hClient, 103u);
    EXPECT_EQ(Dev->Served.load(), 1) << "T1 and T2 of one device share one read";
    EXPECT_EQ(Dev2->Served.load(), 1);
    EXPECT_EQ(Log.Count("Запрос архива с \"" + DateTimeToStr(At(10, 0)) + "\" по \"" + DateTimeToStr(At(11, 0)) +
                        "\", количество строк 0"),
              1u);

    // The archive ends at 11:30, so a range from 14:00 to 15:00 is valid but empty. That is
    // reported for the item as OPC_S_NODATA and not as a failure.
    OPCHDA_TIME later = Time(At(14, 0)), latest = Time(At(15, 0));
    EXPECT_EQ(ReadRaw(&later, &latest, 0, false, {handles[0]}).Errors, std::vector<HRESULT>{OPC_S_NODATA});
    // Only the first device fails from here on. T1 gets E_FAIL while T3, served by the other
    // device, is still read.
    Dev->Fail = true;
    const TRawRead failed = ReadRaw(&start, &end, 0, false, {handles[0], handles[3]});
    EXPECT_EQ(failed.Result, S_FALSE);
    EXPECT_EQ(failed.Errors, (std::vector<HRESULT>{E_FAIL, S_OK}));
}

// A read that names one handle many times costs the device one read of
// that tag, and every copy gets the samples.
TEST_F(HdaServerTest, AHandleNamedManyTimesIsReadOnce)
{
    StartPolling();
    const std::vector<OPCHANDLE> handles = Handles({"T1", "T2"});
    // The request has 1003 entries: T1 a thousand times, T2 once, and one unknown handle twice.
    // The answer must have as many entries, though only two tags are read.
    std::vector<OPCHANDLE> named(1000, handles[0]);
    named.push_back(handles[1]);
    named.push_back(4242424);
    named.push_back(4242424);
    OPCHDA_TIME start = Time(At(10, 0)), end = Time(At(11, 0));
    const TRawRead read = ReadRaw(&start, &end, 0, true, named);
    EXPECT_EQ(read.Result, S_FALSE);
    ASSERT_EQ(read.Items.size(), named.size());
    for (size_t i = 0; i < 1000; ++i) {
        EXPECT_EQ(read.Errors[i], S_OK);
        EXPECT_EQ(read.Items[i].Values, (std::vector<double>{1, 2, 3})) << i;
    }
    EXPECT_EQ(read.Items[1000].Values, (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(read.Errors[1001], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(read.Errors[1002], OPC_E_INVALIDHANDLE);
    EXPECT_EQ(Dev->SetsServed.load(), 2) << "one set per tag";
}

TEST_F(HdaServerTest, AMaximumCountAsksForMoreAndBoundsMarkSamplesThatAreNotGood)
{
    // This sample lies exactly on the end time of the bounded read below and has quality 0x40
    // where the others have 192. With bounds it keeps its value 99 but is reported with
    // OPCHDA_NOBOUND as its quality.
    Dev->AddSample("T2", At(12, 0), Variant(99.0), 0x40);
    StartPolling();
    const std::vector<OPCHANDLE> handles = Handles({"T1", "T2"});
    OPCHDA_TIME start = Time(At(10, 0));
    // Without an end the read runs forward from the start until the maximum is reached. Two of the
    // samples fit, and OPC_S_MOREDATA tells the client that others follow.
    const TRawRead limited = ReadRaw(&start, nullptr, 2, false, handles);
    EXPECT_EQ(limited.Errors, (std::vector<HRESULT>{OPC_S_MOREDATA, OPC_S_MOREDATA}));
    EXPECT_EQ(limited.Items[0].Values, (std::vector<double>{1, 2}));

    OPCHDA_TIME end = Time(At(12, 0));
    const TRawRead bounded = ReadRaw(&start, &end, 0, true, handles);
    EXPECT_EQ(bounded.Result, S_OK);
    EXPECT_EQ(bounded.Items[1].Values, (std::vector<double>{10, 11, 12, 13, 99}));
    EXPECT_EQ(bounded.Items[1].Qualities, (std::vector<uint32_t>{192, 192, 192, 192, OPCHDA_NOBOUND}));
    EXPECT_EQ(ReadRaw(&start, &end, 0, false, handles).Items[1].Values, (std::vector<double>{10, 11, 12, 13}))
        << "without bounds the sample on the end time is left out";
}

TEST_F(HdaServerTest, RawReadArgumentsAreChecked)
{
    StartPolling();
    const std::vector<OPCHANDLE> handles = Handles({"T1"});
    OPCHDA_TIME start = Time(At(10, 0));
    // A default time counts as no time at all, the same as a null pointer.
    OPCHDA_TIME zero;
    std::u16string nowText = u"NOW", dateText = u"01.02.2024 10:30:00";
    OPCHDA_TIME relative{true, nowText.data(), {}};
    OPCHDA_TIME text{true, dateText.data(), {}};
    // One combination of arguments and the result of the whole call. Items set to false sends an
    // empty handle list. The accepted cases rely on a maximum of at least 100, far above the four
    // samples of T1.
    struct TCase {
        const char* Name;
        OPCHDA_TIME* Start;
        OPCHDA_TIME* End;
        uint32_t Max;
        bool Items;
        HRESULT Result;
    } cases[] = {
        {"both missing", nullptr, nullptr, 100, true, E_INVALIDARG},
        {"both zero", &zero, &zero, 100, true, E_INVALIDARG},
        {"one missing without a maximum", &start, nullptr, 0, true, E_INVALIDARG},
        {"a relative text is no time", &relative, nullptr, 100, true, E_INVALIDARG},
        {"no items", &start, nullptr, 100, false, E_INVALIDARG},
        {"only a start with a maximum", &start, nullptr, 100, true, S_OK},
        {"a start as text", &text, nullptr, 100, true, S_OK},
        {"a huge maximum", &start, nullptr, 0xFFFFFFFF, true, S_OK},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ReadRaw(c.Start, c.End, c.Max, false, c.Items ? handles : std::vector<OPCHANDLE>{}).Result,
                  c.Result);
    }
    // The text means 10:30, so the read begins with the second sample of T1 and gives 2, 3, 4.
    // This proves that the text was used as the start and not merely accepted.
    EXPECT_EQ(ReadRaw(&text, nullptr, 100, false, handles).Items[0].Values, (std::vector<double>{2, 3, 4}));
}

TEST(HdaTimeTest, TimesAreTextsInTheFixedFormatsOrUtcFileTimes)
{
    // Zero is the converter's answer for "no time": a null pointer, an empty structure and a text
    // it cannot parse all give it. The argument checks of the reads build on this.
    EXPECT_EQ(OpcHdaTimeToDateTime(nullptr), 0);
    OPCHDA_TIME zero;
    EXPECT_EQ(OpcHdaTimeToDateTime(&zero), 0);
    OPCHDA_TIME utc = Time(At(10, 0));
    EXPECT_NEAR(OpcHdaTimeToDateTime(&utc), At(10, 0), 1e-9);
    // Besides relative texts the list has a day that does not exist, an hour out of range and an
    // empty text. Each is copied first, because the structure takes a pointer to characters that
    // are not const.
    for (const char16_t* bad : {u"NOW", u"NOW-1D", u"31.02.2024 10:00:00", u"", u"01.02.2024 25:00:00"}) {
        std::u16string copy = bad;
        OPCHDA_TIME time{true, copy.data(), {}};
        EXPECT_EQ(OpcHdaTimeToDateTime(&time), 0) << WideStringToUtf8(copy.c_str());
    }
    std::u16string good = u"01.02.2024 10:00:00";
    OPCHDA_TIME time{true, good.data(), {}};
    EXPECT_NEAR(OpcHdaTimeToDateTime(&time), At(10, 0), 1e-9);
    EXPECT_EQ(time.ftTime.Value(), Utc(At(10, 0)).Value()) << "the parsed text also sets the UTC time";
}

TEST_F(HdaServerTest, ASynchronousReadEndsWithFailureWhenTheEngineStops)
{
    Dev->DelayMs = 1000000; // the archive never answers by itself
    StartPolling();
    const std::vector<OPCHANDLE> handles = Handles({"T1"});
    TMainThreadQueue::TTimerId timer = 0;
    // The test thread is about to block in the read, and nothing else here serves the queue. The
    // timer can therefore fire only if the waiting read serves it. The callback removes its own
    // timer so that it runs once.
    timer = Queue.SetTimer(50, [&] {
        Queue.KillTimer(timer);
        // The polling is joined before the engine stops, so no pass runs on the other thread while
        // the engine is being stopped.
        StopPolling();
        Engine.Stop();
    });
    OPCHDA_TIME start = Time(At(10, 0));
    const TRawRead read = ReadRaw(&start, nullptr, 10, false, handles);
    // Stopping the engine ends the waiting read as a failure of its item, so the call itself
    // answers S_FALSE. The next read fails earlier, at the handle.
    EXPECT_EQ(read.Result, S_FALSE);
    EXPECT_EQ(read.Errors, std::vector<HRESULT>{E_FAIL});
    EXPECT_EQ(ReadRaw(&start, nullptr, 10, false, handles).Errors, std::vector<HRESULT>{OPC_E_INVALIDHANDLE})
        << "handles name tags only while the engine runs";
}

TEST_F(HdaServerTest, AttributesAreReadFromTheTag)
{
    const std::vector<OPCHANDLE> handles = Handles({"T1", "Plain"});
    uint32_t ids[] = {1, 5, 13, 2};
    OPCHDA_ATTRIBUTE* attributes = nullptr;
    HRESULT* errors = nullptr;
    // No polling is started in this test: attributes come from the tag itself and need no device.
    // Attribute 5 is unknown, yet it keeps its place in the answer, with an error and no values.
    ASSERT_EQ(Sync->ReadAttribute(nullptr, nullptr, handles[0], 4, ids, &attributes, &errors), S_FALSE);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 4),
              (std::vector<HRESULT>{OPC_S_CURRENTVALUE, OPC_E_INVALIDATTRID, OPC_S_CURRENTVALUE, OPC_S_CURRENTVALUE}));
    EXPECT_EQ(attributes[0].vAttributeValues[0].VType(), VT_I4);
    // The value of attribute 1 is the number of the tag's variant type, here VT_R4 as given in the
    // fixture.
    EXPECT_EQ(attributes[0].vAttributeValues[0].AsInteger(), VT_R4);
    EXPECT_EQ(attributes[1].dwNumValues, 0u);
    EXPECT_EQ(attributes[2].vAttributeValues[0].AsString(), Id("T1"));
    EXPECT_EQ(attributes[3].vAttributeValues[0].AsString(), "Первый архив");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(attributes[i].hClient, 100u);
        EXPECT_EQ(attributes[i].dwAttributeID, ids[i]);
    }
    FreeHdaAttributes(attributes, 4);
    CoTaskMemFree(errors);

    EXPECT_EQ(Sync->ReadAttribute(nullptr, nullptr, handles[0], 0, ids, &attributes, &errors), E_INVALIDARG);
    EXPECT_EQ(Sync->ReadAttribute(nullptr, nullptr, 777777, 1, ids, &attributes, &errors), OPC_E_INVALIDHANDLE);
    // An item without history has no attributes: its handle is no history handle.
    EXPECT_EQ(Sync->ReadAttribute(nullptr, nullptr, handles[1], 1, ids, &attributes, &errors), OPC_E_INVALIDHANDLE);
    // Both variables still held addresses of freed memory from the first read. A refused call must
    // set its out parameters to null, or a client that frees them afterwards would free that
    // memory twice.
    EXPECT_EQ(attributes, nullptr);
    EXPECT_EQ(errors, nullptr);
}

TEST_F(HdaServerTest, AsynchronousReadsNeedTheCallbackAndAreReportedInOrder)
{
    const std::vector<OPCHANDLE> handles = Handles({"T1", "T3"});
    OPCHDA_TIME start = Time(At(10, 0)), end = Time(At(11, 0));
    std::vector<OPCHANDLE> request = handles;
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    // An asynchronous read has nowhere to report to until a callback is connected, so it is
    // refused as a whole. For the same reason there is nothing to cancel yet.
    EXPECT_EQ(Async->ReadRaw(1, &start, &end, 0, false, 2, request.data(), &cancelId, &errors), E_INVALIDARG);
    EXPECT_EQ(Async->Cancel(1), E_FAIL);

    uint32_t cookie = 0;
    const TComPtr<TRecordingCallback> sink = Advise(&cookie);
    request.push_back(555555);
    // The answer about the handles comes at once: three errors for three handles. The report that
    // follows has only the two valid items, so its positions need not match those of the request,
    // and the client handle identifies the item.
    ASSERT_EQ(Async->ReadRaw(7, &start, &end, 0, false, 3, request.data(), &cancelId, &errors), S_FALSE);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3), (std::vector<HRESULT>{S_OK, S_OK, OPC_E_INVALIDHANDLE}));
    CoTaskMemFree(errors);
    const uint32_t first = cancelId;
    // The maximum of 1 is below the two samples between 10:00 and 11:00, so this second read must
    // be reported with OPC_S_MOREDATA. No passes have run yet, so both reads are outstanding and
    // need different cancel IDs.
    ASSERT_EQ(Async->ReadRaw(8, &start, &end, 1, false, 1, request.data(), &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_NE(cancelId, first);

    StartPolling();
    ASSERT_TRUE(Queue.WaitServing([&] { return sink->Count("read") == 2; }, 20000));
    const auto reports = sink->Reports();
    EXPECT_EQ(reports[0].Transaction, 7u);
    EXPECT_EQ(reports[0].Status, S_OK);
    ASSERT_EQ(reports[0].Items.size(), 2u) << "only the valid handles are read";
    // Without bounds the sample on the end time, 11:00, is left out, which leaves 10:00 and 10:30.
    EXPECT_EQ(reports[0].Items[0].Values, (std::vector<double>{1, 2}));
    EXPECT_EQ(reports[0].Items[1].Values, (std::vector<double>{100, 101}));
    EXPECT_EQ(reports[0].Items[1].hClient, 101u);
    EXPECT_EQ(reports[1].Transaction, 8u);
    EXPECT_EQ(reports[1].Errors, std::vector<HRESULT>{OPC_S_MOREDATA});
    EXPECT_EQ(Async->Cancel(first), E_FAIL) << "a finished read can no longer be cancelled";

    uint32_t ids[] = {1, 7, 13};
    // One known attribute is enough for the read to be queued with S_OK. The unknown one is told
    // in the errors and missing from the report. When no attribute is known, as in the next call,
    // the result is E_FAIL and nothing is reported.
    ASSERT_EQ(Async->ReadAttribute(9, nullptr, nullptr, handles[0], 3, ids, &cancelId, &errors), S_OK);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3),
              (std::vector<HRESULT>{OPC_S_CURRENTVALUE, OPC_E_INVALIDATTRID, OPC_S_CURRENTVALUE}));
    CoTaskMemFree(errors);
    uint32_t unknownOnly[] = {7};
    EXPECT_EQ(Async->ReadAttribute(10, nullptr, nullptr, handles[0], 1, unknownOnly, &cancelId, &errors), E_FAIL);
    EXPECT_EQ(Async->ReadAttribute(10, nullptr, nullptr, 888888, 1, ids, &cancelId, &errors), OPC_E_INVALIDHANDLE);
    ASSERT_TRUE(Queue.WaitServing([&] { return sink->Count("attributes") == 1; }, 20000));
    const auto attributes = sink->Reports().back();
    EXPECT_EQ(attributes.Transaction, 9u);
    EXPECT_EQ(attributes.hClient, 100u);
    EXPECT_EQ(attributes.Attributes,
              (std::vector<std::pair<uint32_t, std::string>>{{1, std::to_string(VT_R4)}, {13, Id("T1")}}));

    // Unadvise puts the client back where it began: reads are refused as they were before the
    // first Advise, until a new callback is connected.
    ASSERT_EQ(Point->Unadvise(cookie), S_OK);
    EXPECT_EQ(Async->ReadRaw(11, &start, &end, 0, false, 1, request.data(), &cancelId, &errors), E_INVALIDARG)
        << "the thread ends with the callback";
    const TComPtr<TRecordingCallback> again = Advise();
    ASSERT_EQ(Async->ReadRaw(12, &start, &end, 0, false, 1, request.data(), &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    EXPECT_TRUE(Queue.WaitServing([&] { return again->Count("read") == 1; }, 20000))
        << "a new connection makes a new thread";
}

TEST_F(HdaServerTest, AnAdviseReportsNewSamplesAtItsIntervalUntilCancelled)
{
    const std::vector<OPCHANDLE> handles = Handles({"T1"});
    std::vector<OPCHANDLE> request = handles;
    const TComPtr<TRecordingCallback> sink = Advise();
    OPCHDA_TIME start = Time(At(10, 30));
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    // The interval counts units of 100 ns: 1000 * 10000 units are 1000 ms, the number expected in
    // the log line.
    ASSERT_EQ(Async->AdviseRaw(3, &start, FILETIME::FromValue(1000 * 10000), 1, request.data(), &cancelId, &errors),
              S_OK);
    CoTaskMemFree(errors);
    EXPECT_EQ(Log.Count("Запрос на подписку архивов с \"" + DateTimeToStr(At(10, 30)) + "\" с интервалом 1000 мс"),
              1u);

    // The clock stands still unless the test moves it.
    ASSERT_TRUE(PassUntil([&] { return sink->Count("data") == 1; }));
    // The sample at 10:30 itself, value 2, is not reported. An advise gives what lies after its
    // start time, whereas a raw read includes the sample on its start.
    EXPECT_EQ(sink->Reports()[0].Items[0].Values, (std::vector<double>{3, 4}));
    EXPECT_EQ(sink->Reports()[0].Errors, std::vector<HRESULT>{S_OK});
    Dev->AddSample("T1", At(12, 0), Variant(5.0));
    // The interval is tested to the millisecond: 999 ms must bring nothing, and one more must
    // bring the report. The real pause gives the history thread time to report too early if it
    // were going to.
    Engine.Advance(999);
    std::this_thread::sleep_for(200ms);
    Engine.Passes(5);
    EXPECT_EQ(sink->Count("data"), 1u) << "not before its interval";
    Engine.Advance(1);
    ASSERT_TRUE(PassUntil([&] { return sink->Count("data") == 2; }));
    EXPECT_EQ(sink->Reports()[1].Items[0].Values, std::vector<double>{5}) << "only what came after the last report";
    Engine.Advance(1000);
    ASSERT_TRUE(PassUntil([&] { return sink->Count("data") == 3; }));
    // An interval without new samples is still reported, with OPC_S_NODATA for the item, so the
    // client sees that the advise is alive.
    EXPECT_EQ(sink->Reports()[2].Errors, std::vector<HRESULT>{OPC_S_NODATA});

    ASSERT_EQ(Async->Cancel(cancelId), S_OK);
    // Cancel only accepts the request, and the end of the advise is told by OnCancelComplete.
    // After that the ID is unknown and a second Cancel fails. Five more intervals then pass
    // without another report.
    ASSERT_TRUE(PassUntil([&] { return sink->Count("cancel") == 1; }));
    EXPECT_EQ(sink->Reports().back().Transaction, cancelId);
    EXPECT_EQ(Async->Cancel(cancelId), E_FAIL);
    Engine.Advance(5000);
    std::this_thread::sleep_for(200ms);
    Engine.Passes(5);
    EXPECT_EQ(sink->Count("data"), 3u);
    EXPECT_EQ(sink->Count("cancel"), 1u);
}

TEST_F(HdaServerTest, AdviseIntervalsAreHundredsOfNanoseconds)
{
    StartPolling();
    const std::vector<OPCHANDLE> handles = Handles({"T1"});
    std::vector<OPCHANDLE> request = handles;
    const TComPtr<TRecordingCallback> sink = Advise();
    OPCHDA_TIME start = Time(At(10, 0));
    OPCHDA_TIME zero;
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    // Ten thousand units make a millisecond. 9999 units are less than that and are refused, while
    // 5000000 units give 500 ms. Half an hour is 18000000000 units; cut to 32 bits it would be
    // 820130816, about 82 seconds.
    struct TCase {
        uint64_t Interval;
        OPCHDA_TIME* Start;
        HRESULT Result;
        const char* Logged;
    } cases[] = {
        {9999, &start, E_INVALIDARG, nullptr},
        {5000000, nullptr, E_INVALIDARG, nullptr},
        {5000000, &zero, E_INVALIDARG, nullptr},
        {5000000, &start, S_OK, "с интервалом 500 мс"},
        // Half an hour does not fit 32 bits of 100 ns; it stays half an hour.
        {18000000000ull, &start, S_OK, "с интервалом 1800000 мс"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Interval);
        EXPECT_EQ(Async->AdviseRaw(1, c.Start, FILETIME::FromValue(c.Interval), 1, request.data(), &cancelId, &errors),
                  c.Result);
        // Setting the pointer to null while freeing it keeps the next case from freeing the same
        // array again if its call is refused.
        CoTaskMemFree(std::exchange(errors, nullptr));
        if (c.Logged) {
            EXPECT_EQ(Log.Count(c.Logged), 1u);
        }
    }
}

TEST_F(HdaServerTest, ACallbackThatFailsEndsItsAdvise)
{
    const std::vector<OPCHANDLE> handles = Handles({"T1"});
    std::vector<OPCHANDLE> request = handles;
    const TComPtr<TRecordingCallback> sink = Advise();
    // Set before the advise is made, so the very first report is already answered with a failure.
    sink->Answer = E_FAIL;
    OPCHDA_TIME start = Time(At(10, 0));
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    // The interval of 10 ms equals what one polling pass adds to the clock. An advise still alive
    // would be due again on each pass of the pause below, so a single report shows that it has
    // ended.
    ASSERT_EQ(Async->AdviseRaw(3, &start, FILETIME::FromValue(10 * 10000), 1, request.data(), &cancelId, &errors),
              S_OK);
    CoTaskMemFree(errors);
    StartPolling();
    ASSERT_TRUE(Queue.WaitServing([&] { return sink->Count("data") == 1; }, 20000));
    std::this_thread::sleep_for(300ms); // many intervals of the clock
    EXPECT_EQ(sink->Count("data"), 1u);
    EXPECT_EQ(Async->Cancel(cancelId), E_FAIL) << "the advise has ended";
    EXPECT_EQ(Log.Count("Ошибка в асинхронной задаче при вызове функции OnDataChange: "), 1u);
}

TEST_F(HdaServerTest, UnadviseDuringAReadThatNeverEndsReturnsAndCancelsIt)
{
    Dev->DelayMs = 1000000;
    const std::vector<OPCHANDLE> handles = Handles({"T1"});
    std::vector<OPCHANDLE> request = handles;
    uint32_t cookie = 0;
    const TComPtr<TRecordingCallback> sink = Advise(&cookie);
    OPCHDA_TIME start = Time(At(10, 0));
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(Async->ReadRaw(1, &start, nullptr, 10, false, 1, request.data(), &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    // A second read is queued behind the first, which the device never answers. It lets the test
    // see that Unadvise drops waiting tasks as well as the running one.
    ASSERT_EQ(Async->ReadRaw(2, &start, nullptr, 10, false, 1, request.data(), &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    // No polling: the device holds the read and never answers.
    std::this_thread::sleep_for(100ms);
    // Unadvise runs on a thread of its own so that the test can put a limit on the wait. No passes
    // run meanwhile, so it has to return without the device noticing the cancel.
    auto unadvised = std::async(std::launch::async, [&] { return Point->Unadvise(cookie); });
    ASSERT_EQ(unadvised.wait_for(20s), std::future_status::ready) << "the main thread never waits without a bound";
    EXPECT_EQ(unadvised.get(), S_OK);
    // The device sees the cancel flag only during a pass. The passes begin after Unadvise has
    // returned, and the dropped read is counted then.
    ASSERT_TRUE(PassUntil([&] { return Dev->Dropped.load() == 1; })) << "the read was cancelled";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink->Reports().size(), 0u) << "a cancelled read is not reported, and the queued one never ran";
    EXPECT_EQ(Dev->Served.load(), 0);
}

// A client's history queue is bounded: calls past it are refused, with one
// log line for the run of refusals.
TEST_F(HdaServerTest, TheHistoryQueueOfAClientIsBounded)
{
    Dev->DelayMs = 1000000;
    std::vector<OPCHANDLE> request = Handles({"T1"});
    const TComPtr<TRecordingCallback> sink = Advise();
    OPCHDA_TIME start = Time(At(10, 0));
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    // The delay keeps the first read from finishing, so all kMaxTasks calls stay outstanding. The
    // next call is already refused, which means the read being run counts towards the limit as
    // well.
    for (size_t i = 0; i < THDAAsynchThread::kMaxTasks; ++i) {
        ASSERT_EQ(Async->ReadRaw(1, &start, nullptr, 10, false, 1, request.data(), &cancelId, &errors), S_OK) << i;
        CoTaskMemFree(errors);
    }
    for (int refused = 0; refused < 2; ++refused) {
        EXPECT_EQ(Async->ReadRaw(2, &start, nullptr, 10, false, 1, request.data(), &cancelId, &errors), E_OUTOFMEMORY);
        // The variable still held the address of the last freed array, so null here shows that the
        // refused call cleared its out parameter.
        EXPECT_EQ(errors, nullptr);
    }
    uint32_t attribute = OPCHDA_ITEMID;
    // Attribute reads share the limit of the raw reads, although they need no device. This is the
    // third refusal in a row, and the log still has a single line.
    EXPECT_EQ(Async->ReadAttribute(3, &start, nullptr, request[0], 1, &attribute, &cancelId, &errors), E_OUTOFMEMORY);
    EXPECT_EQ(Log.Count("Отказ в запросе архива OPC клиента"), 1u);
}

TEST_F(HdaServerTest, AClientTakenApartWithQueuedTasksLeavesNothingRunning)
{
    Dev->DelayMs = 1000000;
    const std::vector<OPCHANDLE> handles = Handles({"T1"});
    std::vector<OPCHANDLE> request = handles;
    const TComPtr<TRecordingCallback> sink = Advise();
    OPCHDA_TIME start = Time(At(10, 0));
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    for (uint32_t transaction : {1u, 2u}) {
        ASSERT_EQ(Async->ReadRaw(transaction, &start, nullptr, 10, false, 1, request.data(), &cancelId, &errors), S_OK);
        CoTaskMemFree(std::exchange(errors, nullptr));
    }
    // 10000 units are 1 ms. The advise waits behind the two reads, so three tasks are outstanding
    // when the client is taken apart.
    ASSERT_EQ(Async->AdviseRaw(3, &start, FILETIME::FromValue(10000), 1, request.data(), &cancelId, &errors), S_OK);
    CoTaskMemFree(std::exchange(errors, nullptr));
    StartPolling();
    std::this_thread::sleep_for(100ms); // the first read waits in the device

    // This takes the server object apart although the test still holds its interfaces. The
    // pointers stay valid, but calls through them are answered with RPC_E_DISCONNECTED, as the
    // last check shows.
    ASSERT_EQ(CoDisconnectObject(Server.Get()), S_OK);
    // The main thread does not wait for the device to drop it.
    EXPECT_TRUE(Queue.WaitServing([&] { return Dev->Dropped.load() == 1; }, 20000)) << "the running read was cancelled";
    EXPECT_EQ(Dev->Served.load(), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink->Reports().size(), 0u) << "no queued task ran after the client was taken apart";
    EXPECT_EQ(Async->ReadRaw(4, &start, nullptr, 10, false, 1, request.data(), &cancelId, &errors),
              RPC_E_DISCONNECTED);
}

// Clients that leave while a device has not yet seen their reads cancelled
// do not hold the main thread one after the other; the client that stays
// is answered from the same device.
TEST_F(HdaServerTest, ClientsLeavingWhileADeviceHoldsTheirReadsDoNotHoldTheOthers)
{
    Dev->DelayMs = 1000000;
    constexpr int kLeaving = 16; // so many waits of a device's drop would pass the bound below
    OPCHDA_TIME start = Time(At(10, 0));
    std::vector<TComPtr<IOPCServer>> leaving;
    // Each round makes a complete client with its own handle, callback and read that never ends.
    // The other pointers go at the end of the round, so the entry in leaving is what keeps the
    // client. Nobody calls Unadvise: these clients simply leave.
    for (int i = 0; i < kLeaving; ++i) {
        TComPtr<IOPCServer> server;
        ASSERT_EQ(Factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())), S_OK);
        std::u16string id = W(Id("T1"));
        LPWSTR ids[] = {id.data()};
        OPCHANDLE client = 100;
        OPCHANDLE* handles = nullptr;
        HRESULT* errors = nullptr;
        ASSERT_EQ(server.As<IOPCHDA_Server>()->GetItemHandles(1, ids, &client, &handles, &errors), S_OK);
        OPCHANDLE handle = handles[0];
        CoTaskMemFree(handles);
        CoTaskMemFree(std::exchange(errors, nullptr));
        TComPtr<IConnectionPoint> point;
        ASSERT_EQ(server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCHDA_DataCallback::IID, point.Put()),
                  S_OK);
        uint32_t cookie = 0;
        const TComPtr<TRecordingCallback> sink = MakeObject<TRecordingCallback>();
        ASSERT_EQ(point->Advise(static_cast<IOPCHDA_DataCallback*>(sink.Get()), &cookie), S_OK);
        uint32_t cancelId = 0;
        ASSERT_EQ(server.As<IOPCHDA_AsyncRead>()->ReadRaw(1, &start, nullptr, 10, false, 1, &handle, &cancelId,
                                                          &errors),
                  S_OK);
        CoTaskMemFree(errors);
        leaving.push_back(std::move(server));
    }
    // No polling: the device keeps every read and sees no cancel yet.
    ASSERT_TRUE(PassUntil([&] { return Dev->Waiting() == kLeaving; }));

    std::atomic<bool> gone{false};
    // The clients are released on another thread while this one serves the queue, and gone is set
    // only after the last of them. A release that blocked the main thread for each client in turn
    // would show up as a timeout.
    auto left = std::async(std::launch::async, [&] {
        leaving.clear();
        gone = true;
    });
    ASSERT_TRUE(Queue.WaitServing([&] { return gone.load(); }, 20000)) << "the leaving clients held the main thread";

    // Reads made from now on are answered without delay, while the 16 old ones are still held. The
    // client that stays is the fixture's own, and its read gives 1 and 2 as it asks for no bounds.
    Dev->DelayMs = 0;
    std::vector<OPCHANDLE> request = Handles({"T1"});
    const TComPtr<TRecordingCallback> sink = Advise();
    OPCHDA_TIME end = Time(At(11, 0));
    uint32_t cancelId = 0;
    HRESULT* errors = nullptr;
    ASSERT_EQ(Async->ReadRaw(2, &start, &end, 0, false, 1, request.data(), &cancelId, &errors), S_OK);
    CoTaskMemFree(errors);
    StartPolling();
    ASSERT_TRUE(Queue.WaitServing([&] { return sink->Count("read") == 1; }, 20000));
    EXPECT_EQ(sink->Reports()[0].Items[0].Values, (std::vector<double>{1, 2}));
    EXPECT_TRUE(Queue.WaitServing([&] { return Dev->Dropped.load() == kLeaving; }, 20000))
        << "every read of the clients that left was cancelled";
}

TEST_F(HdaServerTest, BrowsingListsTheHistoryItems)
{
    uint32_t ids[] = {1, 7};
    OPCHDA_OPERATORCODES operators[] = {OPCHDA_EQUAL, OPCHDA_EQUAL};
    Variant filters[2];
    TComPtr<IOPCHDA_Browser> browser;
    HRESULT* errors = nullptr;
    // An unknown attribute in a filter is reported in the errors, but the browser is made all the
    // same.
    ASSERT_EQ(Hda->CreateBrowse(2, ids, operators, filters, browser.Put(), &errors), S_OK);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 2), (std::vector<HRESULT>{S_OK, OPC_E_UNKNOWNATTRID}));
    CoTaskMemFree(errors);

    // Collects a whole listing by fetching one name at a time until Next no longer answers S_OK.
    // Each name is freed after copying. The check for a null list covers a GetEnum that gives
    // none.
    const auto names = [&](OPCHDA_BROWSETYPE type, HRESULT expected = S_OK) {
        TComPtr<IEnumString> list;
        EXPECT_EQ(browser->GetEnum(type, list.Put()), expected);
        std::vector<std::string> got;
        LPWSTR name = nullptr;
        uint32_t fetched = 0;
        while (list && list->Next(1, &name, &fetched) == S_OK) {
            got.push_back(WideStringToUtf8(name));
            CoTaskMemFree(name);
        }
        return got;
    };
    EXPECT_EQ(names(OPCHDA_FLAT), (std::vector<std::string>{Id("T1"), Id("T2"), Id("T3")}))
        << "the plain tag is no history item";
    EXPECT_EQ(names(OPCHDA_BRANCH), (std::vector<std::string>{"Dev", "Dev2"}));
    // The root has only the devices as branches and no items of its own. An empty listing is
    // answered with S_FALSE and not with an error.
    EXPECT_EQ(names(OPCHDA_LEAF, S_FALSE), std::vector<std::string>{});
    TComPtr<IEnumString> none;
    EXPECT_EQ(browser->GetEnum(static_cast<OPCHDA_BROWSETYPE>(9), none.Put()), E_INVALIDARG);

    EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, u""), E_FAIL);
    EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, u"Nowhere"), E_INVALIDARG);
    // The branch is the full item ID without its last part. From there the leaves are listed by
    // short name, and GetItemID turns a short name back into the full ID.
    const std::string branch = Id("T1").substr(0, Id("T1").rfind('.'));
    ASSERT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, W(branch).c_str()), S_OK);
    EXPECT_EQ(names(OPCHDA_LEAF), (std::vector<std::string>{"T1", "T2"}));
    LPWSTR text = nullptr;
    ASSERT_EQ(browser->GetItemID(u"T2", &text), S_OK);
    EXPECT_EQ(WideStringToUtf8(text), Id("T2"));
    CoTaskMemFree(text);
    EXPECT_EQ(browser->GetItemID(u"Plain", &text), E_INVALIDARG);
    ASSERT_EQ(browser->GetBranchPosition(&text), S_OK);
    EXPECT_EQ(WideStringToUtf8(text), branch);
    CoTaskMemFree(text);
    // Moving up works now because the position is inside a branch; the same call failed at the
    // root above.
    EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, u""), S_OK);
}

TEST_F(HdaServerTest, UpdatesAndOtherReadKindsAreNotServed)
{
    const TComPtr<IOPCHDA_SyncUpdate> update = Server.As<IOPCHDA_SyncUpdate>();
    // The update interface can be obtained although each of its methods answers E_NOTIMPL, so a
    // client has to look at the results and not at the presence of the interface.
    ASSERT_TRUE(update);
    uint32_t capabilities = 0;
    HRESULT* errors = nullptr;
    OPCHANDLE handle = 1;
    FILETIME stamp;
    Variant value(1);
    uint32_t quality = 192;
    EXPECT_EQ(update->QueryCapabilities(&capabilities), E_NOTIMPL);
    EXPECT_EQ(update->Insert(1, &handle, &stamp, &value, &quality, &errors), E_NOTIMPL);
    EXPECT_EQ(update->Replace(1, &handle, &stamp, &value, &quality, &errors), E_NOTIMPL);
    EXPECT_EQ(update->InsertReplace(1, &handle, &stamp, &value, &quality, &errors), E_NOTIMPL);
    EXPECT_EQ(update->DeleteRaw(nullptr, nullptr, 1, &handle, &errors), E_NOTIMPL);
    EXPECT_EQ(update->DeleteAtTime(1, &handle, &stamp, &errors), E_NOTIMPL);

    OPCHANDLE handles[] = {1, 2};
    uint32_t aggregates[] = {1, 1};
    OPCHDA_ITEM* items = nullptr;
    // Unlike the other reads refused here, this one answers item by item with an invalid handle
    // and returns arrays. They have to be freed even though no item holds a sample.
    ASSERT_EQ(Sync->ReadProcessed(nullptr, nullptr, FILETIME{}, 2, handles, aggregates, &items, &errors), S_FALSE);
    EXPECT_EQ(std::vector<HRESULT>(errors, errors + 2),
              (std::vector<HRESULT>{OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE}));
    EXPECT_EQ(items[0].dwCount, 0u);
    FreeHdaItems(items, 2);
    CoTaskMemFree(errors);
    EXPECT_EQ(Sync->ReadAtTime(1, &stamp, 2, handles, &items, &errors), E_NOTIMPL);
    EXPECT_EQ(Sync->ReadModified(nullptr, nullptr, 1, 2, handles, &errors), E_NOTIMPL);
    uint32_t cancelId = 0;
    EXPECT_EQ(Async->ReadAtTime(1, 1, &stamp, 2, handles, &cancelId, &errors), E_NOTIMPL);
    EXPECT_EQ(Async->AdviseProcessed(1, nullptr, FILETIME{}, 2, handles, aggregates, 1, &cancelId, &errors),
              E_NOTIMPL);
}

// A client that goes while a device is slow to drop its read leaves the
// thread running the read; the item server's destruction waits for that
// read instead of pulling the server from under it.
TEST(HDAAsynchThreadTest, AnItemServerGoingAwayWaitsForTheReadRunningInIt)
{
    THeldCall read; // a device that ignores the cancel flag for a while
    class TSlowHistoryServer final : public THeldCallServer {
    public:
        using THeldCallServer::THeldCallServer;
        // Takes the place of the real history read and stays inside the call until the test lets
        // it go. It ignores the cancel flag it is given, which is what makes the thread outlast
        // Stop.
        HRESULT HDAReadRaw(uint32_t, bool, const std::atomic<bool>*, HRESULT*, OPCHDA_ITEM*, const OPCHANDLE*, uint32_t,
                           TDateTime, TDateTime) override
        {
            return HoldCall();
        }
    };

    TMainThreadQueue queue;
    auto server = std::make_unique<TSlowHistoryServer>(queue, read);
    // The thread is made without a callback: this test is about the lifetime of the server during
    // the read, not about the report.
    auto thread = std::make_unique<THDAAsynchThread>(TComPtr<IOPCHDA_DataCallback>());
    auto task = std::make_unique<THDAReadRawTask>();
    task->AddItem(1, 1);
    thread->AddTask(std::move(task));
    // Stop must meet a read that is already inside the server, so the test waits for that first.
    // Otherwise the task could be dropped from the queue and nothing would be held.
    ASSERT_TRUE(read.WaitEntered());
    EXPECT_FALSE(thread->Stop(10)) << "the read is still running: the thread is left to end by itself";

    // The server is destroyed while the held call is still in it. The result tells whether the
    // destruction waited for that call to leave.
    EXPECT_TRUE(read.DestroyWhileHeld(server)) << "the server was destroyed while the read still ran in it";
    EXPECT_EQ(FindItemServer(), nullptr);
    // The queue object outlives the server on purpose. By now the read has left the server, so
    // nothing holds up its end.
    thread.reset();
}

// The history thread starts with a signal stack of its own.
TEST(HdaAsynchThreadTest, TheHistoryThreadHasASignalStackOfItsOwn)
{
    std::atomic<bool> ran{false}, hadStack{false};
    // The thread frees the task once it has run: what it saw is kept here.
    class TStackCheck final : public THDAAsynchTask {
    public:
        TStackCheck(std::atomic<bool>& ran, std::atomic<bool>& hadStack) : FRan(ran), FHadStack(hadStack) {}

    protected:
        void Process() override
        {
            stack_t current{};
            // With no new stack given, sigaltstack only reports the current one of the calling
            // thread. The flag SS_DISABLE in the result means that the thread has none.
            sigaltstack(nullptr, &current);
            FHadStack = !(current.ss_flags & SS_DISABLE);
            // Marks the task as done so that it is not run again. FRan is set last, since the test
            // reads the stack result as soon as it sees that flag.
            SetDeleted();
            FRan = true;
        }

    private:
        std::atomic<bool>& FRan;
        std::atomic<bool>& FHadStack;
    };
    // Declared after the two flags, so the thread object is destroyed before them and the task
    // does not write to flags that are gone.
    THDAAsynchThread thread(MakeObject<TRecordingCallback>());
    thread.AddTask(std::make_unique<TStackCheck>(ran, hadStack));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ran && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ran);
    EXPECT_TRUE(hadStack);
}

// The queues of one connection's server objects take turns on one history
// thread, which ends once the last of them has; a client in this process
// has a thread of its own.
TEST(HdaAsynchThreadTest, TheQueuesOfOneConnectionShareOneThread)
{
    // Tells on which thread it ran.
    class TThreadProbe final : public THDAAsynchTask {
    public:
        explicit TThreadProbe(std::promise<std::thread::id>& ran) : FRan(ran) {}

    protected:
        void Process() override
        {
            // The task is marked as finished before the promise is fulfilled, because the waiting
            // test may go on from that moment.
            SetDeleted();
            FRan.set_value(std::this_thread::get_id());
        }

    private:
        std::promise<std::thread::id>& FRan;
    };
    // Runs a probe through the given queue and returns the ID of the thread that executed it. The
    // probe refers to the local promise, so the function must not return before the value has been
    // set; get() sees to that.
    const auto ranOn = [](THDAAsynchThread& queue) {
        std::promise<std::thread::id> ran;
        std::future<std::thread::id> id = ran.get_future();
        queue.AddTask(std::make_unique<TThreadProbe>(ran));
        EXPECT_EQ(id.wait_for(20s), std::future_status::ready);
        return id.get();
    };

    // Threads left by earlier tests may still be ending. Waiting for them first keeps the starting
    // count from changing while the test compares against it.
    ASSERT_TRUE(WaitForHistoryThreads(20000));
    const size_t before = HistoryThreadCount();
    auto first = std::make_unique<THDAAsynchThread>(MakeObject<TRecordingCallback>(), ":1.42");
    auto second = std::make_unique<THDAAsynchThread>(MakeObject<TRecordingCallback>(), ":1.42");
    auto own = std::make_unique<THDAAsynchThread>(MakeObject<TRecordingCallback>());
    // Three queues add only two threads: the two with the same connection name share one, and the
    // queue without a name has its own.
    EXPECT_EQ(HistoryThreadCount(), before + 2);
    const std::thread::id shared = ranOn(*first);
    EXPECT_EQ(ranOn(*second), shared);
    EXPECT_NE(ranOn(*own), shared);

    first.reset();
    EXPECT_EQ(ranOn(*second), shared) << "the thread serves the queue left";
    second.reset();
    own.reset();
    // Threads end a little after their last queue is gone, so the count is compared only once this
    // wait has succeeded.
    EXPECT_TRUE(WaitForHistoryThreads(20000));
    EXPECT_EQ(HistoryThreadCount(), before);
    const auto again = std::make_unique<THDAAsynchThread>(MakeObject<TRecordingCallback>(), ":1.42");
    EXPECT_EQ(HistoryThreadCount(), before + 1) << "a connection that comes back gets a new thread";
}

} // namespace
} // namespace quarn::test
