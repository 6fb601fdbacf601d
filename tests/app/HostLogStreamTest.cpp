// The log stream of a running Quarnhost as a log viewer sees it: the list of
// sources of the loaded configuration, and the stream's bounds on viewers
// and descriptors.
#include "tests/app/HostProcess.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <pugixml.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quarn {

namespace {

constexpr int kStartMs = 20000; // generous: the machine may be busy with other tests
constexpr int kStopMs = 20000;

using test::TLogStreamClient;
using test::TStreamFrame;

// What a sources frame lists: the application, then the two groups.
struct TListedSources {
    // Names keep the order of the frame and duplicates stay, so a test can compare them directly
    // with the order it wrote into the configuration.
    std::vector<std::string> Application, Channels, Brokers;
};

// Sorts the children of "sources" by shape: a plain "source" belongs to the application, and
// another element is a group whose caption decides between channels and brokers. A malformed
// document is reported, and the lists then hold whatever could be parsed.
TListedSources ParseSources(const std::string& xml)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml.substr(0, 200);
    TListedSources listed;
    const pugi::xml_node sources = doc.child("root").child("sources");
    for (const pugi::xml_node node : sources.children()) {
        const std::string element = node.name();
        if (element == "source") {
            listed.Application.push_back(node.attribute("name").value());
            continue;
        }
        const std::string caption = node.attribute("caption").value();
        // A caption that is neither of the two known ones lands in Brokers, and the expectation
        // below reports it.
        std::vector<std::string>& names = caption == "Каналы связи" ? listed.Channels : listed.Brokers;
        EXPECT_TRUE(caption == "Каналы связи" || caption == "MQTT") << caption;
        for (const pugi::xml_node source : node.children("source")) {
            // In a group the caption shown to the user must equal the name, compared after the
            // parser has undone the escaping.
            EXPECT_STREQ(source.attribute("caption").value(), source.attribute("name").value());
            names.push_back(source.attribute("name").value());
        }
    }
    return listed;
}

// The next sources frame, skipping records.
std::optional<TStreamFrame> NextSources(TLogStreamClient& viewer, int timeoutMs)
{
    // The timeout counts for each frame, not for the whole search: while records keep coming, the
    // wait can last longer than timeoutMs. An empty result from Next ends the loop.
    for (std::optional<TStreamFrame> frame; (frame = viewer.Next(timeoutMs));)
        if (frame->Code == 2)
            return frame;
    return std::nullopt;
}

