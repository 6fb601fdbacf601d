#include "platform/MainThreadQueue.h"
#include "platform/com/ComObject.h"
#include "platform/dbus/ComBus.h"
#include "tests/platform/dbus/TestCalc.h"
#include "tests/support/DbusDaemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace quarn::test {
namespace {

using namespace std::chrono;

class TRecordingSink final : public TComObject<ITestSink> {
public:
    HRESULT Notify(LPCWSTR text) override
    {
        Texts.push_back(WideStringToUtf8(text));
        return S_OK;
    }
    std::vector<std::string> Texts;
    TComPtr<IUnknown> Held; // goes when the sink goes
};

// SIGSTOP takes effect a moment after kill returns.
bool Frozen(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's realloc always moves the block, and sd-bus grows its
// read buffer to the whole message at every read of the socket: each read
// of a 32 MB message copies all of it and parks the old copy in the
// sanitizer's quarantine. The server's quarantine is kept small, so that
// what it frees goes back, and a big call may take longer.
const std::vector<std::string> kSanitizerEnv = {"ASAN_OPTIONS=quarantine_size_mb=16"};
constexpr uint64_t kBigCallTimeoutUs = 240'000'000;
#else
const std::vector<std::string> kSanitizerEnv;
constexpr uint64_t kBigCallTimeoutUs = 60'000'000;
#endif

class ComBusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CreateMainThreadQueue();
        RegisterTestInterfaces();
    }

    void SetUp() override
    {
        std::vector<std::string> env{"QUARN_TEST_EVENTS=" + Events(), "QUARN_TEST_SINK_TIMEOUT_MS=400"};
        env.insert(env.end(), kSanitizerEnv.begin(), kSanitizerEnv.end());
        FDaemon = std::make_unique<TDbusDaemon>(std::move(env));
        FDaemon->AddService(TestCalcBusName, std::string(QUARN_COMBUS_PEER) + " server");
        FConnection = std::make_unique<TBusConnection>(FDaemon->Address());
        FBus = std::make_unique<TComBus>(*FConnection);
    }

    void TearDown() override
    {
        FBus.reset();
        FConnection.reset();
        FDaemon.reset();
    }

    std::string Events() const { return FDir.File("events"); }
    size_t EventCount(const std::string& line) const
    {
        std::istringstream in(ReadFile(Events()));
        size_t count = 0;
        for (std::string text; std::getline(in, text);)
            count += text == line ? 1 : 0;
        return count;
    }
    // Serves this process's queue while waiting (peers-gone notices arrive there).
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        return MainThreadQueue().WaitServing(done, timeoutMs);
    }

    TComPtr<ITestCalc> Activate()
    {
        TComPtr<ITestCalc> calc;
        EXPECT_EQ(FBus->CreateInstance(TestCalcBusName, TestCalcClass, ITestCalc::IID,
                                       reinterpret_cast<void**>(calc.Put())),
                  S_OK);
        return calc;
    }

    std::string ServerName() const
    {
        const TBusReply owner = FConnection->Call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  {TBusValue::String(TestCalcBusName)}, 5000);
        return owner.Ok() ? owner.Values.at(0).Text : std::string();
    }

    // A client in its own process that holds objects and an advised sink.
    std::string StartHolder(TPeerProcess& holder)
    {
        const std::string file = FDir.File("holder" + std::to_string(++FHolders));
        const bool started = holder.Start({QUARN_COMBUS_PEER, "holder", file}, {"QUARN_DBUS_ADDRESS=" + FDaemon->Address()},
                                          FDir.File("holder.log"), false, [&] { return !ReadFile(file).empty(); });
        EXPECT_TRUE(started) << ReadFile(FDir.File("holder.log"));
        std::string name = ReadFile(file);
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    }

    TempDir FDir;
    std::unique_ptr<TDbusDaemon> FDaemon;
    std::unique_ptr<TBusConnection> FConnection;
    std::unique_ptr<TComBus> FBus;
    int FHolders = 0;
};

