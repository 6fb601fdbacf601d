// Settings of every channel kind: run-time change detection, the three sets
// a channel keeps, and the stored form.
#include "engine/channels/ChannelsList.h"
#include "engine/channels/SerialChannel.h"
#include "tests/engine/channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Raises the engine-running flag for one block. The destructor lowers it even when a failed ASSERT
// returns early, so a later test does not start with the flag up. It sets false rather than the
// earlier value, so an inner scope would end an outer one early.
struct TEngineRunningScope {
    TEngineRunningScope() { SetEngineRunning(true); }
    ~TEngineRunningScope() { SetEngineRunning(false); }
};

// Builds a default-made set and fills it through Assign, so whatever Assign leaves out shows up in
// the copy as a default value. TSettings must be default constructible.
template <class TSettings>
std::unique_ptr<TSettings> Copy(const TSettings& source)
{
    auto copy = std::make_unique<TSettings>();
    copy->Assign(source);
    return copy;
}

// Gives the stored form as text, so comparing two results also compares the order of the
// attributes and catches extra ones.
std::string SavedXml(const TChannel& channel)
{
    TXmlDocument doc;
    channel.SaveSettings(doc.append_child("channel"));
    return XMLToString(doc);
}

} // namespace

// Each row starts from a previous set and an equal current one, makes one change to current and
// compares the two. The row states both answers expected: whether the sets still match, and
// whether the line has to be opened again.
TEST(ChannelSettings, ChangesThatNeedTheLineOpenedAgainAreTold)
{
    struct TCase {
        const char* What;
        std::function<void(TChannelSettings&)> Change;
        // Expected result of IsSame straight after the change.
        bool Same;
        // Expected flag after that comparison. It is true just for rows that alter what the
        // channel is attached to: port name, host, port or address family.
        bool Reconnect;
    };
    // Lifts a change written for one kind to the common signature of TCase. The cast is to a
    // reference, so a row put under the wrong kind throws and fails the test instead of passing
    // without a change. The two helpers below work the same way.
    auto serial = [](auto change) {
        return [change](TChannelSettings& s) { change(dynamic_cast<TSerialSettings&>(s)); };
    };
    auto eth = [](auto change) {
        return [change](TChannelSettings& s) { change(dynamic_cast<TEthSettings&>(s)); };
    };
    auto server = [](auto change) {
        return [change](TChannelSettings& s) { change(dynamic_cast<TEthServerSettings&>(s)); };
    };
    // Pairs a factory with the rows for that kind; the factory runs twice per row, so no row sees
    // the change of another. The two booleans at the end of a row are Same, then Reconnect: a new
    // baud rate gives false, false, a new port name false, true.
    const std::vector<std::pair<std::function<std::unique_ptr<TChannelSettings>()>, std::vector<TCase>>> kinds = {
        {[] { return std::make_unique<TSerialSettings>(); },
         {
             {"nothing", [](TChannelSettings&) {}, true, false},
             {"enable devices is no change", [](TChannelSettings& s) { s.SetEnableDevices(false); }, true, false},
             {"delay", [](TChannelSettings& s) { s.SetDelay(25); }, false, false},
             {"timeout", [](TChannelSettings& s) { s.SetTimeout(2000); }, false, false},
             {"interval", [](TChannelSettings& s) { s.SetInterval(9); }, false, false},
             {"baud rate", serial([](TSerialSettings& s) { s.SetBaudRate(2400); }), false, false},
             {"byte size", serial([](TSerialSettings& s) { s.SetByteSize(7); }), false, false},
             {"dsr", serial([](TSerialSettings& s) { s.SetDSREnable(true); }), false, false},
             {"port name", serial([](TSerialSettings& s) { s.SetPortName("ttyUSB1"); }), false, true},
             {"port name case", serial([](TSerialSettings& s) { s.SetPortName("TTYUSB0"); }), false, true},
         }},
        {[] { return std::make_unique<TEthSettings>(); },
         {
             {"reconnect period", eth([](TEthSettings& s) { s.SetReconnectPeriod(5000); }), false, false},
             {"host", eth([](TEthSettings& s) { s.SetHost("plc2"); }), false, true},
             {"port", eth([](TEthSettings& s) { s.SetPort(503); }), false, true},
             {"family", eth([](TEthSettings& s) { s.SetIPv4(false); }), false, true},
         }},
        {[] { return std::make_unique<TSNMPSettings>(); },
         {
             {"timeout", [](TChannelSettings& s) { s.SetTimeout(1); }, false, false},
         }},
        {[] { return std::make_unique<TEthServerSettings>(); },
         {
             {"inactivity", server([](TEthServerSettings& s) { s.SetInactivePeriod(600); }), false, false},
             {"port", server([](TEthServerSettings& s) { s.SetPort(503); }), false, true},
         }},
    };
    for (const auto& [make, cases] : kinds) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.What);
            auto previous = make();
            // A known port name makes the "TTYUSB0" row differ in letter case alone, which must
            // still count as another port.
            if (auto* s = dynamic_cast<TSerialSettings*>(previous.get()))
                s->SetPortName("ttyUSB0");
            // Host and family are fixed here so that "plc2" and SetIPv4(false) are real changes
            // whatever the defaults are. The port keeps its default, so the rows with 503 need
            // that default to be another number.
            if (auto* s = dynamic_cast<TEthSettings*>(previous.get())) {
                s->SetHost("plc");
                s->SetIPv4(true);
            }
            auto current = make();
            current->Assign(*previous);
            c.Change(*current);
            // The comparison is what updates the flag in current, so it has to come before
            // NeedReconect is read.
            EXPECT_EQ(current->IsSame(*previous), c.Same);
            EXPECT_EQ(current->NeedReconect(), c.Reconnect);
            // Once noticed, the change is taken over and the flag stays
            // with the current set until it is compared again.
            previous->Assign(*current);
            EXPECT_EQ(current->NeedReconect(), c.Reconnect);
            // Comparing again, now with equal sets, drops the flag. For the port name row the pair
            // goes from false, true to true, false; the check after this one depends on this call.
            EXPECT_TRUE(current->IsSame(*previous));
            EXPECT_FALSE(current->NeedReconect());
        }
    }
}

