// An OPC client in its own process for the end-to-end tests of the server
// on the message bus: activates the class by ProgID (the bus starts the
// server when none runs), calls the server and writes what it got to FILE,
// one line each, then waits for the server's shutdown request.
//   opc_bus_client PROGID FILE
#include "opc/OpcServerRegistration.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDa.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace quarn;

namespace {

// Opened in main before Run starts; the shutdown sink and the bus-lost handler write to it too.
std::ofstream gOut;

// std::endl flushes every line, so a test polling the file sees each result at once and keeps it
// even when this process is killed.
void Line(const std::string& text)
{
    gOut << text << std::endl;
}

std::string Hex(HRESULT hr)
{
    // The cast to unsigned prints a negative HRESULT as its bit pattern: -1 becomes FFFFFFFF.
    // Eight digits and the terminator fit in the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// Receives the server's call over the bus, records the reason and then quits the queue, which lets
// Run return 0.
class TShutdownSink final : public TComObject<IOPCShutdown> {
public:
    HRESULT ShutdownRequest(LPCWSTR reason) override
    {
        Line("shutdown " + WideStringToUtf8(reason));
        MainThreadQueue().Quit();
        return S_OK;
    }
};

// Returns 0 once the queue was told to quit, 2 when the ProgID is not registered and 3 when
// activation fails. Later calls mostly just record their result and go on, so one run yields many
// lines to check.
int Run(const std::string& progId)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    // A lost bus ends the wait as a shutdown request does, with exit code 0; only the line in the
    // file tells the two apart.
    connection.OnLost([&] {
        Line("bus lost");
        queue.Quit();
    });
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

    OPCSERVERSTATUS* status = nullptr;
    const HRESULT statusResult = server->GetStatus(&status);
    Line("status " + Hex(statusResult));
    if (SUCCEEDED(statusResult)) {
        Line("state " + std::to_string(status->dwServerState));
        // Written in hex so that a value with all bits set reads FFFFFFFF.
        Line("bandwidth " + Hex(static_cast<HRESULT>(status->dwBandWidth)));
        Line("vendor " + WideStringToUtf8(status->szVendorInfo));
        Line("started " + std::string(status->ftStartTime.IsZero() ? "zero" : "set"));
        Line("last update " + std::string(status->ftLastUpdateTime.IsZero() ? "zero" : "set"));
        Line("current after start " +
             std::string(status->ftCurrentTime.Value() >= status->ftStartTime.Value() ? "yes" : "no"));
        Line("version " + std::to_string(status->wMajorVersion) + "." + std::to_string(status->wMinorVersion) + "." +
             std::to_string(status->wBuildNumber));
        // The status block belongs to the caller, so it is released here, after the vendor text
        // inside it has been read.
        FreeServerStatus(status);
    }

    LPWSTR text = nullptr;
    const HRESULT textResult = server->GetErrorString(E_INVALIDARG, LOCALE_SYSTEM_DEFAULT, &text);
    Line("error string " + Hex(textResult) + " " + WideStringToUtf8(text));
    CoTaskMemFree(text);

    const TComPtr<IOPCCommon> common = server.As<IOPCCommon>();
    uint32_t count = 0;
    LCID* locales = nullptr;
    if (common && SUCCEEDED(common->QueryAvailableLocaleIDs(&count, &locales)) && count > 0) {
        Line("locales " + std::to_string(count) + " first " + std::to_string(locales[0]));
        CoTaskMemFree(locales);
    }
    // The test expects locale 1 to be refused and 2048 to be accepted, so the locale read back
    // below must be 2048.
    Line("set locale 1 " + Hex(common->SetLocaleID(1)));
    Line("set locale 2048 " + Hex(common->SetLocaleID(LOCALE_SYSTEM_DEFAULT)));
    LCID locale = 0;
    common->GetLocaleID(&locale);
    Line("locale " + std::to_string(locale));
    // Cyrillic letters, a semicolon and a line break must all pass through the call as text.
    Line("client name " + Hex(common->SetClientName(u"клиент; с\nпереводом")));

    OPCHANDLE handle = 0;
    uint32_t revised = 0;
    TComPtr<IUnknown> group;
    // Asks for an update rate of 10 ms. The server may answer with a success code and a slower
    // rate, so the revised rate is written beside the result.
    const HRESULT added = server->AddGroup(u"g1", true, 10, 1, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &handle,
                                           &revised, IOPCGroupStateMgt::IID, group.Put());
    Line("add group " + Hex(added) + " revised " + std::to_string(revised) + (group ? " held" : " none"));
    // Not forced, and the group pointer still holds a reference, so the server reports the group
    // as in use; the lookup by name below shows that the name is gone all the same.
    Line("remove held group " + Hex(server->RemoveGroup(handle, false)));
    TComPtr<IUnknown> again;
    Line("find removed group " + Hex(server->GetGroupByName(u"g1", IOPCGroupStateMgt::IID, again.Put())));

    TComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    const TComPtr<IOPCShutdown> sink = MakeObject<TShutdownSink>();
    HRESULT advised = server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCShutdown::IID, point.Put());
    if (SUCCEEDED(advised))
        advised = point->Advise(sink.Get(), &cookie);
    Line("advise " + Hex(advised));
    // The same sink is offered again to see the connection point refuse a second one. E_POINTER
    // stands in when no connection point was found.
    Line("second advise " + Hex(point ? point->Advise(sink.Get(), &cookie) : E_POINTER));
    // The tests wait for this line, so it must stay the last one before the loop: once it is
    // there, all results above are in the file.
    Line("ready");
    queue.Run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before Run, which makes the first calls through these interfaces.
    RegisterOpcBusInterfaces();
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGID FILE\n", argv[0]);
        return 2;
    }
    // Appending keeps whatever the file already holds.
    gOut.open(argv[2], std::ios::app);
    try {
        return Run(argv[1]);
    } catch (const std::exception& e) {
        Line(std::string("failed ") + e.what());
        return 1;
    }
}
