// An OPC client in its own process for the tests that one client cannot
// hold up or mislead another. It activates the class by ProgID (the bus
// starts the server when none runs) and plays one of these parts, writing
// what it sees to FILE, one line each:
//   additems   ITEMID...   the state GetStatus tells, then AddItems of the
//                          IDs and each item's error; then it ends
//   slowsink   PARTNER     advises a data sink whose QueryInterface, when
//                          the server asks it, waits until the file PARTNER
//                          holds a "status" line (at most 20 s)
//   status     GO          once the file GO exists: GetStatus
//   statusloop             GetStatus over and over ("looping" after the first)
//   shutdown               advises a shutdown sink and waits for the request
//   writes     SLOW HEALTHY N
//                          N asynchronous writes of item SLOW, then one of
//                          item HEALTHY, and every answer as it comes
//   flood      N           holds N groups, each with a data sink advised
//   syncwrites ITEM N      N synchronous writes of ITEM, one after the other
//   hdaadvise  ITEM        asks for the history of ITEM every 100 ms
//   hdaobjects N ITEM      makes N-1 more server objects on its connection
//                          and on each of the N asks for the history of ITEM
//                          every 100 ms ("history objects N"); each sink's
//                          first report writes "history RESULT"
//   objects    N           makes N more server objects on its connection and
//                          holds them; how many it got and how many were refused
//   groups     N           adds N groups to its server object and holds them
//   spreadgroups OBJECTS N makes OBJECTS-1 more server objects on its
//                          connection and adds N groups to each
//   unknown    N ROUNDS    ROUNDS times: AddItems, ValidateItems and
//                          RemoveItems of N unknown IDs (handles), the history
//                          GetItemHandles, ValidateItemIDs and
//                          ReleaseItemHandles of N (at most the bus's bound
//                          for history items) unknown IDs (handles);
//                          the results of each call
//   limits     PARTNER     calls just over the bounds (a call of one item
//                          more than a call may name, and texts one
//                          character longer than the server takes) and
//                          their answers; then, once PARTNER holds a
//                          "looping" line, the largest AddItems of
//                          unknown IDs the server takes, three times
//                          ("largest calls made")
//   worststatus GO STOP    once GO exists: GetStatus over and over
//                          ("looping" after the first) until STOP exists;
//                          then the slowest in ms ("worst N")
//   manyrefs   ITEM GROUPS N  holds GROUPS groups of N items each, all of
//                          ITEM ("refs" and how many were added)
//   badsink    ITEM        advises a data sink on ITEM whose answer to
//                          OnDataChange is a million texts (30 MB) instead of
//                          the HRESULT alone, then writes ITEM so that it changes
//   silentsinks N ITEM     N connections of its own, each with a group on
//                          ITEM and a data sink advised ("advised N"); the
//                          test then stops the process, so they never answer
//   healthy    ITEM N      advises a data sink on ITEM, then N times writes
//                          ITEM the value i and waits (at most 30 s) until
//                          its sink hears i ("got i"); then GetStatus
//   introspect ITEMID      makes one object of every kind, asks each what it
//                          serves (Introspect) and calls every method listed
//                          with the arguments as described (zero values),
//                          checking each answer, failures too, against the
//                          description
// It runs until the server lets it go or it is killed, except "additems".
//   opc_fairness_client PROGID FILE PART ARGS...
#include "opc/OpcServerRegistration.h"
#include "opc/OpcChecks.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/bus/OpcRecords.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

using namespace quarn;

namespace {

std::mutex gOutLock;
std::ofstream gOut;

void Line(const std::string& text)
{
    std::lock_guard lock(gOutLock);
    gOut << text << std::endl;
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

bool FileHasLine(const std::string& file, const std::string& prefix)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix))
            return true;
    return false;
}

// Waits (at most 20 s) until Done.
bool WaitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A data sink that writes the write answers it gets.
class TDataSink final : public TComObject<IOPCDataCallback> {
public:
    HRESULT OnDataChange(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                         const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                           const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE, HRESULT masterError, uint32_t count,
                            const OPCHANDLE*, const HRESULT* errors) override
    {
        std::string line = "written t" + std::to_string(transactionId) + " " + Hex(masterError);
        for (uint32_t i = 0; i < count; ++i)
            line += " " + Hex(errors[i]);
        Line(line);
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t transactionId, OPCHANDLE) override
    {
        Line("cancelled t" + std::to_string(transactionId));
        return S_OK;
    }
};

// A data sink whose client is slow to say what it offers: when the server
// asks it for its callback interface, it waits for the partner's status.
class TSlowSink final : public IOPCDataCallback {
public:
    explicit TSlowSink(std::string partner) : FPartner(std::move(partner)) {}

    HRESULT QueryInterface(const TIID& iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IOPCDataCallback::IID) {
            Line("qi called");
            WaitFor([&] { return FileHasLine(FPartner, "status"); });
        } else if (!(iid == IUnknown::IID)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IOPCDataCallback*>(this);
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return ++FRefs; }
    uint32_t Release() override { return --FRefs; } // lives as long as the process