TEST(ChannelSettings, AssignCopiesWhatBothKindsHave)
{
    TSerialSettings serial;
    serial.SetTimeout(700);
    serial.SetPortName("ttyS3");
    TEthSettings eth;
    eth.SetHost("plc");
    // Assign between different kinds carries over what both have and leaves the rest of the target
    // alone: the timeout becomes 700 while the host set above stays "plc".
    eth.Assign(serial);
    EXPECT_EQ(eth.Timeout(), 700u);
    EXPECT_EQ(eth.Host(), "plc");
    EXPECT_FALSE(eth.IsSame(serial)) << "sets of different kinds never match";
    // Between sets of one kind the fields of that kind are copied too, here the port name.
    auto copy = Copy(serial);
    EXPECT_EQ(copy->PortName(), "ttyS3");
}

TEST(ChannelSettings, PropertiesAddressTheConfiguredSetUntilTheEngineRunsAndRunTimeChangesDoNotLast)
{
    TSerialChannel channel;
    channel.SetName("Канал");
    // The engine is stopped, so these setters write the configured set, which has to survive the
    // run-time changes below.
    channel.SetTimeout(1500);
    channel.SetPortName("ttyS1");
    {
        TEngineRunningScope running;
        channel.TChannel::Start(); // the settings come into force; no thread needed here
        // Start has copied the configured 1500 into the set in force, which the getters read while
        // the flag is up.
        EXPECT_EQ(channel.Timeout(), 1500u);
        // The same setters now reach the set in force; the configured 1500 and "ttyS1" stay as
        // they were.
        channel.SetTimeout(2000);
        channel.SetPortName("ttyS2");
        EXPECT_EQ(channel.Timeout(), 2000u);
        EXPECT_EQ(channel.ShortDescription(), "Канал (ttyS2)") << "the name with the port in force";
    }
    // No Stop was called, yet the getters answer from the configured set again: the engine flag
    // decides which set they address, not the state of the channel.
    EXPECT_EQ(channel.Timeout(), 1500u);
    EXPECT_EQ(channel.PortName(), "ttyS1");
    // Declared after the channel, so it is destroyed first; the flag stays up through the Stop at
    // the end of the test.
    TEngineRunningScope running;
    // The second start overwrites the 2000 left in force by the first run with the configured
    // 1500.
    channel.TChannel::Start();
    EXPECT_EQ(channel.Timeout(), 1500u) << "the next start brings the configured settings back";
    channel.TChannel::Stop();
}

