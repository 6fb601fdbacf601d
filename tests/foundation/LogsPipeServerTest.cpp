/*
 * Runs a real log stream server against real viewers and checks what arrives, byte for byte where
 * the format matters. Records enter either straight through the server's Send or through the log
 * broker once the server is attached to it, and come back as frames read by a stream client. A
 * viewer first gets a greeting, then the list of sources, then the cached records, and after that
 * live ones. Tests of live delivery therefore read the greeting and wait for the server to count
 * the viewer before they log. Expected record frames come from a separate encoder here, so an
 * error in the server's own framing cannot hide itself.
 */
#include "foundation/LogsPipeServer.h"

#include "foundation/AppLog.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/QueueThread.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quarn {

namespace {

using test::TLogStreamClient;
using test::TStreamFrame;

// The default time is fixed, so a frame built from the same values can be compared byte for byte.
class TKindRecord : public TLogRecord {
public:
    TKindRecord(uint32_t kind, std::string source, std::string text, TDateTime time = 45000.25)
        : TLogRecord(std::move(source), time, std::move(text), kind)
    {
    }
    // Takes the source's name object instead of a string, so the record can carry the very name
    // its source shares.
    TKindRecord(uint32_t kind, const TLogSourceName& source, std::string text, TDateTime time = 45000.25)
        : TLogRecord(source, time, std::move(text), kind)
    {
    }
};

// The frame of a record, written out from the byte format by hand.
std::vector<uint8_t> ExpectedRecordFrame(double time, uint32_t code, const std::u16string& source, const std::u16string& text)
{
    std::vector<uint8_t> out;
    // Writes the low byte first by shifting, so the result does not depend on the byte order of
    // the machine running the test.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // A block's length counts its own four bytes, the text and two closing zero bytes: "COM1"
    // gives 2 * 4 + 6 = 14.
    auto block = [&](const std::u16string& s) {
        u32(static_cast<uint32_t>(2 * s.size() + 6));
        for (char16_t c : s) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
    };
    // The fixed 20 bytes are this length, the frame code, the eight bytes of time and the source
    // code. With "COM1" and an empty text the total is 20 + 14 + 6 = 40, the length field
    // included.
    u32(static_cast<uint32_t>(20 + 2 * source.size() + 6 + 2 * text.size() + 6));
    u32(3);
    // The time travels as the raw bits of the double; memcpy gets at them without breaking the
    // aliasing rules.
    uint64_t bits;
    std::memcpy(&bits, &time, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    u32(code);
    block(source);
    block(text);
    return out;
}

// The base class is built before the members, so the environment already points to the test's own
// folders when the server is created. FMain is declared before FServer because the server is given
// its queue and must not outlive it.
class LogsPipeServerTest : public ::testing::Test, public test::TLogsFixtureBase {
protected:
    void SetUp() override { FServer = TLogsPipeServer::Create(FMain.Queue()); }
    void TearDown() override
    {
        // The broker is detached from the server before the server is destroyed, so late log calls
        // find no dangling pointer. DoneLogs also runs here after tests without InitLogs, and a
        // second time after the test that calls it itself, so it has to accept both.
        SetLogStreamServer(nullptr);
        DoneLogs();
        FServer.reset();
    }
    TLogStreamClient Viewer() { return TLogStreamClient::WaitConnect(RunDir() + "/QUARNPIPE"); }
    // Greeting and sources, checked, then the frames after them.
    std::vector<TStreamFrame> Greeted(TLogStreamClient& viewer, size_t records)
    {
        // Take may come back short, and the result is then short or empty, so callers that index
        // into it check its size first.
        std::vector<TStreamFrame> frames = viewer.Take(2 + records);
        EXPECT_GE(frames.size(), 2u);
        if (frames.size() < 2)
            return {};
        EXPECT_EQ(frames[0].Code, 1u);
        EXPECT_EQ(frames[1].Code, 2u);
        return {frames.begin() + 2, frames.end()};
    }
    void Log(uint32_t kind, const std::string& source, const std::string& text)
    {
        // Goes directly to the server, past the broker, so neither the logging settings nor the
        // file writer play a part.
        FServer->Send(TKindRecord(kind, source, text));
    }
    size_t Clients()
    {
        // The lock is held until the size has been read, since clients are added and removed while
        // the test thread looks.
        auto lock = FServer->Lock();
        return FServer->Clients().size();
    }

    test::TQueueThread FMain;
    std::unique_ptr<TLogsPipeServer> FServer;
};

} // namespace

TEST_F(LogsPipeServerTest, AViewerIsGreetedAndGetsTheListOfSources)
{
    // Two channels and no brokers: the MQTT group must still be in the XML, only empty.
    FServer->SetSourcesProvider([] { return TLogSourceNames{{"COM1", "Порт 2"}, {}}; });
    TLogStreamClient viewer = Viewer();
    std::optional<std::vector<uint8_t>> hello = viewer.NextMessage();
    ASSERT_TRUE(hello);
    // Ten bytes in all: the length, which counts itself, then code 1, both low byte first, then
    // two bytes of content.
    EXPECT_EQ(*hello, (std::vector<uint8_t>{0x0A, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01}));
    std::optional<TStreamFrame> sources = viewer.Next();
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->Code, 2u);
    EXPECT_EQ(sources->Xml, "<root><sources><source caption=\"Приложение\" name=\"APPLICATION\"/>"
                            "<group caption=\"Каналы связи\"><source caption=\"COM1\" name=\"COM1\"/>"
                            "<source caption=\"Порт 2\" name=\"Порт 2\"/></group>"
                            "<group caption=\"MQTT\"/></sources></root>");
    // Length 2n + 14, the block's own length 2n + 6 at offset 8.
    const size_t n = Utf8ToUtf16(sources->Xml).size();
    // The 14 is four bytes of length, four of code and the six that a block adds to its text.
    EXPECT_EQ(sources->Bytes.size(), 2 * n + 14);
    // Three bytes of the length are enough here, as the list is far below 16 MB.
    EXPECT_EQ(sources->Bytes[8] | (sources->Bytes[9] << 8) | (sources->Bytes[10] << 16), static_cast<int>(2 * n + 6));
    // No record was logged: nothing more.
    EXPECT_FALSE(viewer.NextMessage(200));
}