// Escapes text for an attribute in double quotes, so an apostrophe and ">" may stay as they are.
// It goes byte by byte, which suits UTF-8: no byte of a Cyrillic letter equals one of the three
// characters. For example, A&B becomes A&amp;B.
std::string XmlAttribute(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Each test runs one service whose data and run-time folders lie below FRoot, and watches it
// through the stream's socket, the notify messages and the log files.
class HostLogStreamTest : public ::testing::Test {
protected:
    HostLogStreamTest()
    {
        std::filesystem::create_directories(FRoot.File("xdg"));
        // The XDG convention wants the run-time folder open to its owner only; create_directories
        // alone would leave the mode to the umask.
        chmod(FRoot.File("xdg").c_str(), 0700);
    }

    std::string Data() const { return FRoot.File("data"); }
    std::string Pipe() const { return FRoot.File("run") + "/QUARNPIPE"; }

    // The service, started without waiting for it to be ready. With a
    // load gate (a fifo) it loads its configuration only once the gate was
    // opened and closed (OpenLoadGate).
    std::unique_ptr<test::THostProcess> StartService(const std::vector<std::string>& args = {},
                                                     const std::string& loadGate = "")
    {
        // The listener is bound before the child starts, so READY=1 cannot get lost. It is a
        // member because Ready reads from it later.
        FNotify = std::make_unique<test::TNotifyListener>(FRoot.File("notify"));
        test::TEnvironment env = test::ServiceEnvironment(FRoot.Path(), Data(), FNotify->Path());
        if (!loadGate.empty())
            env["QUARN_TEST_LOAD_GATE"] = loadGate;
        return std::make_unique<test::THostProcess>(QUARNHOST_PATH, args, env, FRoot.File("out"));
    }
    std::string MakeLoadGate()
    {
        const std::string gate = FRoot.File("load.gate");
        // The fifo must exist before the service is started with its path.
        EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
        return gate;
    }
    static void OpenLoadGate(const std::string& gate)
    {
        const int fd = open(gate.c_str(), O_WRONLY); // waits for the service to reach the gate
        ASSERT_GE(fd, 0);
        // Closing the only writer gives the reading service its end of file, and with that the
        // load goes on.
        close(fd);
    }
    // Takes one message from the queue; a different message counts as not ready, just as a timeout
    // does.
    bool Ready() { return FNotify->Next(kStartMs) == "READY=1"; }
    static void Stop(test::THostProcess& host)
    {
        EXPECT_TRUE(host.Signal(SIGTERM));
        EXPECT_EQ(host.Wait(kStopMs), 0) << host.Stderr();
    }
    // Application lines beginning with Start.
    size_t LinesStartingWith(const std::string& start) const
    {
        // The files are read afresh on each call, so this can be polled while the service still
        // writes.
        const std::vector<std::string> texts = test::AppLogTexts(Data());
        return static_cast<size_t>(
            std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); }));
    }
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = kStartMs)
    {
        return test::WaitUntil(done, timeoutMs);
    }
    // A viewer served by the stream: connected and greeted.
    static bool Greeted(TLogStreamClient& viewer, int timeoutMs = 5000)
    {
        // The greeting is used up here: the next call of Next on this viewer gives the frame after
        // it.
        const std::optional<TStreamFrame> frame = viewer.Next(timeoutMs);
        return frame && frame->Code == 1;
    }

    // Declared before FNotify and so destroyed after it: the listener closes its socket while the
    // folder is still there.
    test::TempDir FRoot;
    std::unique_ptr<test::TNotifyListener> FNotify;
};

} // namespace

// Two viewers must end up with the same list: one that connected while the load was held at the
// gate and gets a second sources frame, and one that connects after the load and gets the full
// list at once.
TEST_F(HostLogStreamTest, ViewersListEveryChannelAndBrokerOfTheConfigurationAlsoWhenConnectedBeforeItLoads)
{
    // So many names are needed to make the sources frame at least 0xFFFF bytes long, which is
    // checked below.
    constexpr int kChannels = 1000, kBrokers = 100;
    std::vector<std::string> channels, brokers;
    std::string config = "<root><channels>";
    for (int i = 0; i < kChannels; ++i) {
        // Names that need escaping, and channels no device uses.
        channels.push_back("Канал " + std::to_string(i) + (i % 3 == 0 ? " \"A&B\" <1>" : ""));
        // The type alternates with i and every third name carries characters to escape. Channel 0
        // is an ethernet channel with such a name, channel 1 a serial one with a plain name,
        // channel 3 a serial one with such a name.
        config += "<channel type=\"" + std::string(i % 2 ? "serial" : "ethernet") + "\" name=\"" +
                  XmlAttribute(channels.back()) + "\"/>";
    }
    config += "</channels><mqttbrokers>";
    for (int i = 0; i < kBrokers; ++i) {
        // The numbers run down from 100 to 1, so a list sorted by name would not match the order
        // of the file.
        brokers.push_back("Брокер " + std::to_string(kBrokers - i));
        config += "<broker name=\"" + XmlAttribute(brokers.back()) + "\" host=\"127.0.0.1\" port=\"1\"/>";
    }
    config += "</mqttbrokers><groups/><devices/></root>";

    // The service's load waits at a gate, so a viewer connects before the
    // configuration is read.
    const std::string path = FRoot.File("plant.cfx");
    test::WriteFile(path, config);
    const std::string gate = MakeLoadGate();
    auto service = StartService({"-CONFIG:" + path}, gate);
    TLogStreamClient early = TLogStreamClient::WaitConnect(Pipe(), kStartMs);
    ASSERT_TRUE(Greeted(early));
    // The first list is read before the gate opens; otherwise the search after the load could
    // return this old one.
    std::optional<TStreamFrame> before = NextSources(early, 5000);
    ASSERT_TRUE(before);
    const TListedSources empty = ParseSources(before->Xml);
    EXPECT_EQ(empty.Application, std::vector<std::string>{"APPLICATION"});
    EXPECT_TRUE(empty.Channels.empty());
    EXPECT_TRUE(empty.Brokers.empty());

    OpenLoadGate(gate);
    ASSERT_TRUE(Ready());
    // Log records of the load may arrive first on the same connection, and NextSources passes over
    // them.
    std::optional<TStreamFrame> after = NextSources(early, 5000);
    ASSERT_TRUE(after);
    EXPECT_GE(after->Bytes.size(), 0xFFFFu); // it came in pieces and was joined
    const TListedSources listed = ParseSources(after->Xml);
    EXPECT_EQ(listed.Application, std::vector<std::string>{"APPLICATION"});
    EXPECT_EQ(listed.Channels, channels);
    EXPECT_EQ(listed.Brokers, brokers);

    TLogStreamClient late = TLogStreamClient::WaitConnect(Pipe());
    ASSERT_TRUE(Greeted(late));
    // Taken with Next and not with NextSources: for a new viewer the list must follow directly on
    // the greeting, ahead of log records.
    after = late.Next();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->Code, 2u);
    const TListedSources lateListed = ParseSources(after->Xml);
    EXPECT_EQ(lateListed.Channels, channels);
    EXPECT_EQ(lateListed.Brokers, brokers);
    Stop(*service);
}