TEST(ChannelSettings, EnableDevicesOfARunningChannelIsLoggedAndHandedToItsDevicesOnEveryCall)
{
    test::TChannelLogFixture logs;
    std::vector<std::pair<std::string, bool>> handed;
    // The handler outlives this statement and refers to the local vector, so it has to be taken
    // out again before the test ends.
    SetEnableDevicesHandler([&](TChannel& channel, bool enable) { handed.emplace_back(channel.Name(), enable); });
    TSerialChannel channel;
    channel.SetName("Линия 1");
    channel.SetPortName("ttyS0");
    channel.SetEnableDevices(false); // stopped: only the configured flag
    EXPECT_TRUE(handed.empty());
    {
        TEngineRunningScope running;
        channel.TChannel::Start();
        channel.SetEnableDevices(false);
        channel.SetEnableDevices(true);
        // Repeating the value already set is deliberate: it is still logged and handed on, which
        // is why two "Разрешен" lines and three handed entries are expected below.
        channel.SetEnableDevices(true);
        EXPECT_TRUE(channel.EnableDevices());
        channel.TChannel::Stop();
    }
    SetEnableDevicesHandler(nullptr);
    // With the engine flag down this reads the configured value, still the false set before the
    // start, although the last run-time call said true.
    EXPECT_FALSE(channel.EnableDevices());
    EXPECT_EQ(handed, (std::vector<std::pair<std::string, bool>>{{"Линия 1", false}, {"Линия 1", true}, {"Линия 1", true}}));
    // FinishLogs ends logging before it reads, so the lines are complete; nothing logged after
    // this call would be counted.
    const std::vector<std::string> lines = logs.FinishLogs();
    EXPECT_EQ(logs.CountContaining(lines, "Запрещен опрос всех устройств на канале \"Линия 1 (ttyS0)\""), 1u);
    EXPECT_EQ(logs.CountContaining(lines, "Разрешен опрос всех устройств на канале \"Линия 1 (ttyS0)\""), 2u);
    // The enable flag does not take part in the comparison of sets, so toggling it must not be
    // reported as a change of settings.
    EXPECT_EQ(logs.CountContaining(lines, "Смена настроек"), 0u);
}

TEST(ChannelSettings, ANewSerialChannelAndAnEmptyElementHaveTheirOwnDefaults)
{
    // A channel made in code has delay 0, while one read from an element without a delay gets 10.
    // The two sets of defaults are therefore checked apart.
    TSerialChannel made;
    EXPECT_EQ(made.ChannelType(), ctSerial);
    EXPECT_EQ(made.ChannelTypeString(), "SERIAL");
    EXPECT_EQ(made.PortName(), "COM1");
    EXPECT_EQ(made.BaudRate(), 9600u);
    EXPECT_EQ(made.ByteSize(), 8);
    EXPECT_EQ(made.Timeout(), 1000u);
    EXPECT_EQ(made.Interval(), 4u);
    EXPECT_EQ(made.Delay(), 0u);
    EXPECT_TRUE(made.EnableDevices());
    EXPECT_TRUE(made.EnableOPC());
    EXPECT_FALSE(made.Connected());

    TXmlDocument doc;
    TXmlNode node = doc.append_child("channel");
    // Only the type is present, so what LoadSettings gives below comes from its treatment of
    // missing attributes.
    SetNodeAttribute(node, "type", "serial");
    // The stored word is lower case, unlike the "SERIAL" that ChannelTypeString returns; the
    // factory does not accept the upper-case form.
    std::unique_ptr<TChannel> read = TChannelsList::CreateChannel("serial");
    read->LoadSettings(node);
    auto& serial = dynamic_cast<TSerialChannel&>(*read);
    EXPECT_EQ(serial.Name(), "Канал");
    EXPECT_EQ(serial.Delay(), 10u) << "a file without a delay gets 10 ms";
    EXPECT_EQ(serial.Timeout(), 1000u);
    EXPECT_EQ(serial.Interval(), 4u);
    EXPECT_EQ(serial.PortName(), "COM1");
    EXPECT_EQ(serial.ByteSize(), 8);
    EXPECT_FALSE(serial.CTSEnable());
}