TEST_F(ComBusTest, TheBusStartsTheServerAndCallsCarryEveryKindOfValue)
{
    EXPECT_TRUE(ServerName().empty()) << "no server runs before the first activation";
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    EXPECT_EQ(EventCount("started " + ServerName()), 1u);

    int32_t sum = 0;
    EXPECT_EQ(calc->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(calc->Add(INT32_MAX, 1, &sum), S_OK);
    EXPECT_EQ(sum, INT32_MIN);

    for (const std::u16string text : {u"", u"Отключение OPC клиента", u"𝄞 line\nbreak; and \"quotes\""}) {
        LPWSTR copy = nullptr;
        ASSERT_EQ(calc->Echo(text.c_str(), &copy), S_OK);
        EXPECT_EQ(WideStringView(copy), text);
        CoTaskMemFree(copy);
    }

    for (const Variant& value : {Variant(), Variant::Null(), Variant(static_cast<short>(-7)), Variant(3000000000u),
                                 Variant(0.1), Variant::FromDateTime(45123.5), Variant("строка")}) {
        Variant copy;
        ASSERT_EQ(calc->EchoValue(value, &copy), S_OK);
        EXPECT_EQ(copy, value);
    }

    const TGUID id = CreateGUID();
    const FILETIME time = FILETIME::FromValue(133'000'000'000'000'000ull);
    TGUID idCopy;
    FILETIME timeCopy;
    ASSERT_EQ(calc->EchoStamp(id, time, &idCopy, &timeCopy), S_OK);
    EXPECT_EQ(idCopy, id);
    EXPECT_EQ(timeCopy, time);

    const int32_t items[] = {1, -2, 2000000000, 2000000000};
    int64_t total = 0;
    EXPECT_EQ(calc->Sum(4, items, &total), S_OK);
    EXPECT_EQ(total, 3999999999);
    EXPECT_EQ(calc->Sum(0, nullptr, &total), S_OK);
    EXPECT_EQ(total, 0);
}

TEST_F(ComBusTest, ARunningServerIsReachedWithoutItsServiceFile)
{
    std::remove((FDaemon->ServiceDir() + "/" + TestCalcBusName + ".service").c_str());
    TPeerProcess server;
    ASSERT_TRUE(server.Start({QUARN_COMBUS_PEER, "server"},
                             {"QUARN_DBUS_ADDRESS=" + FDaemon->Address(), "QUARN_TEST_EVENTS=" + Events()},
                             FDir.File("server.log"), true, [&] { return !ServerName().empty(); }))
        << ReadFile(FDir.File("server.log"));
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), S_OK);

    struct TCase {
        const char* Name;
        std::string BusName;
        TCLSID Class;
    } const unknown[] = {{"no server and no service file", "org.quarn.Test.Nobody", TestCalcClass},
                         {"a server without that class", TestCalcBusName, CreateGUID()}};
    for (const TCase& c : unknown) {
        SCOPED_TRACE(c.Name);
        TComPtr<ITestCalc> none;
        EXPECT_EQ(FBus->CreateInstance(c.BusName, c.Class, ITestCalc::IID, reinterpret_cast<void**>(none.Put())),
                  REGDB_E_CLASSNOTREG);
        EXPECT_FALSE(none);
    }
}

