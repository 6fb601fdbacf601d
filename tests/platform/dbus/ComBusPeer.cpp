// The other processes of the bus tests.
//   server: serves the test class under its bus name (started by the bus
//           from a service file); writes what happens to $QUARN_TEST_EVENTS.
//   holder FILE: a client that activates the class, holds two objects and
//           an advised sink, writes its unique name to FILE and waits.
#include "platform/MainThreadQueue.h"
#include "platform/com/ComObject.h"
#include "platform/dbus/ComBus.h"
#include "tests/platform/dbus/TestCalc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace quarn;
using namespace quarn::test;

namespace {

void Event(const std::string& line)
{
    if (const char* path = std::getenv("QUARN_TEST_EVENTS")) {
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }
}

class TQuietSink final : public TComObject<ITestSink> {
public:
    HRESULT Notify(LPCWSTR) override { return S_OK; }
};

int Serve(TMainThreadQueue& queue)
{
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    if (const char* limit = std::getenv("QUARN_TEST_SINK_TIMEOUT_MS"))
        bus.SinkCallTimeoutMs = std::atoi(limit);
    bus.ClientDisconnected = [](const std::string& peer) { Event("gone " + peer); };
    connection.OnLost([&] {
        Event("lost");
        queue.Quit();
    });
    const TComPtr<IClassFactory> factory = MakeTestCalcFactory();
    bus.RegisterClassObject(TestCalcClass, factory.Get());
    connection.RequestName(TestCalcBusName);
    Event("started " + connection.UniqueName());
    queue.Run();
    return 0;
}

int Hold(TMainThreadQueue& queue, const char* file)
{
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    connection.OnLost([&] { queue.Quit(); });
    TComPtr<ITestCalc> calc, child;
    if (FAILED(bus.CreateInstance(TestCalcBusName, TestCalcClass, ITestCalc::IID, reinterpret_cast<void**>(calc.Put()))) ||
        FAILED(calc->MakeChild(child.Put())))
        return 2;
    TComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    const TComPtr<ITestSink> sink = MakeObject<TQuietSink>();
    if (FAILED(calc.As<IConnectionPointContainer>()->FindConnectionPoint(ITestSink::IID, point.Put())) ||
        FAILED(point->Advise(sink.Get(), &cookie)))
        return 3;
    std::ofstream(file) << connection.UniqueName() << '\n';
    queue.Run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    RegisterTestInterfaces();
    try {
        if (argc >= 2 && std::strcmp(argv[1], "server") == 0)
            return Serve(queue);
        if (argc >= 3 && std::strcmp(argv[1], "holder") == 0)
            return Hold(queue, argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Event(std::string("failed ") + e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s server | holder FILE\n", argv[0]);
    return 2;
}