TEST_F(LogsPipeServerTest, RecordFramesFollowTheByteFormat)
{
    TLogStreamClient viewer = Viewer();
    Greeted(viewer, 0);
    // Having read the greeting does not prove that the server counts this viewer yet. The wait
    // does, so the records below are sent to it live.
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));
    Log(lskChannel, "COM1", "Ж;\r\n");
    Log(lskMQTT, "брокер", "");
    std::optional<std::vector<uint8_t>> first = viewer.NextMessage();
    std::optional<std::vector<uint8_t>> second = viewer.NextMessage();
    ASSERT_TRUE(first && second);
    // The stream keeps the text as it is, line breaks included.
    EXPECT_EQ(*first, ExpectedRecordFrame(45000.25, 2, u"COM1", u"Ж;\r\n"));
    // The source code follows the record's kind: 2 for a channel and 4 for MQTT here, 1 for the
    // application below.
    EXPECT_EQ(*second, ExpectedRecordFrame(45000.25, 4, u"брокер", u""));
    // An empty text is the block 06 00 00 00 00 00 at the end.
    EXPECT_EQ(std::vector<uint8_t>(second->end() - 6, second->end()), (std::vector<uint8_t>{6, 0, 0, 0, 0, 0}));

    // The cache keeps records, not frames: a later viewer gets the same bytes.
    FServer->Send(TKindRecord(lskApplication, "APPLICATION", "поздно", 45001.5));
    // The record just sent is the newest, yet it must come first: the cache is replayed by source
    // name, and "APPLICATION" sorts before "COM1" and both before the Cyrillic name.
    TLogStreamClient late = Viewer();
    const std::vector<TStreamFrame> cached = Greeted(late, 3);
    ASSERT_EQ(cached.size(), 3u);
    std::vector<std::vector<uint8_t>> bytes;
    for (const TStreamFrame& frame : cached)
        bytes.push_back(frame.Bytes);
    // Sources come in name order.
    EXPECT_EQ(bytes, (std::vector<std::vector<uint8_t>>{ExpectedRecordFrame(45001.5, 1, u"APPLICATION", u"поздно"),
                                                        ExpectedRecordFrame(45000.25, 2, u"COM1", u"Ж;\r\n"),
                                                        ExpectedRecordFrame(45000.25, 4, u"брокер", u"")}));
}