// A configuration that cannot be read leaves only "_System": viewers are
// told so rather than left to guess from silence.
TEST_F(HostLogStreamTest, AfterAFailedLoadViewersGetTheEmptiedListOfSources)
{
    // A document cut short: neither plain nor enciphered.
    const std::string path = FRoot.File("broken.cfx");
    test::WriteFile(path, "<root><channels><channel type=\"serial\" name=\"COM1\"/></channels>\n<groups>");
    const std::string gate = MakeLoadGate();
    auto service = StartService({"-CONFIG:" + path}, gate);
    TLogStreamClient viewer = TLogStreamClient::WaitConnect(Pipe(), kStartMs);
    ASSERT_TRUE(Greeted(viewer));
    // Uses up the list sent on connecting, so that the one found after the load is a new one.
    ASSERT_TRUE(NextSources(viewer, 5000));

    OpenLoadGate(gate);
    std::optional<TStreamFrame> frame;
    // Reads on until the record that tells of the deciphering attempt. Sources frames met on the
    // way are dropped, so the list awaited next was sent after that record. Silence for 5 seconds
    // ends the loop with an empty frame.
    while ((frame = viewer.Next(5000)) && !frame->Text.starts_with("Расшифровка файла"))
        ;
    ASSERT_TRUE(frame) << "the service did not try the enciphered form";
    std::optional<TStreamFrame> after = NextSources(viewer, 5000);
    ASSERT_TRUE(after) << "no new list after the failed load";
    const TListedSources listed = ParseSources(after->Xml);
    EXPECT_EQ(listed.Application, std::vector<std::string>{"APPLICATION"});
    EXPECT_TRUE(listed.Channels.empty());
    EXPECT_TRUE(listed.Brokers.empty());
    ASSERT_TRUE(Ready());
    Stop(*service);
    // Counted after the stop, when the service has ended and writes no more lines.
    EXPECT_EQ(LinesStartingWith("Не удалось открыть конфигурацию. Ошибка: файл не является конфигурацией"), 1u);
}