TEST(ChannelSettings, TheSerialElementIsWrittenInOrderAndReadBack)
{
    // Most values differ from the defaults, so an attribute that is not written or not read back
    // changes the text.
    TSerialChannel channel;
    channel.SetName("Счётчики");
    channel.SetTimeout(1200);
    channel.SetDelay(15);
    channel.SetInterval(6);
    channel.SetEnableOPC(false);
    channel.SetDescription("ввод 2");
    channel.SetEnableDevices(false);
    channel.SetPortName("/dev/serial/by-id/usb-FTDI-if00");
    channel.SetBaudRate(19200);
    channel.SetByteSize(7);
    channel.SetParity(2);
    channel.SetStopBits(2);
    channel.SetRTSMode(3);
    channel.SetDTRMode(1);
    channel.SetCTSEnable(true);
    channel.SetDSREnable(false);
    // The whole text is compared, so a new, renamed or moved attribute fails here. CTS switched on
    // is stored as -1, not 1; the GUID is not part of the stored form.
    EXPECT_EQ(SavedXml(channel),
              "<channel name=\"Счётчики\" timeout=\"1200\" delay=\"15\" interval=\"6\" enableopc=\"0\" "
              "description=\"ввод 2\" enable_poll=\"0\" type=\"serial\" port=\"/dev/serial/by-id/usb-FTDI-if00\" "
              "baud=\"19200\" byte=\"7\" parity=\"2\" bits=\"2\" rts=\"3\" dtr=\"1\" cts=\"-1\" dsr=\"0\"/>");

    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, SavedXml(channel)));
    TSerialChannel again;
    again.LoadSettings(doc.document_element());
    // Comparing the two texts covers each stored attribute without a getter check for each.
    EXPECT_EQ(SavedXml(again), SavedXml(channel));
}

TEST(ChannelSettings, UnreadableAttributesGiveTheirDefaults)
{
    struct TCase {
        const char* Xml;
        std::function<bool(const TSerialChannel&)> Holds;
    };
    // Values out of range are not handled alike. Parity 300 gives 0, not the 44 that cutting it to
    // eight bits would leave, and unreadable text gives the default, such as 9600 for "fast". A
    // timeout is held at the nearest limit instead: -5 becomes 0 and 99999999999 becomes
    // 0xFFFFFFFF, not the default 1000. For a flag both "TRUE" and "-1" mean on.
    const TCase cases[] = {
        {"<c parity=\"300\"/>", [](const TSerialChannel& c) { return c.Parity() == 0; }},
        {"<c bits=\"-1\"/>", [](const TSerialChannel& c) { return c.StopBits() == 0; }},
        {"<c baud=\"fast\"/>", [](const TSerialChannel& c) { return c.BaudRate() == 9600; }},
        {"<c timeout=\"-5\"/>", [](const TSerialChannel& c) { return c.Timeout() == 0; }},
        {"<c timeout=\"99999999999\"/>", [](const TSerialChannel& c) { return c.Timeout() == 0xFFFFFFFFu; }},
        {"<c cts=\"TRUE\" dsr=\"-1\"/>", [](const TSerialChannel& c) { return c.CTSEnable() && c.DSREnable(); }},
        {"<c enable_poll=\"maybe\"/>", [](const TSerialChannel& c) { return c.EnableDevices(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Xml);
        TXmlDocument doc;
        ASSERT_TRUE(LoadXMLFromString(doc, c.Xml));
        // A new channel per row keeps a value loaded by one row from satisfying the next.
        TSerialChannel channel;
        channel.LoadSettings(doc.document_element());
        EXPECT_TRUE(c.Holds(channel));
    }
}

TEST(ChannelSettings, ACloneCopiesEverySettingAndMayGetAGuidOfItsOwn)
{
    TSerialChannel channel;
    channel.SetName("A");
    channel.SetPortName("ttyUSB3");
    channel.SetBaudRate(4800);
    channel.SetEnableOPC(false);
    // The argument says whether the clone gets a new GUID. With false the original and its clone
    // share one, so a lookup by GUID cannot tell them apart.
    const std::unique_ptr<TChannel> same = channel.CloneChannel(false);
    const std::unique_ptr<TChannel> fresh = channel.CloneChannel(true);
    EXPECT_EQ(same->UniqueNumber(), channel.UniqueNumber());
    EXPECT_NE(fresh->UniqueNumber(), channel.UniqueNumber());
    // Equal texts are possible despite the different GUIDs because the GUID is not written among
    // the settings.
    EXPECT_EQ(SavedXml(*fresh), SavedXml(channel));
    EXPECT_EQ(dynamic_cast<TSerialChannel&>(*fresh).BaudRate(), 4800u);
}

} // namespace quarn