TEST_F(ComBusTest, BadCallsAreAnsweredWithErrors)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    const std::string server = ServerName();
    // An object of our own, made by a raw call, to aim bad calls at.
    TBusWriter iid({});
    iid.Write(ITestCalc::IID);
    const TBusReply made = FConnection->Call(server, ClassObjectPath(TestCalcClass), BusInterfaceName("IClassFactory"),
                                             "CreateInstance", {TBusValue::Path("/"), iid.Values()[0]}, 5000);
    ASSERT_TRUE(made.Ok()) << made.ErrorText;
    ASSERT_EQ(SignatureOf(made.Values), "io");
    const std::string path = made.Values[1].Text;
    const std::string calcName = BusInterfaceName("ITestCalc");

    TBusWriter shortGuid({});
    shortGuid.Write(CreateGUID());
    shortGuid.Values()[0].Items.pop_back();
    struct TCase {
        const char* Name;
        std::string Path;
        std::string Interface;
        std::string Member;
        TBusValues Args;
        std::string Error; // or
        HRESULT Result;
    };
    const TBusValue oneItem = TBusValue::Array("i", {TBusValue::Int32(5)});
    const TCase cases[] = {
        {"wrong signature", path, calcName, "Add", {TBusValue::String("2")}, BusErrorInvalidArgs, 0},
        {"missing argument", path, calcName, "Add", {TBusValue::Int32(2)}, BusErrorInvalidArgs, 0},
        {"unknown method", path, calcName, "Divide", {}, BusErrorUnknownMethod, 0},
        {"unknown interface", path, "org.quarn.com.INothing", "Add", {}, BusErrorUnknownInterface, 0},
        {"interface the object lacks", path, BusInterfaceName("IEnumString"), "Reset", {}, BusErrorUnknownInterface, 0},
        {"unknown path", "/org/quarn/obj/999999", calcName, "Add", {}, BusErrorUnknownObject, 0},
        {"path outside the objects", "/org/quarn", calcName, "Add", {}, BusErrorUnknownObject, 0},
        {"count beyond every allocation", path, calcName, "Sum", {TBusValue::UInt32(0xFFFFFFFFu), oneItem}, "", E_INVALIDARG},
        {"count above the array", path, calcName, "Sum", {TBusValue::UInt32(2), oneItem}, "", E_INVALIDARG},
        {"short interface ID", path, BusInterfaceName("IUnknown"), "QueryInterface", shortGuid.Values(), BusErrorInvalidArgs, 0},
        {"variant of the wrong kind", path, calcName, "EchoValue",
         {TBusValue::Struct({TBusValue::UInt16(VT_I4), TBusValue::Boxed(TBusValue::String("1"))})}, "", E_INVALIDARG},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBusReply reply = FConnection->Call(server, c.Path, c.Interface, c.Member, c.Args, 5000);
        if (!c.Error.empty()) {
            EXPECT_EQ(reply.ErrorName, c.Error);
        } else {
            ASSERT_TRUE(reply.Ok()) << reply.ErrorText;
            // A failure answers the whole form the method is described with.
            const TBusMethod* method = FindBusInterface(c.Interface)->Find(c.Member);
            EXPECT_EQ(SignatureOf(reply.Values), "i" + method->OutSignature);
            EXPECT_EQ(reply.Values[0].Int, c.Result);
        }
    }
    TBusWriter unknownIid({});
    unknownIid.Write(CreateGUID());
    const TBusReply noInterface =
        FConnection->Call(server, path, BusInterfaceName("IUnknown"), "QueryInterface", unknownIid.Values(), 5000);
    ASSERT_TRUE(noInterface.Ok());
    EXPECT_EQ(noInterface.Values[0].Int, E_NOINTERFACE);

    // Another client's call on our object is refused; ours still works.
    TBusConnection other(FDaemon->Address());
    const TBusValues add{TBusValue::Int32(1), TBusValue::Int32(2)};
    EXPECT_EQ(other.Call(server, path, calcName, "Add", add, 5000).ErrorName, BusErrorAccessDenied);
    const TBusReply mine = FConnection->Call(server, path, calcName, "Add", add, 5000);
    ASSERT_TRUE(mine.Ok());
    EXPECT_EQ(mine.Values.at(1).Int, 3);

    // Its release by another client is refused too; ours ends the object.
    EXPECT_EQ(other.Call(server, path, BusInterfaceName("IUnknown"), "Release", {TBusValue::UInt32(1)}, 5000).ErrorName,
              BusErrorAccessDenied);
    EXPECT_TRUE(FConnection->Call(server, path, BusInterfaceName("IUnknown"), "Release", {TBusValue::UInt32(1)}, 5000).Ok());
    EXPECT_EQ(FConnection->Call(server, path, calcName, "Add", add, 5000).ErrorName, BusErrorUnknownObject);
}

namespace {

// The resident memory of a process, in MB.
double ResidentMB(pid_t pid)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A raw connection that sends what our own proxies never would.
class TRawBus {
public:
    explicit TRawBus(const std::string& address)
    {
        if (sd_bus_new(&FBus) < 0 || sd_bus_set_address(FBus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(FBus, 1) < 0 || sd_bus_start(FBus) < 0)
            ADD_FAILURE() << "no raw connection";
    }
    ~TRawBus() { sd_bus_flush_close_unref(FBus); }

    // Path.Interface.Member with one array of Count tiny variants ("a(qv)",
    // about 8 bytes each on the wire, one value each once read): the error's
    // name, "" for an answer.
    std::string CallWithVariants(const std::string& destination, const std::string& path,
                                 const std::string& interface, const std::string& member, size_t count)
    {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(FBus, &m, destination.c_str(), path.c_str(), interface.c_str(), member.c_str());
        sd_bus_message_open_container(m, 'a', "(qv)");
        for (size_t i = 0; i < count; ++i)
            sd_bus_message_append(m, "(qv)", uint16_t{17}, "y", uint8_t{1});
        sd_bus_message_close_container(m);
        return Send(m);
    }
    // Member with a count and an array of Count integers ("uai").
    std::string CallWithIntegers(const std::string& destination, const std::string& path, const std::string& interface,
                                 const std::string& member, uint32_t count)
    {
        std::vector<int32_t> items(count, 1);
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(FBus, &m, destination.c_str(), path.c_str(), interface.c_str(), member.c_str());
        sd_bus_message_append(m, "u", count);
        sd_bus_message_append_array(m, 'i', items.data(), items.size() * sizeof(int32_t));
        return Send(m);
    }

private:
    std::string Send(sd_bus_message* m)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call(FBus, m, kBigCallTimeoutUs, &error, &reply);
        std::string name = r >= 0 ? "" : error.name ? error.name : "failed";
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(m);
        return name;
    }