    HRESULT OnDataChange(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                         const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                           const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(uint32_t, OPCHANDLE, HRESULT, uint32_t, const OPCHANDLE*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

private:
    const std::string FPartner;
    std::atomic<uint32_t> FRefs{1};
};

class THistorySink final : public TComObject<IOPCHDA_DataCallback> {
public:
    HRESULT OnDataChange(uint32_t, HRESULT status, uint32_t, OPCHDA_ITEM*, HRESULT*) override
    {
        if (Reports++ == 0)
            Line("history " + Hex(status));
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t, HRESULT, uint32_t, OPCHDA_ITEM*, HRESULT*) override { return S_OK; }
    HRESULT OnReadAttributeComplete(uint32_t, HRESULT, OPCHANDLE, uint32_t, OPCHDA_ATTRIBUTE*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t) override { return S_OK; }

    std::atomic<int> Reports{0};
};

class TShutdownSink final : public TComObject<IOPCShutdown> {
public:
    HRESULT ShutdownRequest(LPCWSTR reason) override
    {
        Line("shutdown " + WideStringToUtf8(reason));
        return S_OK;
    }
};

struct TGroup {
    TComPtr<IUnknown> Object;
    std::vector<OPCHANDLE> Handles;
};

TGroup AddGroup(IOPCServer& server, const std::string& name, const std::vector<std::string>& itemIds)
{
    TGroup group;
    OPCHANDLE serverGroup = 0;
    uint32_t revised = 0;
    const HRESULT added = server.AddGroup(Utf8ToUtf16(name).c_str(), true, 100, 7, nullptr, nullptr,
                                          LOCALE_SYSTEM_DEFAULT, &serverGroup, &revised, IOPCItemMgt::IID,
                                          group.Object.Put());
    if (FAILED(added)) {
        Line("add group " + Hex(added));
        return group;
    }
    if (itemIds.empty())
        return group;
    std::vector<std::u16string> ids;
    for (const std::string& id : itemIds)
        ids.push_back(Utf8ToUtf16(id));
    std::vector<OPCITEMDEF> definitions(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        definitions[i].szItemID = ids[i].data();
        definitions[i].bActive = true;
        definitions[i].hClient = static_cast<OPCHANDLE>(i + 1);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = group.Object.As<IOPCItemMgt>()->AddItems(static_cast<uint32_t>(definitions.size()),
                                                                 definitions.data(), &results, &errors);
    std::string line = "add items " + Hex(hr);
    for (size_t i = 0; SUCCEEDED(hr) && i < ids.size(); ++i) {
        line += " " + Hex(errors[i]);
        group.Handles.push_back(results[i].hServer);
    }
    Line(line);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return group;
}

HRESULT Advise(IUnknown& container, const TIID& iid, IUnknown* sink)
{
    TComPtr<IConnectionPointContainer> points;
    HRESULT hr = container.QueryInterface(IConnectionPointContainer::IID, reinterpret_cast<void**>(points.Put()));
    TComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr))
        hr = points->FindConnectionPoint(iid, point.Put());
    uint32_t cookie = 0;
    if (SUCCEEDED(hr))
        hr = point->Advise(sink, &cookie);
    return hr;
}

int AddItemsPart(IOPCServer& server, const std::vector<std::string>& ids)
{
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = server.GetStatus(&status);
    Line("status " + Hex(hr) + (SUCCEEDED(hr) ? " state " + std::to_string(status->dwServerState) : ""));
    FreeServerStatus(status);
    AddGroup(server, "items", ids);
    return 0;
}

void WritesPart(IOPCServer& server, const std::string& slow, const std::string& healthy, uint32_t count)
{
    TGroup group = AddGroup(server, "writes", {slow, healthy});
    if (group.Handles.size() != 2)
        return;
    const TComPtr<IOPCDataCallback> sink = MakeObject<TDataSink>();
    Line("advise " + Hex(Advise(*group.Object, IOPCDataCallback::IID, sink.Get())));
    const TComPtr<IOPCAsyncIO2> io = group.Object.As<IOPCAsyncIO2>();
    for (uint32_t i = 1; i <= count + 1; ++i) {
        const bool last = i == count + 1;
        const OPCHANDLE handle = group.Handles[last ? 1 : 0];
        const Variant value(static_cast<int32_t>(i));
        const uint32_t transaction = last ? 1000 : i;
        uint32_t cancelId = 0;
        HRESULT* errors = nullptr;
        const HRESULT hr = io->Write(1, &handle, &value, transaction, &cancelId, &errors);
        Line("write t" + std::to_string(transaction) + " " + Hex(hr) + (errors ? " " + Hex(errors[0]) : ""));
        CoTaskMemFree(errors);
    }
    Line("writes made");
}

void SyncWritesPart(IOPCServer& server, const std::string& item, uint32_t count, std::vector<TGroup>& held)
{
    held.push_back(AddGroup(server, "sync", {item}));
    if (held.back().Handles.size() != 1)
        return;
    const TComPtr<IOPCSyncIO> io = held.back().Object.As<IOPCSyncIO>();
    size_t failed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Variant value(static_cast<int32_t>(i));
        HRESULT* errors = nullptr;
        const HRESULT hr = io->Write(1, &held.back().Handles[0], &value, &errors);
        failed += hr != S_OK ? 1 : 0;
        CoTaskMemFree(errors);
    }
    Line("sync writes made, failed " + std::to_string(failed));
}