TEST(LogFrames, TextsOutsideTheBasicPlaneAndBrokenUtf8AreFramedAsUtf16)
{
    struct Case {
        std::string Source, Text;
        std::u16string Source16, Text16;
    };
    // The emoji literal is split before "b" because a hex escape swallows all hex digits that
    // follow, and "b" is one. The last row has a cut-off sequence of two bytes and an invalid
    // pair, so two replacement characters each.
    const Case cases[] = {
        {"COM1", "plain ascii", u"COM1", u"plain ascii"},
        {"Порт", "Счётчик №5", u"Порт", u"Счётчик №5"},
        // Four-byte UTF-8 becomes a surrogate pair: two code units.
        {"\xF0\x9F\x98\x80src", "a\xF0\x9F\x98\x80" "b", u"\U0001F600src", u"a\U0001F600b"},
        // Each broken byte becomes one U+FFFD, as the conversion elsewhere does.
        {"x\xFF", "\xD0", u"x\uFFFD", u"\uFFFD"},
        {"", "\xE2\x82 end \xC0\xAF", u"", u"\uFFFD\uFFFD end \uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Utf8ToUtf16(c.Text), c.Text16) << c.Text; // the table agrees with the conversion
        // Calls the framing function directly, so no server or viewer is involved.
        EXPECT_EQ(PrepareLogMessage(45000.25, 2, c.Source, c.Text), ExpectedRecordFrame(45000.25, 2, c.Source16, c.Text16))
            << c.Text;
    }
}

TEST_F(LogsPipeServerTest, ANewViewerGetsTheLastHundredRecordsOfEachSource)
{
    // 150 records overflow the hundred kept for the source, so c0 to c49 must drop out, while the
    // three application records are counted apart and all stay.
    for (int i = 0; i < 150; ++i)
        Log(lskChannel, "COM1", "c" + std::to_string(i));
    for (int i = 0; i < 3; ++i)
        Log(lskApplication, "APPLICATION", "a" + std::to_string(i));
    TLogStreamClient viewer = Viewer();
    const std::vector<TStreamFrame> records = Greeted(viewer, 103);
    ASSERT_EQ(records.size(), 103u);
    std::vector<std::string> com1, app;
    // The condition picks the vector to append to; a record from an unexpected source would land
    // in app and fail the comparison below.
    for (const TStreamFrame& frame : records)
        (frame.Source == "COM1" ? com1 : app).push_back(frame.Text);
    ASSERT_EQ(com1.size(), 100u);
    // The oldest survivor is c50 and the newest c149, still in the order logged.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(com1[i], "c" + std::to_string(50 + i));
    EXPECT_EQ(app, (std::vector<std::string>{"a0", "a1", "a2"}));
    EXPECT_FALSE(viewer.NextMessage(100));
}

// Many channels log in no particular order; a later viewer still gets the
// sources in name order, each with its own records in the order logged.
TEST_F(LogsPipeServerTest, ANewViewerGetsManySourcesInNameOrder)
{
    std::vector<std::string> names;
    // 37 and 60 share no factor, so the 60 names are all different but shuffled: 1000, 1037, 1014,
    // 1051 and so on. Starting at 1000 keeps the numbers at four digits, so text order and number
    // order agree.
    for (int i = 0; i < 60; ++i)
        names.push_back("Канал " + std::to_string(1000 + (i * 37) % 60));
    for (const std::string& name : names) {
        Log(lskChannel, name, name + " first");
        Log(lskChannel, name, name + " second");
    }
    TLogStreamClient viewer = Viewer();
    const std::vector<TStreamFrame> records = Greeted(viewer, 2 * names.size());
    ASSERT_EQ(records.size(), 2 * names.size());
    std::sort(names.begin(), names.end());
    // Each source has two records side by side, so source i owns frames 2i and 2i + 1.
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(records[2 * i].Source, names[i]);
        EXPECT_EQ(records[2 * i].Text, names[i] + " first");
        EXPECT_EQ(records[2 * i + 1].Text, names[i] + " second");
    }
}