    sd_bus* FBus = nullptr;
};

} // namespace

// A message is judged by its header before its arguments are read: one of
// nearly 32 MB, whose arrays would make millions of values, to an unknown
// object, to another client's object or with the wrong signature leaves
// the server's memory where it was; an array longer than the method takes
// is refused unread.
TEST_F(ComBusTest, ABigMessageIsRefusedFromItsHeaderAndLeavesTheServersMemoryAsItWas)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    const std::string server = ServerName();
    const TBusReply pid = FConnection->Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "GetConnectionUnixProcessID", {TBusValue::String(server)}, 5000);
    ASSERT_TRUE(pid.Ok()) << pid.ErrorText;
    const pid_t serverPid = static_cast<pid_t>(pid.Values.at(0).UInt);
    TBusWriter iid({});
    iid.Write(ITestCalc::IID);
    const TBusReply made = FConnection->Call(server, ClassObjectPath(TestCalcClass), BusInterfaceName("IClassFactory"),
                                             "CreateInstance", {TBusValue::Path("/"), iid.Values()[0]}, 5000);
    ASSERT_TRUE(made.Ok()) << made.ErrorText;
    const std::string ours = made.Values.at(1).Text;
    const std::string calcName = BusInterfaceName("ITestCalc");

    TRawBus raw(FDaemon->Address());
    constexpr size_t kVariants = 3'700'000; // just under the bus's 32 MB
    const double before = ResidentMB(serverPid);
    const struct {
        const char* Name;
        std::string Path;
        const char* Member;
        const char* Error;
    } cases[] = {
        {"unknown object", "/org/quarn/obj/999999", "Add", BusErrorUnknownObject},
        {"another client's object", ours, "Add", BusErrorAccessDenied},
        {"wrong signature", ClassObjectPath(TestCalcClass), "Add", BusErrorInvalidArgs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(raw.CallWithVariants(server, c.Path, calcName, c.Member, kVariants), c.Error);
        EXPECT_LT(ResidentMB(serverPid), before + 64);
        int32_t sum = 0;
        EXPECT_EQ(calc->Add(40, 2, &sum), S_OK);
        EXPECT_EQ(sum, 42);
    }
    // The signature is right, the array longer than Sum takes.
    EXPECT_EQ(FConnection->Call(server, ours, calcName, "Sum",
                                {TBusValue::UInt32(2), TBusValue::Array("i", {TBusValue::Int32(1), TBusValue::Int32(2)})},
                                5000)
                  .ErrorName,
              "");
    const TBusReply tooLong = [&] {
        std::vector<int32_t> items(MaxSumItems + 1, 1);
        return FConnection->Call(server, ours, calcName, "Sum",
                                 {TBusValue::UInt32(MaxSumItems + 1), TBusValue::PackedArray('i', items.data(), items.size())},
                                 30000);
    }();
    EXPECT_EQ(tooLong.ErrorName, BusErrorInvalidArgs);
    EXPECT_LT(ResidentMB(serverPid), before + 64);
}

// Every thread of the program starts with a signal stack of its own, so
// that a stack overflow on it still leaves a crash report: the bus
// thread too, which reads the connection while the main thread is busy.
TEST_F(ComBusTest, TheBusThreadHasASignalStackOfItsOwn)
{
    TBusConnection serving(FDaemon->Address());
    std::mutex lock;
    std::map<std::thread::id, bool> checkedOn; // the thread and whether it had its signal stack
    serving.Serve(
        "/org/quarn/test", [](const TBusCall&) { return TBusReply::Good({}); },
        [&](const TBusCall&, TArgumentLimits&) {
            stack_t current{};
            sigaltstack(nullptr, &current);
            std::lock_guard guard(lock);
            checkedOn[std::this_thread::get_id()] = !(current.ss_flags & SS_DISABLE);
            return TBusReply::Error(BusErrorUnknownObject, "nothing here");
        });
    // The main thread is busy: the bus thread reads the calls.
    std::atomic<bool> done{false};
    std::thread caller([&] {
        TBusConnection calling(FDaemon->Address());
        for (int i = 0; i < 5; ++i)
            calling.Call(serving.UniqueName(), "/org/quarn/test/x", "org.quarn.Test", "Nothing", {}, 5000, false);
        done = true;
    });
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    caller.join();
    std::lock_guard guard(lock);
    ASSERT_FALSE(checkedOn.empty());
    for (const auto& [thread, hadStack] : checkedOn) {
        EXPECT_NE(thread, std::this_thread::get_id());
        EXPECT_TRUE(hadStack);
    }
}