void HistoryAdvisePart(IOPCServer& server, const std::string& item, TComPtr<IUnknown>& sinkHolder)
{
    const TComPtr<IOPCHDA_Server> history = TComPtr<IOPCServer>(&server).As<IOPCHDA_Server>();
    std::u16string id = Utf8ToUtf16(item);
    LPWSTR ids[] = {id.data()};
    OPCHANDLE client = 1;
    OPCHANDLE* handles = nullptr;
    HRESULT* errors = nullptr;
    HRESULT hr = history->GetItemHandles(1, ids, &client, &handles, &errors);
    Line("history handles " + Hex(hr));
    if (FAILED(hr))
        return;
    OPCHANDLE handle = handles[0];
    CoTaskMemFree(handles);
    CoTaskMemFree(errors);
    const TComPtr<THistorySink> sink = MakeObject<THistorySink>();
    sinkHolder = TComPtr<IUnknown>(static_cast<IOPCHDA_DataCallback*>(sink.Get()));
    Line("advise history " + Hex(Advise(server, IOPCHDA_DataCallback::IID, sinkHolder.Get())));
    OPCHDA_TIME start;
    start.ftTime = FILETIME::FromValue(FileTimeNow().Value() - 36'000'000'000ull);
    uint32_t cancelId = 0;
    errors = nullptr;
    hr = TComPtr<IOPCServer>(&server).As<IOPCHDA_AsyncRead>()->AdviseRaw(5, &start, FILETIME::FromValue(1'000'000), 1,
                                                                        &handle, &cancelId, &errors);
    CoTaskMemFree(errors);
    Line("advise raw " + Hex(hr));
}

void HistoryObjectsPart(TComBus& bus, const TRegisteredClass& found, IOPCServer& first, uint32_t count,
                        const std::string& item, std::vector<TComPtr<IUnknown>>& held)
{
    std::vector<TComPtr<IOPCServer>> servers{TComPtr<IOPCServer>(&first)};
    TComPtr<IClassFactory> factory;
    bus.GetClassObject(found.BusName, found.ClassId, IClassFactory::IID, reinterpret_cast<void**>(factory.Put()));
    for (uint32_t i = 1; factory && i < count; ++i) {
        TComPtr<IOPCServer> more;
        if (SUCCEEDED(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(more.Put()))))
            servers.push_back(std::move(more));
    }
    for (const TComPtr<IOPCServer>& server : servers) {
        TComPtr<IUnknown> sink;
        HistoryAdvisePart(*server, item, sink);
        held.push_back(std::move(sink));
        held.push_back(TComPtr<IUnknown>(server.Get()));
    }
    Line("history objects " + std::to_string(servers.size()));
}

// One line per call: its result and how many items it refused.
void UnknownItemsPart(IOPCServer& server, uint32_t count, uint32_t rounds)
{
    std::vector<std::u16string> ids;
    for (uint32_t i = 0; i < count; ++i)
        ids.push_back(u"unknown." + Utf8ToUtf16(std::to_string(i)));
    std::vector<OPCITEMDEF> definitions(count);
    std::vector<LPWSTR> names(count);
    std::vector<OPCHANDLE> handles(count);
    for (uint32_t i = 0; i < count; ++i) {
        definitions[i].szItemID = ids[i].data();
        definitions[i].bActive = true;
        definitions[i].hClient = i + 1;
        names[i] = ids[i].data();
        handles[i] = 0x7000'0000u + i;
    }
    const uint32_t historyCount = std::min<uint32_t>(count, kMaxHdaItems);
    auto refused = [&](HRESULT hr, const HRESULT* errors, uint32_t n) {
        size_t failed = 0;
        for (uint32_t i = 0; SUCCEEDED(hr) && errors && i < n; ++i)
            failed += FAILED(errors[i]) ? 1 : 0;
        return Hex(hr) + " refused " + std::to_string(failed);
    };
    TGroup group = AddGroup(server, "unknown", {});
    if (!group.Object)
        return;
    const TComPtr<IOPCItemMgt> items = group.Object.As<IOPCItemMgt>();
    const TComPtr<IOPCHDA_Server> history = TComPtr<IOPCServer>(&server).As<IOPCHDA_Server>();
    for (uint32_t round = 0; round < rounds; ++round) {
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        HRESULT hr = items->AddItems(count, definitions.data(), &results, &errors);
        Line("add items " + refused(hr, errors, count));
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        results = nullptr;
        errors = nullptr;
        hr = items->ValidateItems(count, definitions.data(), false, &results, &errors);
        Line("validate items " + refused(hr, errors, count));
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        errors = nullptr;
        hr = items->RemoveItems(count, handles.data(), &errors);
        Line("remove items " + refused(hr, errors, count));
        CoTaskMemFree(errors);
        OPCHANDLE* serverHandles = nullptr;
        errors = nullptr;
        hr = history->GetItemHandles(historyCount, names.data(), handles.data(), &serverHandles, &errors);
        Line("history handles " + refused(hr, errors, historyCount));
        CoTaskMemFree(serverHandles);
        CoTaskMemFree(errors);
        errors = nullptr;
        hr = history->ValidateItemIDs(historyCount, names.data(), &errors);
        Line("history validate " + refused(hr, errors, historyCount));
        CoTaskMemFree(errors);
        errors = nullptr;
        hr = history->ReleaseItemHandles(historyCount, handles.data(), &errors);
        Line("history release " + refused(hr, errors, historyCount));
        CoTaskMemFree(errors);
    }
}