// Records that carry the name their source shares find their cache by it.
// Two streams fed the same records (learning the sources in opposite
// orders), a channel started again under its name, and records with a copy
// of the name must all still leave each source's last hundred in its cache.
TEST_F(LogsPipeServerTest, SharedSourceNamesKeepEachSourcesCacheInEveryStream)
{
    // The second server needs a pipe name of its own. It is local, so it is gone before TearDown
    // and while the queue thread still exists.
    auto other = TLogsPipeServer::Create(FMain.Queue(), "QUARNPIPE2");
    std::vector<std::shared_ptr<TLogsSource>> sources;
    for (int i = 0; i < 5; ++i)
        sources.push_back(std::make_shared<TLogsSource>("Канал " + std::to_string(i)));
    const auto text = [](int source, int i) { return "Канал " + std::to_string(source) + " #" + std::to_string(i); };
    // Rounds 0 to 119 carry the shared name object, rounds 120 to 129 only a string with the same
    // characters. Both must end up in the same cache.
    const auto record = [&](int source, int i) {
        return i < 120 ? TKindRecord(lskChannel, sources[source]->GetSharedName(), text(source, i))
                       : TKindRecord(lskChannel, sources[source]->GetName(), text(source, i));
    };
    for (int i = 0; i < 130; ++i) {
        // The new source has an equal name but another name object, so a cache found by object
        // identity alone would split channel 2 in two.
        if (i == 80) // started again
            sources[2] = std::make_shared<TLogsSource>("Канал 2");
        for (int k = 0; k < 5; ++k) {
            FServer->Send(record(k, i));
            // The other stream meets the sources as 4, 3, 2, 1, 0, so a cache position remembered
            // from one stream would be wrong in the other.
            other->Send(record(4 - k, i));
        }
    }
    for (const std::string pipe : {"QUARNPIPE", "QUARNPIPE2"}) {
        SCOPED_TRACE(pipe);
        TLogStreamClient viewer = TLogStreamClient::WaitConnect(RunDir() + "/" + pipe);
        const std::vector<TStreamFrame> records = Greeted(viewer, 500);
        ASSERT_EQ(records.size(), 500u);
        for (int k = 0; k < 5; ++k)
            for (int i = 0; i < 100; ++i) {
                const TStreamFrame& record = records[k * 100 + i];
                ASSERT_EQ(record.Source, "Канал " + std::to_string(k));
                // Of 130 records the last hundred remain, 30 to 129. That range spans the old name
                // object, the one after the restart at 80 and the plain copies from 120 on.
                ASSERT_EQ(record.Text, text(k, 30 + i));
            }
        EXPECT_FALSE(viewer.NextMessage(100));
    }
}

// A channel's exchange, kept compactly until a viewer comes, reads as the
// traffic line it would have been live.
TEST_F(LogsPipeServerTest, ANewViewerGetsTheCachedTrafficAsItsText)
{
    class TTrafficRecord : public TLogRecord {
    public:
        TTrafficRecord(bool sent, std::vector<uint8_t> bytes)
            : TLogRecord("ch1", 45000.5, std::string(), lskChannel), FBytes(std::move(bytes)), FSent(sent)
        {
        }
        // Throws so that the test fails if caching or replaying asks for the finished text instead
        // of the parts.
        const std::string& GetLogString() const override { throw std::logic_error("a cache needs no text"); }
        bool GetTrafficParts(TTrafficParts& parts) const override
        {
            parts = {"10.0.0.7:502", FSent, FBytes};
            return true;
        }

    private:
        std::vector<uint8_t> FBytes;
        bool FSent;
    };
    // The record is a temporary and is gone after this statement, so the cache must hold the
    // traffic bytes itself to show them to the viewer later.
    FServer->Send(TTrafficRecord(true, {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03}));
    FServer->Send(TTrafficRecord(false, {0xFF}));
    TLogStreamClient viewer = Viewer();
    const std::vector<TStreamFrame> records = Greeted(viewer, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Source, "ch1");
    // The text is the address, the direction, the number of bytes and the bytes in hex, joined by
    // semicolons.
    EXPECT_EQ(records[0].Text, "10.0.0.7:502;SEND;8;00 01 00 00 00 06 01 03");
    EXPECT_EQ(records[1].Text, "10.0.0.7:502;REC;1;FF");
}