TEST_F(ComBusTest, ObjectsHandedOutAreProxiesThatEndWithTheirLastReference)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TComPtr<ITestCalc> child;
    ASSERT_EQ(calc->MakeChild(child.Put()), S_OK);
    ASSERT_TRUE(child);
    int32_t sum = 0;
    EXPECT_EQ(child->Add(1, 1, &sum), S_OK);
    EXPECT_EQ(sum, 2);
    // The same object asked for twice is one proxy.
    TComPtr<IUnknown> a = child.As<IUnknown>();
    TComPtr<IUnknown> b = child.As<IConnectionPointContainer>().As<IUnknown>();
    EXPECT_EQ(a.Get(), b.Get());
    HRESULT hr = S_OK;
    EXPECT_FALSE(child.As<IEnumString>(&hr));
    EXPECT_EQ(hr, E_NOINTERFACE);
    a.Reset();
    b.Reset();
    child.Reset();
    // The server has let go of the child (the second object it handed us).
    const TBusReply owned = FConnection->Call(ServerName(), "/org/quarn/obj/2", BusInterfaceName("ITestCalc"), "Add",
                                              {TBusValue::Int32(1), TBusValue::Int32(2)}, 5000);
    EXPECT_EQ(owned.ErrorName, BusErrorUnknownObject);
}

TEST_F(ComBusTest, SinksAreCalledWithATimeLimitSoAFrozenClientHoldsTheServerOnlyThatLong)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(calc.As<IConnectionPointContainer>()->FindConnectionPoint(ITestSink::IID, point.Put()), S_OK);
    TIID pointIid;
    EXPECT_EQ(point->GetConnectionInterface(&pointIid), S_OK);
    EXPECT_EQ(pointIid, ITestSink::IID);
    TComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(calc.As<IConnectionPointContainer>()->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* listed[2] = {};
    uint32_t fetched = 0;
    EXPECT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.Get()) << "the same server object is the same proxy";
    listed[0]->Release();

    const TComPtr<TRecordingSink> sink = MakeObject<TRecordingSink>();
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ITestSink*>(sink.Get()), &cookie), S_OK);
    uint32_t delivered = 0, failed = 0;
    ASSERT_EQ(calc->NotifyAll(u"раз", &delivered, &failed), S_OK);
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(sink->Texts, std::vector<std::string>{"раз"}) << "the sink ran while our call waited";

    TPeerProcess holder;
    StartHolder(holder);
    ASSERT_EQ(calc->NotifyAll(u"два", &delivered, &failed), S_OK);
    EXPECT_EQ(delivered, 2u);

    // A frozen client: its sink never answers. The server gives up on it
    // after its limit (400 ms here) and still reaches us.
    ::kill(holder.Pid(), SIGSTOP);
    const auto start = steady_clock::now();
    ASSERT_EQ(calc->NotifyAll(u"три", &delivered, &failed), S_OK);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    ::kill(holder.Pid(), SIGCONT);
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(failed, 1u);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 10000);
    EXPECT_EQ(sink->Texts.back(), "три");

    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(ComBusTest, AClientThatDiesReleasesEverythingOnceWhileAnotherWorksOn)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TPeerProcess first, second;
    const std::string firstName = StartHolder(first);
    const std::string secondName = StartHolder(second);
    ASSERT_FALSE(firstName.empty());
    uint32_t delivered = 0, failed = 0;
    ASSERT_EQ(calc->NotifyAll(u"все", &delivered, &failed), S_OK);
    EXPECT_EQ(delivered, 2u);

    first.Kill();
    ASSERT_TRUE(WaitFor([&] { return EventCount("gone " + firstName) == 1; })) << ReadFile(Events());
    // The dead client's sink is gone with it: no call goes to it any more.
    ASSERT_EQ(calc->NotifyAll(u"после", &delivered, &failed), S_OK);
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(failed, 0u);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(20, 22, &sum), S_OK);
    EXPECT_EQ(EventCount("gone " + firstName), 1u);
    EXPECT_EQ(EventCount("gone " + secondName), 0u);
    second.Stop(2000);
    EXPECT_TRUE(WaitFor([&] { return EventCount("gone " + secondName) == 1; }));
}