void ObjectsPart(TComBus& bus, const TRegisteredClass& found, uint32_t count, std::vector<TComPtr<IUnknown>>& held)
{
    TComPtr<IClassFactory> factory;
    const HRESULT hr = bus.GetClassObject(found.BusName, found.ClassId, IClassFactory::IID,
                                          reinterpret_cast<void**>(factory.Put()));
    if (FAILED(hr)) {
        Line("class object " + Hex(hr));
        return;
    }
    std::map<std::string, size_t> answers;
    for (uint32_t i = 0; i < count; ++i) {
        TComPtr<IUnknown> object;
        ++answers[Hex(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(object.Put())))];
        if (object)
            held.push_back(std::move(object));
    }
    std::string line = "objects";
    for (const auto& [answer, times] : answers)
        line += " " + answer + "x" + std::to_string(times);
    Line(line);
}

void GroupsPart(IOPCServer& server, uint32_t count, std::vector<TComPtr<IUnknown>>& held,
                std::map<std::string, size_t>* spread = nullptr, uint32_t first = 0)
{
    std::map<std::string, size_t> answers;
    for (uint32_t i = first; i < first + count; ++i) {
        OPCHANDLE handle = 0;
        uint32_t revised = 0;
        TComPtr<IUnknown> group;
        ++answers[Hex(server.AddGroup(Utf8ToUtf16("g" + std::to_string(i)).c_str(), false, 1000, i, nullptr, nullptr,
                                      LOCALE_SYSTEM_DEFAULT, &handle, &revised, IOPCItemMgt::IID, group.Put()))];
        if (group)
            held.push_back(std::move(group));
    }
    if (spread) {
        for (const auto& [answer, times] : answers)
            (*spread)[answer] += times;
        return;
    }
    std::string line = "groups";
    for (const auto& [answer, times] : answers)
        line += " " + answer + "x" + std::to_string(times);
    Line(line);
}

std::vector<OPCITEMDEF> Definitions(std::vector<std::u16string>& ids)
{
    std::vector<OPCITEMDEF> definitions(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        definitions[i].szItemID = ids[i].data();
        definitions[i].bActive = true;
        definitions[i].hClient = static_cast<OPCHANDLE>(i + 1);
    }
    return definitions;
}

HRESULT AddItemsOf(IOPCItemMgt& items, std::vector<std::u16string>& ids, std::string* itemErrors = nullptr)
{
    std::vector<OPCITEMDEF> definitions = Definitions(ids);
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = items.AddItems(static_cast<uint32_t>(definitions.size()), definitions.data(), &results, &errors);
    for (size_t i = 0; itemErrors && SUCCEEDED(hr) && i < ids.size(); ++i)
        *itemErrors += " " + Hex(errors[i]);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return hr;
}

void LimitsPart(IOPCServer& server, const std::string& partner, std::vector<TGroup>& held)
{
    const std::u16string tooLong(kMaxClientTextLength + 1, u'x');
    const std::u16string longest(kMaxClientTextLength, u'x');
    held.push_back(AddGroup(server, "limits", {}));
    if (!held.back().Object)
        return;
    const TComPtr<IOPCItemMgt> items = held.back().Object.As<IOPCItemMgt>();
    std::vector<std::u16string> unknown;
    for (uint32_t i = 0; i <= kMaxItemsPerCall; ++i)
        unknown.push_back(u"unknown." + Utf8ToUtf16(std::to_string(i)));
    Line("one item too many " + Hex(AddItemsOf(*items, unknown)));
    unknown.pop_back();

    std::vector<std::u16string> ids = {tooLong, longest};
    std::string itemErrors;
    const HRESULT added = AddItemsOf(*items, ids, &itemErrors);
    Line("long item ids " + Hex(added) + itemErrors);
    OPCHANDLE handle = 0;
    uint32_t revised = 0;
    TComPtr<IUnknown> group;
    Line("long group name " + Hex(server.AddGroup(tooLong.c_str(), false, 1000, 1, nullptr, nullptr,
                                                  LOCALE_SYSTEM_DEFAULT, &handle, &revised, IOPCItemMgt::IID,
                                                  group.Put())));
    Line("long client name " +
         Hex(TComPtr<IOPCServer>(&server).As<IOPCCommon>()->SetClientName(tooLong.c_str())));
    Line("long rename " + Hex(held.back().Object.As<IOPCGroupStateMgt>()->SetName(tooLong.c_str())));

    WaitFor([&] { return FileHasLine(partner, "looping"); });
    for (int round = 0; round < 3; ++round)
        AddItemsOf(*items, unknown);
    Line("largest calls made");
}