TEST_F(LogsPipeServerTest, LiveRecordsReachEveryViewerAndOneLeavingLeavesTheOther)
{
    TLogStreamClient first = Viewer();
    TLogStreamClient second = Viewer();
    Greeted(first, 0);
    Greeted(second, 0);
    ASSERT_TRUE(WaitFor([&] { return Clients() == 2; }));
    Log(lskApplication, "APPLICATION", "both");
    EXPECT_EQ(first.Next()->Text, "both");
    EXPECT_EQ(second.Next()->Text, "both");
    first.Close();
    // The server notices a closed connection in its own time; waiting for the count to fall means
    // the next record is sent with one viewer on the list.
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));
    Log(lskApplication, "APPLICATION", "one left");
    std::optional<TStreamFrame> frame = second.Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Text, "one left");
}

TEST_F(LogsPipeServerTest, LargeRecordsArriveInPiecesAndJoinWhole)
{
    TLogStreamClient viewer = Viewer();
    Greeted(viewer, 0);
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));
    // Source "APPLICATION" takes 20 + 28 bytes; the text fills the rest.
    const auto textFor = [](size_t frameSize) { return std::string((frameSize - 48 - 6) / 2, 'x'); };
    Log(lskApplication, "APPLICATION", textFor(65'534));
    std::optional<std::vector<uint8_t>> single = viewer.NextMessage();
    ASSERT_TRUE(single);
    // This size still travels as one message; the next one, a single character longer, does not.
    EXPECT_EQ(single->size(), 65'534u);

    Log(lskApplication, "APPLICATION", textFor(65'536));
    std::vector<size_t> sizes;
    for (int i = 0; i < 4; ++i)
        sizes.push_back(viewer.NextMessage()->size());
    // The middle two messages add up to the frame's 65,536 bytes, with a message of 16 bytes
    // before and after them.
    EXPECT_EQ(sizes, (std::vector<size_t>{16, 65'534, 2, 16}));

    const std::string big(300'000, 'y');
    Log(lskApplication, "APPLICATION", big);
    // NextMessage hands out single messages, while Next joins the pieces again: this frame has
    // 600,054 bytes.
    std::optional<TStreamFrame> frame = viewer.Next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->Text, big);
}

TEST_F(LogsPipeServerTest, UpdateSourcesSendsTheNewListAndTheCacheAgain)
{
    std::vector<std::string> channels{"COM1"};
    // The provider holds channels by reference, so a name added later shows up the next time the
    // list is asked for.
    FServer->SetSourcesProvider([&] { return TLogSourceNames{channels, {"broker"}}; });
    Log(lskChannel, "COM1", "one");
    Log(lskChannel, "COM1", "two");
    TLogStreamClient viewer = Viewer();
    EXPECT_EQ(Greeted(viewer, 2).size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));
    channels.push_back("TCP 5");
    // The update runs on the main queue's thread, after the list has grown, so the provider reads
    // the finished list.
    FMain.Run([&] { FServer->UpdateSources(); });
    // One list of sources and the two cached records, although this viewer has already received
    // both.
    const std::vector<TStreamFrame> frames = viewer.Take(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].Code, 2u);
    EXPECT_NE(frames[0].Xml.find("name=\"TCP 5\""), std::string::npos);
    EXPECT_NE(frames[0].Xml.find("<group caption=\"MQTT\"><source caption=\"broker\" name=\"broker\"/></group>"),
              std::string::npos);
    EXPECT_EQ(frames[1].Text, "one");
    EXPECT_EQ(frames[2].Text, "two");
}

TEST_F(LogsPipeServerTest, TheBrokerFeedsTheStreamWithRecordsOfEveryKind)
{
    SetLogStreamServer(FServer.get());
    InitLogs();
    TLogStreamClient viewer = Viewer();
    Greeted(viewer, 0);
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));
    auto channel = std::make_shared<TLogsSource>("COM1");
    auto broker = std::make_shared<TLogsSource>("broker");
    AddLogsSource(channel);
    AddLogsSource(broker);
    AddAppLog("started");
    // The time is given as 0, as only kind, source, text and order are checked here.
    channel->AddLog(std::make_shared<TKindRecord>(lskChannel, "COM1", "COM1;REC;1;06", 0));
    broker->AddLog(std::make_shared<TKindRecord>(lskMQTT, "broker", "connected", 0));
    const std::vector<TStreamFrame> frames = viewer.Take(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].SourceCode, 1u);
    EXPECT_EQ(frames[0].Source, "APPLICATION");
    EXPECT_EQ(frames[0].Text, "started");
    EXPECT_EQ(frames[1].SourceCode, 2u); // streamed although "savepoll" is off
    EXPECT_EQ(frames[2].SourceCode, 4u);
    EXPECT_EQ(frames[2].Text, "connected");
}

// A traffic record handed over unmade, counting how often it is made.
class TCountedTraffic : public TPendingTraffic {
public:
    // Keeps a view of the bytes and a reference to the counter, so the caller's vector and int
    // must outlive the object. Several objects can count into the same int.
    TCountedTraffic(const TLogSourceName& source, std::span<const uint8_t> bytes, int& made)
        : TPendingTraffic(source, 45000.75, lskChannel, {"10.0.0.9:502", true, bytes}), FMade(made)
    {
    }

private:
    ILogRecordPtr MakeRecord() const override
    {
        ++FMade;
        // Builds the text from the same parts the stream frames, so the file line and the viewer's
        // text can be compared with one string.
        return std::make_shared<TKindRecord>(lskChannel, SourceName, TrafficLogText(Parts), Time);
    }
    int& FMade;
};

// With nobody watching and the file writer leaving traffic out, a traffic
// record is only filed in the stream's cache and never made; a viewer still
// gets it, live or from the cache, as its text. Only writing it to the file
// makes it, once.
TEST_F(LogsPipeServerTest, ATrafficRecordIsMadeOnlyWhenTheFileWriterTakesIt)
{
    SetLogStreamServer(FServer.get());
    InitLogs();
    auto channel = std::make_shared<TLogsSource>("COM7");
    AddLogsSource(channel);
    const std::vector<uint8_t> bytes{1, 2, 3};
    const std::string text = "10.0.0.9:502;SEND;3;01 02 03";
    int made = 0;

    // savepoll is off after the fixture's reset and no viewer is connected, so nothing needs the
    // finished record.
    channel->AddPending(TCountedTraffic(channel->GetSharedName(), bytes, made));
    EXPECT_EQ(made, 0);
    TLogStreamClient viewer = Viewer();
    std::vector<TStreamFrame> cached = Greeted(viewer, 1);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].Source, "COM7");
    EXPECT_EQ(cached[0].Text, text);
    EXPECT_EQ(cached[0].Time, 45000.75);
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));

    channel->AddPending(TCountedTraffic(channel->GetSharedName(), bytes, made));
    EXPECT_EQ(made, 0); // framed for the viewer from its parts
    const std::optional<TStreamFrame> live = viewer.Next();
    ASSERT_TRUE(live);
    // Equal bytes show that the live path and the cache path frame a traffic record alike, time
    // included.
    EXPECT_EQ(live->Bytes, cached[0].Bytes);

    AppSettings().savepoll = true;
    channel->AddPending(TCountedTraffic(channel->GetSharedName(), bytes, made));
    // The count is read right after the call, so the record has to be made within AddPending and
    // not later by the writer. It stays at one although a viewer is served too.
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(viewer.Next());
    // The file is read only after this, as a queued line might not be on disk before. TearDown
    // calls it once more.
    DoneLogs(); // writes what is queued
    const std::vector<std::string> lines = AllLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(";COM7;" + text), std::string::npos) << lines.back();
}