TEST_F(ComBusTest, AClientFloodingCallsIsRefusedBeyondItsShareAndServedAgainAfterwards)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    const std::string server = ServerName();
    TBusConnection flooder(FDaemon->Address());
    TBusWriter iid({});
    iid.Write(ITestCalc::IID);
    const TBusReply made = flooder.Call(server, ClassObjectPath(TestCalcClass), BusInterfaceName("IClassFactory"),
                                        "CreateInstance", {TBusValue::Path("/"), iid.Values()[0]}, 5000);
    ASSERT_TRUE(made.Ok());
    const std::string path = made.Values.at(1).Text;
    const TBusValues add{TBusValue::Int32(1), TBusValue::Int32(2)};

    // Two frozen clients hold the server's main thread for two sink time
    // limits; meanwhile the flooder's calls pile up.
    TPeerProcess frozen1, frozen2;
    StartHolder(frozen1);
    StartHolder(frozen2);
    ::kill(frozen1.Pid(), SIGSTOP);
    ::kill(frozen2.Pid(), SIGSTOP);
    TBusReply refused;
    std::thread flood([&] {
        std::this_thread::sleep_for(milliseconds(100));
        for (size_t i = 0; i < TBusConnection::MaxPendingPerSender + 50; ++i)
            flooder.Notify(server, path, BusInterfaceName("ITestCalc"), "Add", add);
        refused = flooder.Call(server, path, BusInterfaceName("ITestCalc"), "Add", add, 5000);
    });
    uint32_t delivered = 0, failed = 0;
    EXPECT_EQ(calc->NotifyAll(u"занят", &delivered, &failed), S_OK);
    flood.join();
    ::kill(frozen1.Pid(), SIGCONT);
    ::kill(frozen2.Pid(), SIGCONT);
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(refused.ErrorName, BusErrorLimitsExceeded);
    EXPECT_EQ(BusErrorToHResult(refused.ErrorName), RPC_E_SERVERCALL_RETRYLATER);

    // Once the pile is served the flooder is answered again, and so is everyone
    // else. Serving it takes a moment on a busy machine: retry later, as told.
    TBusReply later;
    const auto deadline = steady_clock::now() + seconds(10);
    do {
        later = flooder.Call(server, path, BusInterfaceName("ITestCalc"), "Add", add, 5000);
        if (later.ErrorName == BusErrorLimitsExceeded)
            std::this_thread::sleep_for(milliseconds(50));
    } while (later.ErrorName == BusErrorLimitsExceeded && steady_clock::now() < deadline);
    ASSERT_TRUE(later.Ok()) << later.ErrorName;
    EXPECT_EQ(later.Values.at(1).Int, 3);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(2, 2, &sum), S_OK);
}

TEST_F(ComBusTest, ForcedDisconnectionAnswersEveryLaterCall)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TComPtr<ITestCalc> child;
    ASSERT_EQ(calc->MakeChild(child.Put()), S_OK);
    EXPECT_EQ(child->CutOff(), S_OK);
    EXPECT_EQ(child->CutOff(), RPC_E_DISCONNECTED);
    int32_t sum = 0;
    EXPECT_EQ(child->Add(1, 2, &sum), RPC_E_DISCONNECTED);
    EXPECT_EQ(child.As<IConnectionPointContainer>().Get(), nullptr);
    EXPECT_EQ(calc->Add(1, 2, &sum), S_OK) << "only that object is cut off";
}

TEST_F(ComBusTest, TheBusGoingAwayEndsCallsAndIsReportedOnce)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    int lost = 0;
    FConnection->OnLost([&] { ++lost; });
    FDaemon->Kill();
    ASSERT_TRUE(WaitFor([&] { return lost > 0; }));
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), RPC_E_DISCONNECTED);
    EXPECT_FALSE(FConnection->Connected());
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(WaitFor([&] { return EventCount("lost") == 1; })) << "the server saw it too";
}

TEST_F(ComBusTest, AWaitingCallKeepsServingTheMainThreadAndOtherCallersUntilItsTimeLimit)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TPeerProcess frozen;
    const std::string frozenName = StartHolder(frozen);
    ASSERT_FALSE(frozenName.empty());
    ::kill(frozen.Pid(), SIGSTOP);
    ASSERT_TRUE(WaitFor([&] { return Frozen(frozen.Pid()); }));

    // Runs on the main thread while its call to the frozen peer waits: a
    // nested call of its own, and a worker whose calls must be answered
    // although the main thread is the one reading the connection.
    std::atomic<bool> waiting{true};
    std::atomic<int> workerAnswers{0};
    std::atomic<int> workerWrong{0};
    std::thread worker;
    HRESULT nested = E_FAIL;
    int32_t nestedSum = 0;
    MainThreadQueue().Post([&] {
        nested = calc->Add(20, 22, &nestedSum);
        worker = std::thread([&] {
            for (int32_t i = 0; waiting; ++i) {
                int32_t sum = 0;
                if (calc->Add(i, 1, &sum) == S_OK && sum == i + 1)
                    ++workerAnswers;
                else
                    ++workerWrong;
            }
        });
    });
    const auto start = steady_clock::now();
    const TBusReply reply = FConnection->Call(frozenName, "/", "org.quarn.Test.Nothing", "Ping", {}, 700);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    waiting = false;
    if (worker.joinable())
        worker.join();
    ::kill(frozen.Pid(), SIGCONT);

    EXPECT_EQ(reply.ErrorName, BusErrorNoReply);
    EXPECT_EQ(BusErrorToHResult(reply.ErrorName), RPC_E_TIMEOUT);
    EXPECT_GE(took, 600);
    EXPECT_LT(took, 5000) << "the time limit of the call, not the guard behind it";
    EXPECT_EQ(nested, S_OK);
    EXPECT_EQ(nestedSum, 42);
    EXPECT_GT(workerAnswers, 0);
    EXPECT_EQ(workerWrong, 0);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), S_OK) << "the connection is read again once nobody waits";
    EXPECT_EQ(sum, 3);
}