void ManyRefsPart(IOPCServer& server, const std::string& item, uint32_t groups, uint32_t perGroup,
                  std::vector<TGroup>& held)
{
    std::vector<std::u16string> ids(std::min(perGroup, kMaxItemsPerCall), Utf8ToUtf16(item));
    size_t added = 0;
    for (uint32_t g = 0; g < groups; ++g) {
        held.push_back(AddGroup(server, "refs" + std::to_string(g), {}));
        if (!held.back().Object)
            break;
        const TComPtr<IOPCItemMgt> items = held.back().Object.As<IOPCItemMgt>();
        for (uint32_t done = 0; done < perGroup; done += static_cast<uint32_t>(ids.size())) {
            ids.resize(std::min<size_t>(ids.size(), perGroup - done));
            std::string errors;
            if (AddItemsOf(*items, ids, &errors) == S_OK)
                added += ids.size();
        }
    }
    Line("refs " + std::to_string(added));
}

void WorstStatusPart(IOPCServer& server, const std::string& stop)
{
    double worst = 0;
    for (bool first = true; !std::filesystem::exists(stop); first = false) {
        const auto start = std::chrono::steady_clock::now();
        OPCSERVERSTATUS* status = nullptr;
        const HRESULT hr = server.GetStatus(&status);
        FreeServerStatus(status);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (first)
            Line("looping " + Hex(hr));
    }
    Line("worst " + std::to_string(static_cast<long long>(worst)));
}

// A value of each complete type in Signature, zero or empty.
TBusValues ZeroValues(std::string_view signature);

TBusValue ZeroValue(std::string_view& signature)
{
    const char type = signature.front();
    signature.remove_prefix(1);
    switch (type) {
    case 'y': return TBusValue::Byte(0);
    case 'b': return TBusValue::Bool(false);
    case 'n': return TBusValue::Int16(0);
    case 'q': return TBusValue::UInt16(0);
    case 'i': return TBusValue::Int32(0);
    case 'u': return TBusValue::UInt32(0);
    case 'x': return TBusValue::Int64(0);
    case 't': return TBusValue::UInt64(0);
    case 'd': return TBusValue::Double(0);
    case 's': return TBusValue::String("");
    case 'o': return TBusValue::Path("/");
    case 'v': return TBusValue::Boxed(TBusValue::Byte(0));
    case 'a': {
        // Bytes are interface IDs here: sixteen of them.
        if (signature.front() == 'y') {
            signature.remove_prefix(1);
            return TBusValue::Array("y", std::vector<TBusValue>(16, TBusValue::Byte(0)));
        }
        // Any other element's type is read and dropped: the array is empty.
        std::string_view rest = signature;
        ZeroValue(rest);
        const std::string element(signature.substr(0, signature.size() - rest.size()));
        signature = rest;
        return TBusValue::Array(element);
    }
    case '(': {
        std::vector<TBusValue> fields;
        while (!signature.empty() && signature.front() != ')')
            fields.push_back(ZeroValue(signature));
        signature.remove_prefix(1);
        return TBusValue::Struct(std::move(fields));
    }
    default:
        throw std::runtime_error(std::string("no value for type ") + type);
    }
}

TBusValues ZeroValues(std::string_view signature)
{
    TBusValues values;
    while (!signature.empty())
        values.push_back(ZeroValue(signature));
    return values;
}

// What an introspection lists: per interface its methods with the
// signatures in and out (out beginning with the HRESULT).
struct TListedMethod {
    std::string Interface, Name, In, Out;
};

std::string Attribute(const std::string& element, const std::string& name)
{
    const size_t at = element.find(name + "=\"");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 2;
    return element.substr(start, element.find('"', start) - start);
}

std::vector<TListedMethod> ListedMethods(const std::string& xml)
{
    std::vector<TListedMethod> methods;
    std::string interface;
    for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const std::string element = xml.substr(at, xml.find('>', at) - at);
        if (element.starts_with("<interface "))
            interface = Attribute(element, "name");
        else if (element.starts_with("<method "))
            methods.push_back({interface, Attribute(element, "name"), "", ""});
        else if (element.starts_with("<arg ") && !methods.empty())
            (Attribute(element, "direction") == "in" ? methods.back().In : methods.back().Out) +=
                Attribute(element, "type");
    }
    return methods;
}

