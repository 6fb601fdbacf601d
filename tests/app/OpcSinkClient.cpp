// An OPC client in its own process that subscribes to items: it activates
// the class by ProgID, adds an active group with the items, asks for
// keep-alive callbacks and advises a data sink, which writes one line per
// callback to FILE. With MODE "fail" the sink answers every callback with
// E_FAIL. It runs until the server lets it go or it is killed.
//   opc_sink_client PROGID FILE MODE ITEMID...
#include "opc/OpcServerRegistration.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace quarn;

namespace {

// Shared by the steps in Run, the sink's callbacks and the error path in main, so FILE shows them
// in the order they happened.
std::ofstream gOut;

// Flushed at once, because another process may follow the file while this one runs, and being
// killed is a normal end for it.
void Line(const std::string& text)
{
    gOut << text << std::endl;
}

// Null, Empty and other values a text cannot show are named.
std::string Text(const Variant& value)
{
    if (value.IsNull())
        return "null";
    // A value whose conversion throws is shown by its type number, so an array of 32-bit integers
    // would read "vt8195". Catching it here keeps one odd value from losing the whole callback
    // line.
    try {
        return value.AsString();
    } catch (const std::exception&) {
        return "vt" + std::to_string(value.VType());
    }
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// Turns data callbacks into lines of text. In fail mode data changes and completed reads are
// answered with E_FAIL, while write and cancel callbacks still get S_OK.
class TDataSink final : public TComObject<IOPCDataCallback> {
public:
    explicit TDataSink(bool fail) : FFail(fail) {}

    HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE, HRESULT, HRESULT, uint32_t count,
                         const OPCHANDLE* clientItems, const Variant* values, const uint16_t* qualities,
                         const FILETIME*, const HRESULT*) override
    {
        // Two items could give "data t0 n2 1=1234/192 2=null/0": client handle, value and quality.
        // A keep-alive callback carries no items and ends after "n0".
        std::string line = "data t" + std::to_string(transactionId) + " n" + std::to_string(count);
        for (uint32_t i = 0; i < count; ++i)
            line += " " + std::to_string(clientItems[i]) + "=" + Text(values[i]) + "/" +
                    std::to_string(qualities[i]);
        Line(line);
        // The line is written before the answer is chosen, so callbacks that are answered with a
        // failure show up in the file as well.
        return FFail ? E_FAIL : S_OK;
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t, const OPCHANDLE*, const Variant*,
                           const uint16_t*, const FILETIME*, const HRESULT*) override
    {
        return FFail ? E_FAIL : S_OK;
    }
    HRESULT OnWriteComplete(uint32_t, OPCHANDLE, HRESULT, uint32_t, const OPCHANDLE*, const HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

private:
    const bool FFail;
};

// Returns 2 for an unknown ProgID, 3 for a failed activation, 4 if the group offers no item
// management, and 0 once the queue has ended. Other failures are logged and the run goes on.
int Run(const std::string& progId, bool fail, const std::vector<std::string>& itemIds)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    // Losing the bus ends queue.Run at the bottom, so the client exits with 0 instead of waiting
    // for callbacks that can no longer come.
    connection.OnLost([&] { queue.Quit(); });
    // The registration supplies both the bus name and the class ID, so the client needs to know no
    // more than the ProgID.
    const std::optional<TRegisteredClass> found = FindRegisteredClass(TClassesRoot(), progId);
    if (!found) {
        Line("not registered " + progId);
        return 2;
    }
    TComPtr<IOPCServer> server;
    const HRESULT activated =
        bus.CreateInstance(found->BusName, found->ClassId, IOPCServer::IID, reinterpret_cast<void**>(server.Put()));
    Line("activate " + Hex(activated));
    if (FAILED(activated))
        return 3;

    OPCHANDLE groupHandle = 0;
    uint32_t revised = 0;
    TComPtr<IUnknown> group;
    // Asks for an active group updated every 100 ms, with 7 as the client's handle for it. The
    // server may choose another rate, which it returns in revised.
    Line("add group " + Hex(server->AddGroup(u"data", true, 100, 7, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT,
                                               &groupHandle, &revised, IOPCItemMgt::IID, group.Put())));
    const TComPtr<IOPCItemMgt> items = group.As<IOPCItemMgt>();
    if (!items)
        return 4;
    std::vector<std::u16string> ids;
    for (const std::string& id : itemIds)
        ids.push_back(Utf8ToUtf16(id));
    // Filled after ids is complete: the definitions point into those strings, and a further
    // push_back could move them. Both have to live until AddItems returns.
    std::vector<OPCITEMDEF> definitions(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        definitions[i].szItemID = ids[i].data();
        definitions[i].bActive = true;
        // Handles count from 1 in the order of the arguments, so "1=" in a data line is the first
        // ITEMID.
        definitions[i].hClient = static_cast<OPCHANDLE>(i + 1);
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    // The log has the overall result alone; 00000001 (S_FALSE) means that at least one item was
    // refused.
    Line("add items " + Hex(items->AddItems(static_cast<uint32_t>(definitions.size()), definitions.data(), &results,
                                            &errors)));
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    // An optional interface: without it the line is left out and the subscription works without
    // keep-alive. The 200 ms are a request, and the server returns its own figure.
    if (const TComPtr<IOPCGroupStateMgt2> state = group.As<IOPCGroupStateMgt2>()) {
        uint32_t keepAlive = 0;
        Line("keep alive " + Hex(state->SetKeepAlive(200, &keepAlive)));
    }

    TComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    // This reference keeps the sink alive while the queue runs.
    const TComPtr<IOPCDataCallback> sink = MakeObject<TDataSink>(fail);
    // Advised last, when the group already has its items. The lookup and the subscription share
    // one result, so a failure of either appears in the same line.
    HRESULT advised = group.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::IID, point.Put());
    if (SUCCEEDED(advised))
        advised = point->Advise(sink.Get(), &cookie);
    Line("advise " + Hex(advised));
    Line("ready");
    // Blocks here for the rest of the client's life; "ready" before it tells a watching process
    // that the setup is over.
    queue.Run();
    return 0;
}

} // namespace

// The exit code is 2 for too few arguments, 1 for an exception, otherwise that of Run. A MODE
// other than "fail" gives a sink that accepts everything, and with no ITEMID the group stays
// empty.
int main(int argc, char** argv)
{
    RegisterOpcBusInterfaces();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PROGID FILE MODE ITEMID...\n", argv[0]);
        return 2;
    }
    // Appending keeps the lines of an earlier client that was given the same file.
    gOut.open(argv[2], std::ios::app);
    try {
        return Run(argv[1], std::string(argv[3]) == "fail", std::vector<std::string>(argv + 4, argv + argc));
    } catch (const std::exception& e) {
        Line(std::string("failed ") + e.what());
        return 1;
    }
}