TEST_F(ComBusTest, TheBusGoingAwayEndsACallThatWaitsAtOnce)
{
    const TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TPeerProcess frozen;
    const std::string frozenName = StartHolder(frozen);
    ::kill(frozen.Pid(), SIGSTOP);
    ASSERT_TRUE(WaitFor([&] { return Frozen(frozen.Pid()); }));
    int lost = 0;
    FConnection->OnLost([&] { ++lost; });
    MainThreadQueue().Post([&] { FDaemon->Kill(); });
    const auto start = steady_clock::now();
    const TBusReply reply = FConnection->Call(frozenName, "/", "org.quarn.Test.Nothing", "Ping", {}, 30000);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    ::kill(frozen.Pid(), SIGCONT);
    EXPECT_EQ(reply.ErrorName, BusErrorDisconnected);
    EXPECT_LT(took, 10000);
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(1, 2, &sum), RPC_E_DISCONNECTED);
    EXPECT_TRUE(WaitFor([&] { return lost > 0; }));
    WaitFor([] { return false; }, 100);
    EXPECT_EQ(lost, 1);
}

// At a stop the connection is closed while a callback thread still waits
// for a client that does not answer: the call ends then, as disconnected,
// and the closed connection is not touched by it afterwards.
TEST_F(ComBusTest, ClosingTheConnectionEndsACallThatAnotherThreadWaitsIn)
{
    TBusConnection serving(FDaemon->Address());
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false;
    bool release = false;
    serving.Serve("/org/quarn/test", [](const TBusCall&) { return TBusReply::Good({}); },
                  [&](const TBusCall&, TArgumentLimits&) {
                      std::unique_lock guard(lock);
                      arrived = true;
                      changed.notify_all();
                      changed.wait(guard, [&] { return release; });
                      return TBusReply::Error(BusErrorUnknownObject, "nothing here");
                  });
    auto calling = std::make_unique<TBusConnection>(FDaemon->Address());
    TBusReply reply;
    std::thread caller([&, connection = calling.get()] {
        reply = connection->Call(serving.UniqueName(), "/org/quarn/test/x", "org.quarn.Test", "Wait", {}, 3000, false);
    });
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return arrived; }));
    }
    calling.reset();
    caller.join();
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(reply.ErrorName, BusErrorDisconnected);
}

// A call whose job the closing main-thread queue drops unrun is let go with
// its connection: the child ends cleanly, and under LeakSanitizer its exit
// would report the message and the connection it holds.
TEST_F(ComBusTest, ACallDroppedByTheClosingQueueIsLetGoWithItsConnection)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TBusConnection serving(FDaemon->Address());
            std::mutex lock;
            std::condition_variable changed;
            int checked = 0;
            serving.Serve("/org/quarn/test", [](const TBusCall&) { return TBusReply::Good({}); },
                          [&](const TBusCall&, TArgumentLimits&) {
                              std::lock_guard guard(lock);
                              ++checked;
                              changed.notify_all();
                              return TBusReply::Good({});
                          });
            auto calling = std::make_unique<TBusConnection>(FDaemon->Address());
            const auto call = [&] {
                calling->Call(serving.UniqueName(), "/org/quarn/test/x", "org.quarn.Test", "Wait", {}, 60000, false);
            };
            const auto waitChecked = [&](int count) {
                std::unique_lock guard(lock);
                if (!changed.wait_for(guard, std::chrono::seconds(30), [&] { return checked >= count; }))
                    std::_Exit(2);
            };
            std::thread first(call);
            waitChecked(1);
            // The bus thread takes calls one by one: once the second is
            // checked, the first is in the queue, unserved.
            std::thread second(call);
            waitChecked(2);
            MainThreadQueue().Close();
            calling.reset();
            first.join();
            second.join();
            FBus.reset();
            FConnection.reset();
            FDaemon.reset(); // it would hold the death test's pipe open
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// An object of ours may hold a peer's object after the bus went away (a
// server object still holding a client's sink): calls on it fail as
// disconnected, and its last release reaches nothing that is gone.
TEST_F(ComBusTest, AProxyThatOutlivesItsBusAnswersDisconnectedAndIsReleasedSafely)
{
    TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    int32_t sum = 0;
    ASSERT_EQ(calc->Add(2, 3, &sum), S_OK);
    FBus.reset();
    EXPECT_EQ(calc->Add(2, 3, &sum), RPC_E_DISCONNECTED);
    calc.Reset();
    // A new bus on the same connection serves and imports as before.
    FBus = std::make_unique<TComBus>(*FConnection);
    const TComPtr<ITestCalc> again = Activate();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Add(4, 5, &sum), S_OK);
    EXPECT_EQ(sum, 9);
}