void IntrospectPart(TBusConnection& connection, IOPCServer& server, const std::string& itemId,
                    std::vector<TComPtr<IUnknown>>& held)
{
    // One object of every kind a client gets.
    TGroup group = AddGroup(server, "described", {itemId});
    held.push_back(group.Object);
    TComPtr<IUnknown> enumerator;
    group.Object.As<IOPCItemMgt>()->CreateEnumerator(IEnumOPCItemAttributes::IID, enumerator.Put());
    held.push_back(enumerator);
    TComPtr<IUnknown> groups;
    server.CreateGroupEnumerator(OPC_ENUM_ALL, IEnumUnknown::IID, groups.Put());
    held.push_back(groups);
    TComPtr<IUnknown> names;
    server.CreateGroupEnumerator(OPC_ENUM_ALL, IEnumString::IID, names.Put());
    held.push_back(names);
    TComPtr<IConnectionPoint> point;
    TComPtr<IOPCServer>(&server).As<IConnectionPointContainer>()->FindConnectionPoint(IOPCShutdown::IID, point.Put());
    held.push_back(TComPtr<IUnknown>(point.Get()));
    TComPtr<IEnumConnectionPoints> points;
    TComPtr<IOPCServer>(&server).As<IConnectionPointContainer>()->EnumConnectionPoints(points.Put());
    held.push_back(TComPtr<IUnknown>(points.Get()));
    TComPtr<IOPCHDA_Browser> browser;
    HRESULT* errors = nullptr;
    TComPtr<IOPCServer>(&server).As<IOPCHDA_Server>()->CreateBrowse(0, nullptr, nullptr, nullptr, browser.Put(),
                                                                   &errors);
    CoTaskMemFree(errors);
    held.push_back(TComPtr<IUnknown>(browser.Get()));
    held.push_back(TComPtr<IUnknown>(&server));

    size_t objects = 0, methods = 0, faults = 0;
    for (const TComPtr<IUnknown>& object : held) {
        auto* proxy = object ? dynamic_cast<TProxy*>(object.As<IUnknown>().Get()) : nullptr;
        if (!proxy) {
            Line("no proxy");
            ++faults;
            continue;
        }
        const TBusReply described = connection.Call(proxy->PeerName(), proxy->Path(), BusIntrospectable,
                                                    "Introspect", {}, 10000);
        if (!described.Ok() || described.Values.size() != 1) {
            Line("introspect " + proxy->Path() + " " + described.ErrorName);
            ++faults;
            continue;
        }
        ++objects;
        for (const TListedMethod& method : ListedMethods(described.Values[0].Text)) {
            if (method.Interface == BusIntrospectable)
                continue;
            // Releasing the object would end it before the others are tried.
            if (method.Name == "Release")
                continue;
            ++methods;
            const TBusReply reply = connection.Call(proxy->PeerName(), proxy->Path(), method.Interface, method.Name,
                                                    ZeroValues(method.In), 10000);
            const std::string got = reply.Ok() ? SignatureOf(reply.Values) : "";
            // A failure answers the whole described form too (zero values).
            const bool fits = reply.Ok() && got == method.Out;
            if (!fits) {
                ++faults;
                Line("fault " + method.Interface + "." + method.Name + " (" + method.In + ") " + reply.ErrorName +
                     " " + reply.ErrorText + " answered (" + got + ") described (" + method.Out + ")");
            }
        }
    }
    Line("introspected " + std::to_string(objects) + " objects, " + std::to_string(methods) + " methods, " +
         std::to_string(faults) + " faults");
}

// A sink whose answer to OnDataChange is far more than the HRESULT that
// the call's description allows: its bus table is replaced by one that
// says so (the real one stays in the server).
void BadSinkPart(IOPCServer& server, const std::string& item, std::vector<TGroup>& held)
{
    TBusInterface table = *FindBusInterface(IOPCDataCallback::IID);
    for (TBusMethod& method : table.Methods)
        if (method.Name == "OnDataChange") {
            method.Out = BusArguments("junk:as");
            method.OutSignature = "as";
            method.Invoke = [](void*, TBusReader&, TBusWriter& results) {
                Line("answering with junk");
                std::vector<TBusValue> junk(1'000'000, TBusValue::String(std::string(24, 'x')));
                results.Values().push_back(TBusValue::Array("s", std::move(junk)));
                return S_OK;
            };
        }
    RegisterBusInterface(std::move(table));
    held.push_back(AddGroup(server, "bad", {item}));
    if (held.back().Handles.size() != 1)
        return;
    const TComPtr<IOPCDataCallback> sink = MakeObject<TDataSink>();
    Line("advise " + Hex(Advise(*held.back().Object, IOPCDataCallback::IID, sink.Get())));
    const Variant value(static_cast<int32_t>(7));
    HRESULT* errors = nullptr;
    Line("write " + Hex(held.back().Object.As<IOPCSyncIO>()->Write(1, &held.back().Handles[0], &value, &errors)));
    CoTaskMemFree(errors);
}