TEST_F(HostLogStreamTest, AtMostSixtyFourViewersAreServedAndTheNextAreRefusedWithOneLogLine)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // This process holds 800 client sockets at once, so its soft limit is raised when the hard
    // limit allows it. The service is started afterwards and inherits the raised limit.
    if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
        limit.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    auto service = StartService();
    ASSERT_TRUE(Ready());
    std::vector<TLogStreamClient> viewers;
    // The connections are all made before one greeting is read, so the service meets its bound
    // while nobody leaves. Of the 800 viewers, 64 are to be served and 736 refused.
    for (int i = 0; i < 800; ++i) {
        viewers.push_back(TLogStreamClient::WaitConnect(Pipe()));
        ASSERT_TRUE(viewers.back().Connected()) << i;
    }
    std::vector<size_t> served;
    for (size_t i = 0; i < viewers.size(); ++i) {
        // A viewer without a greeting must find its connection closed, not left open without data.
        if (Greeted(viewers[i]))
            served.push_back(i);
        else
            EXPECT_TRUE(viewers[i].WaitClosed(2000)) << i;
    }
    EXPECT_EQ(served.size(), 64u);
    const std::string line = "QUARNPIPE: уже подключено наибольшее число клиентов (64), новые подключения отклоняются";
    EXPECT_TRUE(test::WaitForLogText(Data(), line, 5000));
    // The 736 refusals share a single line.
    EXPECT_EQ(LinesStartingWith(line), 1u);

    // A served viewer leaves: a new one takes its place.
    viewers[served[0]].Close();
    // The service notices the departure in its own time, so new viewers are tried until one of
    // them is greeted.
    EXPECT_TRUE(WaitFor([&] {
        TLogStreamClient next = TLogStreamClient::WaitConnect(Pipe());
        return Greeted(next, 1000);
    }));
    Stop(*service);
}

// The service's descriptor limit is lowered from outside while it runs, then restored. In between,
// new viewers cannot be accepted; the service must log this once, survive it and accept again
// later.
TEST_F(HostLogStreamTest, OutOfDescriptorsTheServiceSaysSoOnceAndTakesViewersOnceItHasSomeAgain)
{
    auto service = StartService();
    ASSERT_TRUE(Ready());
    TLogStreamClient first = TLogStreamClient::WaitConnect(Pipe());
    ASSERT_TRUE(Greeted(first));

    // No new descriptor: the limit is the lowest number not in use.
    std::set<int> used;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(service->Pid()) + "/fd"))
        used.insert(std::stoi(entry.path().filename().string()));
    // The limit bounds the descriptor number, not the count. With 0, 1, 2 and 4 in use the lowest
    // free number is 3; under a limit of 3 a new descriptor would have to be 3 and is refused,
    // while 4 stays usable.
    int lowestFree = 0;
    while (used.count(lowestFree))
        ++lowestFree;
    rlimit saved{};
    ASSERT_EQ(prlimit(service->Pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    // Only the soft limit changes. The hard one stays, so the old value can be set again without
    // privileges.
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(prlimit(service->Pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    const std::string line = "QUARNPIPE: не удалось принять клиента (";
    std::vector<TLogStreamClient> viewers;
    // The kernel completes a connection before the service accepts it, so connecting works even
    // now. The loop makes up to 60 viewers, 50 ms apart, and stops as soon as the line is in the
    // log.
    for (int i = 0; i < 60 && LinesStartingWith(line) == 0; ++i) {
        viewers.push_back(TLogStreamClient::WaitConnect(Pipe()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(WaitFor([&] { return LinesStartingWith(line) > 0; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // a few more tries meanwhile
    ASSERT_EQ(prlimit(service->Pid(), RLIMIT_NOFILE, &saved, nullptr), 0);

    // The earlier viewers may still be waiting to be accepted, so recovery is judged by a fresh
    // one that gets its greeting, with retries.
    EXPECT_TRUE(WaitFor([&] {
        TLogStreamClient next = TLogStreamClient::WaitConnect(Pipe());
        return Greeted(next, 1000);
    }));
    EXPECT_TRUE(service->Running());
    Stop(*service);
    // Counted at the end, so the tries made during the extra second are covered as well.
    EXPECT_EQ(LinesStartingWith(line), 1u);
}

} // namespace quarn