TEST_F(LogsPipeServerTest, AViewerReadingAtFullSpeedGetsEveryRecordOfEveryThreadInOrder)
{
    // More records than the socket holds, from threads that never pause: the
    // queue fills, sends stop half-way and resume, buffers are reused.
    SetLogStreamServer(FServer.get());
    InitLogs();
    TLogStreamClient viewer = Viewer();
    Greeted(viewer, 0);
    ASSERT_TRUE(WaitFor([&] { return Clients() == 1; }));
    constexpr int kThreads = 4;
    constexpr int kPerThread = 15'000;
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t)
        loggers.emplace_back([t] {
            // Records are numbered per thread, which lets the reader check each thread's order
            // while the threads may interleave freely.
            for (int i = 0; i < kPerThread; ++i)
                AddAppLog("flow " + std::to_string(t) + " " + std::to_string(i));
        });
    int next[kThreads] = {};
    int records = 0;
    // Failures are noted here instead of asserted in the loop: an early return would destroy
    // threads not yet joined, and that ends the whole process.
    std::string wrong;
    while (records < kThreads * kPerThread && wrong.empty()) {
        const std::optional<TStreamFrame> frame = viewer.Next(10'000);
        if (!frame) {
            wrong = "the stream ended or stalled";
            break;
        }
        int t = -1, i = -1;
        // The order of the tests matters: t is known to be within range before it indexes next. A
        // lost, repeated or swapped record shows up as i differing from the expected number.
        if (frame->Code != 3 || std::sscanf(frame->Text.c_str(), "flow %d %d", &t, &i) != 2 || t < 0 || t >= kThreads ||
            i != next[t]) {
            wrong = "unexpected record \"" + frame->Text + "\"";
            break;
        }
        ++next[t];
        ++records;
    }
    for (auto& logger : loggers)
        logger.join();
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(records, kThreads * kPerThread);
    EXPECT_FALSE(viewer.NextMessage(100)); // and nothing twice
    // The viewer must also still be connected, not dropped for falling behind.
    EXPECT_EQ(Clients(), 1u);
}