// Connections of their own, each holding a server object with one group on
// Item and a data sink: once the process is stopped, none of them answers.
struct TSilentClient {
    std::unique_ptr<TBusConnection> Connection;
    std::unique_ptr<TComBus> Bus;
    TComPtr<IOPCServer> Server;
    TGroup Group;
    TComPtr<IOPCDataCallback> Sink;
};

void SilentSinksPart(const TRegisteredClass& found, uint32_t count, const std::string& item,
                     std::vector<std::unique_ptr<TSilentClient>>& clients)
{
    size_t advised = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto client = std::make_unique<TSilentClient>();
        client->Connection = std::make_unique<TBusConnection>(TBusKind::Session);
        client->Bus = std::make_unique<TComBus>(*client->Connection);
        if (FAILED(client->Bus->CreateInstance(found.BusName, found.ClassId, IOPCServer::IID,
                                               reinterpret_cast<void**>(client->Server.Put()))))
            continue;
        client->Group = AddGroup(*client->Server, "silent", {item});
        client->Sink = MakeObject<TDataSink>();
        if (client->Group.Object && SUCCEEDED(Advise(*client->Group.Object, IOPCDataCallback::IID, client->Sink.Get())))
            ++advised;
        clients.push_back(std::move(client));
    }
    Line("advised " + std::to_string(advised));
}