// Closing the bus lets go of what it serves and fails later calls while
// the bus object itself lives on, for calls still under way on other
// threads, until its owner destroys it.
TEST_F(ComBusTest, AClosedBusLetsGoOfWhatItServesAndOutlivesTheClose)
{
    TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(calc.As<IConnectionPointContainer>()->FindConnectionPoint(ITestSink::IID, point.Put()), S_OK);
    const TComPtr<TRecordingSink> sink = MakeObject<TRecordingSink>();
    const auto references = [&] {
        const uint32_t count = sink->AddRef();
        sink->Release();
        return count - 1;
    };
    const uint32_t alone = references();
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ITestSink*>(sink.Get()), &cookie), S_OK);
    ASSERT_GT(references(), alone) << "the bus holds the sink it serves";

    FBus->Close();
    EXPECT_EQ(references(), alone) << "the bus let go of the sink";
    int32_t sum = 0;
    EXPECT_EQ(calc->Add(2, 3, &sum), RPC_E_DISCONNECTED);
    FBus->Close();
    point.Reset();
    calc.Reset();
    FBus.reset();
}

// A proxy whose last holder the close lets go of (a served sink that holds
// the peer's object) leaves nothing behind: a second close and the bus's
// end touch no freed proxy.
TEST_F(ComBusTest, AProxyLetGoOfDuringTheCloseLeavesNothingBehind)
{
    TComPtr<ITestCalc> calc = Activate();
    ASSERT_TRUE(calc);
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(calc.As<IConnectionPointContainer>()->FindConnectionPoint(ITestSink::IID, point.Put()), S_OK);
    TComPtr<TRecordingSink> sink = MakeObject<TRecordingSink>();
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<ITestSink*>(sink.Get()), &cookie), S_OK);
    sink->Held = calc.As<IUnknown>();
    point.Reset();
    calc.Reset();
    sink.Reset(); // the bus's export holds the sink, the sink the peer's object

    FBus->Close();
    FBus->Close();
    FBus.reset();
}

TEST_F(ComBusTest, NoticesQueuedBeforeServingStoppedReachNobody)
{
    // A bus whose objects are gone must not hear of what was still queued
    // for it (its handlers would run on a destroyed object).
    FBus.reset();
    int gone = 0;
    FConnection->OnPeerGone([&](const std::string&) { ++gone; });
    auto other = std::make_unique<TBusConnection>(FDaemon->Address());
    other.reset();
    std::this_thread::sleep_for(milliseconds(300)); // the notice sits in the queue, unserved
    FConnection->StopServing();
    WaitFor([] { return false; }, 200);
    EXPECT_EQ(gone, 0);

    FConnection->OnPeerGone([&](const std::string&) { ++gone; });
    other = std::make_unique<TBusConnection>(FDaemon->Address());
    other.reset();
    EXPECT_TRUE(WaitFor([&] { return gone == 1; })) << "while served, the notice arrives";
}

TEST(BusConnectionTest, NoReachableBusIsOneError)
{
    TempDir dir;
    try {
        TBusConnection connection("unix:path=" + dir.File("none"));
        FAIL() << "connected to nothing";
    } catch (const EBusError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.File("none")), std::string::npos) << e.what();
    }
    ScopedEnv own("QUARN_DBUS_ADDRESS", "unix:path=/tmp/own");
    EXPECT_EQ(BusAddressFor(TBusKind::System), "unix:path=/tmp/own");
    EXPECT_EQ(BusAddressFor(TBusKind::Session), "unix:path=/tmp/own");
}

} // namespace
} // namespace quarn::test