TEST_F(LogsPipeServerTest, WithLoggingOffViewersAreStillGreetedButGetNoRecords)
{
    // Switched off before InitLogs, so logging is off from the start; the fixture's reset turns it
    // on again for the next test.
    AppSettings().enablelogs = false;
    SetLogStreamServer(FServer.get());
    InitLogs();
    TLogStreamClient viewer = Viewer();
    Greeted(viewer, 0);
    AddAppLog("nobody hears this");
    EXPECT_FALSE(viewer.NextMessage(200));
}

TEST_F(LogsPipeServerTest, ViewersComingAndGoingWhileRecordsFlowLeaveTheListClean)
{
    std::atomic<bool> stop{false};
    std::thread logger([&] {
        // Even if stop is set early, at least 1000 records are logged. That is 200 for each of the
        // five sources, enough to fill their caches of 100.
        for (int i = 0; !stop || i < 1000; ++i) {
            Log(lskChannel, "COM" + std::to_string(i % 5), "traffic " + std::to_string(i));
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 100; ++i) {
        // Odd rounds disconnect without reading anything, even ones after waiting up to 20 ms for
        // one message, so viewers leave at different stages of being greeted.
        TLogStreamClient viewer(RunDir() + "/QUARNPIPE");
        if (i % 2 == 0)
            viewer.NextMessage(20);
    }
    stop = true;
    logger.join();
    // The logger is joined first, so the list has to empty without further records to reveal the
    // closed connections.
    ASSERT_TRUE(WaitFor([&] { return Clients() == 0; }));
    TLogStreamClient viewer = Viewer();
    EXPECT_EQ(Greeted(viewer, 500).size(), 500u); // 5 sources, 100 each
}

} // namespace quarn