// A sink that notes the last value of item 1 it heard.
class TValueSink final : public TComObject<IOPCDataCallback> {
public:
    HRESULT OnDataChange(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t count, const OPCHANDLE* handles,
                         const Variant* values, const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        for (uint32_t i = 0; i < count; ++i)
            if (handles[i] == 1) {
                try {
                    Last = values[i].AsInteger();
                } catch (const std::exception&) {
                    // a value of no number (Null at the start) says nothing here
                }
            }
        return S_OK;
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                           const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(uint32_t, OPCHANDLE, HRESULT, uint32_t, const OPCHANDLE*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

    std::atomic<int32_t> Last{-1};
};

void HealthyPart(TMainThreadQueue& queue, IOPCServer& server, const std::string& item, uint32_t rounds,
                 std::vector<TGroup>& held)
{
    held.push_back(AddGroup(server, "healthy", {item}));
    if (held.back().Handles.size() != 1)
        return;
    const TComPtr<TValueSink> sink = MakeObject<TValueSink>();
    Line("advise " + Hex(Advise(*held.back().Object, IOPCDataCallback::IID, static_cast<IOPCDataCallback*>(sink.Get()))));
    const TComPtr<IOPCSyncIO> io = held.back().Object.As<IOPCSyncIO>();
    for (int32_t i = 1; i <= static_cast<int32_t>(rounds); ++i) {
        const Variant value(i);
        HRESULT* errors = nullptr;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr = io->Write(1, &held.back().Handles[0], &value, &errors);
        CoTaskMemFree(errors);
        if (FAILED(hr)) {
            Line("write " + std::to_string(i) + " " + Hex(hr));
            return;
        }
        // The sink's calls run on this thread: serve them while waiting.
        const auto deadline = start + std::chrono::seconds(30);
        while (sink->Last != i && std::chrono::steady_clock::now() < deadline)
            queue.WaitServing([&] { return sink->Last == i; }, 100);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        Line(sink->Last == i ? "got " + std::to_string(i) + " after " + std::to_string(took.count()) + " ms"
                             : "missed " + std::to_string(i));
    }
    OPCSERVERSTATUS* status = nullptr;
    const HRESULT hr = server.GetStatus(&status);
    FreeServerStatus(status);
    Line("status " + Hex(hr));
}

void FloodPart(IOPCServer& server, uint32_t groups, std::vector<TGroup>& held)
{
    const TComPtr<IOPCDataCallback> sink = MakeObject<TDataSink>();
    size_t advised = 0;
    for (uint32_t i = 0; i < groups; ++i) {
        held.push_back(AddGroup(server, "g" + std::to_string(i), {}));
        if (held.back().Object && SUCCEEDED(Advise(*held.back().Object, IOPCDataCallback::IID, sink.Get())))
            ++advised;
    }
    Line("advised " + std::to_string(advised));
}

int Run(const std::string& progId, const std::string& part, const std::vector<std::string>& args)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    connection.OnLost([&] {
        Line("bus lost");
        queue.Quit();
    });
    const std::optional<TRegisteredClass> found = FindRegisteredClass(TClassesRoot(), progId);
    if (!found) {
        Line("not registered " + progId);
        return 2;
    }
    if (part == "status" || part == "worststatus") {
        // The other client's part comes first: this one only waits for its turn.
        WaitFor([&] { return std::filesystem::exists(args.at(0)); });
    }
    TComPtr<IOPCServer> server;
    const HRESULT activated =
        bus.CreateInstance(found->BusName, found->ClassId, IOPCServer::IID, reinterpret_cast<void**>(server.Put()));
    Line("activate " + Hex(activated));
    if (FAILED(activated))
        return 3;

    std::vector<TGroup> held;
    TComPtr<IOPCShutdown> shutdownSink;
    TSlowSink* slowSink = nullptr;
    TComPtr<IUnknown> historySink;
    std::vector<TComPtr<IUnknown>> objects;
    std::vector<std::unique_ptr<TSilentClient>> silent;
    if (part == "additems") {
        return AddItemsPart(*server, args);
    } else if (part == "status") {
        OPCSERVERSTATUS* status = nullptr;
        const HRESULT hr = server->GetStatus(&status);
        Line("status " + Hex(hr));
        FreeServerStatus(status);
    } else if (part == "slowsink") {
        held.push_back(AddGroup(*server, "slow", {}));
        slowSink = new TSlowSink(args.at(0));
        Line("advising");
        Line("advise " + Hex(Advise(*held.back().Object, IOPCDataCallback::IID, slowSink)));
    } else if (part == "shutdown") {
        shutdownSink = MakeObject<TShutdownSink>();
        Line("advise " + Hex(Advise(*server, IOPCShutdown::IID, shutdownSink.Get())));
    } else if (part == "writes") {
        WritesPart(*server, args.at(0), args.at(1), static_cast<uint32_t>(std::stoul(args.at(2))));
    } else if (part == "flood") {
        FloodPart(*server, static_cast<uint32_t>(std::stoul(args.at(0))), held);
    } else if (part == "syncwrites") {
        SyncWritesPart(*server, args.at(0), static_cast<uint32_t>(std::stoul(args.at(1))), held);
    } else if (part == "objects") {
        ObjectsPart(bus, *found, static_cast<uint32_t>(std::stoul(args.at(0))), objects);
    } else if (part == "groups") {
        GroupsPart(*server, static_cast<uint32_t>(std::stoul(args.at(0))), objects);
    } else if (part == "spreadgroups") {
        const uint32_t count = static_cast<uint32_t>(std::stoul(args.at(0)));
        const uint32_t per = static_cast<uint32_t>(std::stoul(args.at(1)));
        std::map<std::string, size_t> answers;
        GroupsPart(*server, per, objects, &answers);
        TComPtr<IClassFactory> factory;
        bus.GetClassObject(found->BusName, found->ClassId, IClassFactory::IID, reinterpret_cast<void**>(factory.Put()));
        for (uint32_t i = 1; factory && i < count; ++i) {
            TComPtr<IOPCServer> more;
            if (FAILED(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(more.Put()))))
                continue;
            GroupsPart(*more, per, objects, &answers, i * per);
            objects.push_back(TComPtr<IUnknown>(more.Get()));
        }
        std::string line = "groups";
        for (const auto& [answer, times] : answers)
            line += " " + answer + "x" + std::to_string(times);
        Line(line);
    } else if (part == "statusloop") {
        for (uint64_t calls = 0;; ++calls) {
            OPCSERVERSTATUS* status = nullptr;
            const HRESULT hr = server->GetStatus(&status);
            FreeServerStatus(status);
            if (calls == 0)
                Line("looping " + Hex(hr));
        }
    } else if (part == "unknown") {
        UnknownItemsPart(*server, static_cast<uint32_t>(std::stoul(args.at(0))),
                         static_cast<uint32_t>(std::stoul(args.at(1))));
    } else if (part == "limits") {
        LimitsPart(*server, args.at(0), held);
    } else if (part == "manyrefs") {
        ManyRefsPart(*server, args.at(0), static_cast<uint32_t>(std::stoul(args.at(1))),
                     static_cast<uint32_t>(std::stoul(args.at(2))), held);
    } else if (part == "worststatus") {
        WorstStatusPart(*server, args.at(1));
    } else if (part == "introspect") {
        IntrospectPart(connection, *server, args.at(0), objects);
    } else if (part == "badsink") {
        BadSinkPart(*server, args.at(0), held);
    } else if (part == "silentsinks") {
        SilentSinksPart(*found, static_cast<uint32_t>(std::stoul(args.at(0))), args.at(1), silent);
    } else if (part == "healthy") {
        HealthyPart(queue, *server, args.at(0), static_cast<uint32_t>(std::stoul(args.at(1))), held);
    } else if (part == "hdaadvise") {
        HistoryAdvisePart(*server, args.at(0), historySink);
    } else if (part == "hdaobjects") {
        HistoryObjectsPart(bus, *found, *server, static_cast<uint32_t>(std::stoul(args.at(0))), args.at(1), objects);
    } else {
        Line("unknown part " + part);
        return 2;
    }
    Line("ready");
    queue.Run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    RegisterOpcBusInterfaces();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PROGID FILE PART ARGS...\n", argv[0]);
        return 2;
    }
    gOut.open(argv[2], std::ios::app);
    try {
        return Run(argv[1], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    } catch (const std::exception& e) {
        Line(std::string("failed ") + e.what());
        return 1;
    }
}
