// The Abak+ device: binding of tags to a base, its stored settings, and
// polling on the engine's own thread against Modbus servers (an RTU unit
// behind a pty, a TCP unit on loopback) that hold the base's registers.
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/abak/AbakDevice.h"
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/DeviceFactory.h"
#include "engine/TagQuality.h"
#include "platform/Exception.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SerialChannel.h"
#include "platform/MainThreadQueue.h"
#include "tests/drivers/modbus/LibmodbusRTUServer.h"
#include "tests/drivers/modbus/LoopbackPeers.h"
#include "tests/drivers/modbus/abak/AbakController.h"
#include "tests/drivers/modbus/abak/AbakTestBase.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/NetPeers.h"
#include "tests/support/PtyPeer.h"

#include <cstring>
#include <memory>
#include <filesystem>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <thread>

namespace quarn {
namespace {

using test::WaitUntil;
// Each test gets a freshly written parameter base numbered 45, builds a device from inline XML
// through the driver factory, and then either examines that device directly or starts the engine
// and watches it poll a Modbus server. Base files must be on disk and the cached list cleared
// before a device is loaded, and a channel must be in the configuration before the device XML that
// names it. Polled values, times and qualities change on the engine's thread, so tests wait for a
// condition, bounded by this limit, instead of reading at once. The fixture owns the engine state,
// and its destructor stops polling even when an assertion has left a test early.
constexpr int kWaitMs = 10000;

// The parameter list is shared by the whole process, so the fixture clears it on both sides of a
// test; otherwise a base loaded by one test would still be bound in the next. Devices refer to the
// bases in that list, so they are removed first.
class AbakDeviceTest : public ::testing::Test {
protected:
    AbakDeviceTest()
    {
        // Forgets bases cached by an earlier test, so that the file written below is the one read.
        XParamsList().Clear();
        std::filesystem::create_directories(XParamsFolder());
        test::WriteFile(XParamsFileName(45), test::AbakTestBaseXml(45));
        // The driver has to be registered before LoadDevice can ask the factory for "abakplus".
        // This runs again for every test in the process.
        RegisterModbusDriver();
        State.SetEngine(&Config);
    }
    ~AbakDeviceTest() override
    {
        // Some tests never start the engine and one stops it itself, so the state is asked first.
        // Polling has to end before the devices it works on are cleared.
        if (State.ProcessThreadRunning())
            State.StopSequence();
        Config.Devices().Clear();
        XParamsList().Clear();
    }

    // Builds a device the way a configuration load does: factory, channel list, settings, then the
    // device list. The returned reference belongs to Config and is good only until
    // Config.Devices() is cleared.
    TAbakDevice& LoadDevice(const std::string& xml)
    {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(xml.c_str()));
        std::unique_ptr<TDevice> device = CreateDevice("abakplus");
        EXPECT_NE(device, nullptr);
        // The channel list is handed over before the settings, because the settings name their
        // channel by its "channel" attribute.
        device->SetChannelsList(&Config.Channels());
        device->LoadSettings(doc.child("device"));
        // Ownership leaves the unique_ptr here and passes to the configuration's list on the next
        // line.
        auto* abak = dynamic_cast<TAbakDevice*>(device.release());
        Config.Devices().Add(abak);
        return *abak;
    }

    // Looks a tag up by its short name, without device or group, and returns the first match. A
    // missing name throws std::runtime_error, which the CSV test uses to prove that a row was left
    // out; a match of another class would throw std::bad_cast instead.
    static TAbakTag& Tag(TAbakDevice& device, const std::string& name)
    {
        for (int i = 0; i < device.Tags().Count(); ++i)
            if (device.Tags().GetItem(i)->Name() == name)
                return dynamic_cast<TAbakTag&>(*device.Tags().GetItem(i));
        throw std::runtime_error("no tag " + name);
    }

    // Fills the registers from 0 in the order given, so {10, 5, 0, 15, 3, 24} means 10:05:00 on 15
    // March 2024. Register 6, the contract hour, is not touched by six values.
    static void SetClock(modbus_mapping_t* map, std::initializer_list<uint16_t> hourMinuteSecondDayMonthYear)
    {
        int i = 0;
        for (uint16_t value : hourMinuteSecondDayMonthYear)
            map->tab_registers[i++] = value;
    }

    // Spreads a float over two registers in the order that X_1 has in the base. For example 2.5f
    // is 0x40200000, so register 423 gets 0x0000 and register 424 gets 0x4020.
    static void SetFloat(modbus_mapping_t* map, int at, float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        map->tab_registers[at] = static_cast<uint16_t>(bits); // low word first
        map->tab_registers[at + 1] = static_cast<uint16_t>(bits >> 16);
    }

    // Members are destroyed from Config back to Log, so the log capture outlives the engine state
    // and the configuration and still takes what they write while going down.
    test::TAppLogCapture Log;
    test::TempDir Dir;
    TAppState State{CreateMainThreadQueue()};
    TConfiguration Config;
};

// Three tags name parameters of the base and give no type or address, so correct values can only
// have come from there. "Lost" names a parameter the base lacks and brings its own type 18
// (VT_UI2) and register 77.
const char kTags[] = "<groups><group name=\"G\" parent=\"\"/></groups><tags>"
                     "<tag name=\"Flow\" group=\"G\" abaktagname=\"X_1\"/>"
                     "<tag name=\"Flag\" group=\"G\" abaktagname=\"G_FLAG\"/>"
                     "<tag name=\"Name\" group=\"G\" abaktagname=\"G_NAME\"/>"
                     "<tag name=\"Lost\" type=\"18\" group=\"G\" addr=\"77\" abaktagname=\"NOT_IN_BASE\"/>"
                     "</tags>";

// The base fixes every tag's type, register, order and bit; a tag whose
// name the base lacks keeps its name and its own register.
TEST_F(AbakDeviceTest, TagsTakeTheirRegistersFromTheBase)
{
    TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"A\">" + std::string(kTags) + "</device>");
    // The XML has no "basenum", so the number shows which base the device picked by itself.
    EXPECT_EQ(device.BaseNum(), 45);
    ASSERT_NE(device.XParams(), nullptr);
    // "Flag" is bit 6 of register 100, and "Name" takes four registers, which is eight bytes of
    // text. HOUR and YEAR are not in the XML: the device adds its clock tags itself and binds them
    // to the base like the others.
    const struct {
        const char* Name;
        VARTYPE Type;
        uint16_t Addr;
        uint8_t Bit;
        TModbusFormat Format;
        int Regs;
        bool Bound;
    } cases[] = {
        {"Flow", VT_R4, 423, 0, mf_1032, 2, true},
        {"Flag", VT_BOOL, 100, 6, mf_10, 1, true},
        {"Name", VT_BSTR, 110, 0, mf_01, 4, true},
        {"Lost", VT_UI2, 77, 0, mf_1032, 1, false},
        {"HOUR", VT_UI2, 0, 0, mf_10, 1, true},
        {"YEAR", VT_UI2, 5, 0, mf_10, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAbakTag& tag = Tag(device, c.Name);
        EXPECT_EQ(tag.vType(), c.Type);
        EXPECT_EQ(tag.Addr(), c.Addr);
        EXPECT_EQ(tag.WriteAddr(), c.Addr);
        EXPECT_EQ(tag.BitAddr(), c.Bit);
        EXPECT_EQ(tag.DataFormat(), c.Format);
        EXPECT_EQ(tag.RegsCount(), c.Regs);
        EXPECT_EQ(tag.Param() != nullptr, c.Bound);
    }
    EXPECT_EQ(Tag(device, "Lost").AbakTagname(), "NOT_IN_BASE") << "a base without the name keeps the binding";
    EXPECT_EQ(Tag(device, "Flow").Description(), "Расход");

    // A new tag takes name, access and description from its parameter.
    TAbakTag fresh;
    // The owner comes first, since the tag reaches a base through its device. Name and description
    // are emptied so that whatever they hold after SetAbakTagname came from the parameter.
    fresh.SetOwner(&device);
    fresh.SetName("");
    fresh.SetDescription("");
    fresh.SetAbakTagname("X_2");
    EXPECT_EQ(fresh.Name(), "X_2");
    EXPECT_EQ(fresh.AccessType(), atRead);
    EXPECT_EQ(fresh.Description(), "Расход");

    // Stored and read back: the attributes and the bindings survive.
    pugi::xml_document doc;
    pugi::xml_node stored = doc.append_child("device");
    // Values are changed before saving, so that the copy can show them only by having read them
    // back.
    device.SetContractHour(10);
    device.SetEnablePollWithoutOPC(true);
    device.SetPeriod(0, 250);
    device.SaveSettings(stored);
    EXPECT_STREQ(stored.attribute("basenum").value(), "45");
    // The copy is first loaded from an empty element and then loaded again from the stored one, so
    // this also covers loading settings into a device that already has its clock tags.
    TAbakDevice& copy = LoadDevice(std::string("<device ") + "/>");
    copy.LoadSettings(stored);
    EXPECT_EQ(copy.ContractHour(), 10);
    EXPECT_TRUE(copy.EnablePollWithoutOPC());
    EXPECT_EQ(copy.GetPeriod(0), 250u);
    EXPECT_EQ(Tag(copy, "Lost").AbakTagname(), "NOT_IN_BASE");
    EXPECT_EQ(Tag(copy, "Flow").Addr(), 423);
    // Two loads still leave seven clock tags, not fourteen.
    EXPECT_EQ(copy.InvisibleTags().size(), 7u) << "the clock is rebuilt, never stored";
    EXPECT_EQ(stored.find_child_by_attribute("tag", "name", "HOUR"), pugi::xml_node());

    // Cleared settings take the user's groups and tags, never the clock or the archive tree.
    copy.ClearSettings();
    EXPECT_EQ(copy.Groups().FindGroupByFullName("G"), -1);
    EXPECT_EQ(copy.HistoryTags().Count(), 1467);
    // The count alone would not show that the clock still works, so HOUR is also checked for its
    // group and its register.
    ASSERT_EQ(copy.InvisibleTags().size(), 7u);
    EXPECT_EQ(Tag(copy, "HOUR").Group()->Name(), TAbakDevice::kDateTimeGroup);
    EXPECT_EQ(Tag(copy, "HOUR").Addr(), 0);
}

// Exported and imported again: nested groups, tags by parameter name, the
// clock's own settings; rows the base cannot bind are left out, a file
// that cannot be read changes nothing.
TEST_F(AbakDeviceTest, CSVRoundTripIntoACopy)
{
    TAbakDevice& device = LoadDevice(
        "<device type=\"abakplus\" name=\"A\"><groups><group name=\"G\" parent=\"\"/>"
        "<group name=\"Sub\" parent=\"G\"/></groups><tags>"
        "<tag name=\"Flow\" group=\"G.Sub\" abaktagname=\"X_1\" desc=\"Расход; линия 1\"/>"
        "<tag name=\"Flag\" group=\"G\" abaktagname=\"G_FLAG\"/></tags></device>");
    // A description set by hand on a clock tag, to be found again in the copy after the import.
    Tag(device, "HOUR").SetDescription("Часы контроллера");
    const std::string file = Dir.File("a.csv");
    device.ExportToCSV(file);
    std::string text = test::ReadFile(file);
    // The file has one byte for each Cyrillic letter, while this source holds the same text as
    // UTF-8; the search therefore spells out the bytes, starting with the opening quote.
    EXPECT_NE(text.find("\"\xD0\xE0\xF1\xF5\xEE\xE4; \xEB\xE8\xED\xE8\xFF 1\""), std::string::npos)
        << "windows-1251, a field with ';' quoted";
    // Two rows are added behind the exported ones. "Ghost" names a parameter the base lacks: the
    // XML load keeps such a tag, the import drops it. The second "Flag" repeats a name already
    // imported, so the earlier row stays and the repeat is logged once. The export has to end with
    // a line break, or "Ghost" would run into its last row.
    text += "Ghost;G;;NOT_IN_BASE;FULL;False;;False;False;0;NONE;\r\n";
    text += "Flag;G;;G_FLAG;FULL;False;;False;False;0;NONE;\r\n";
    test::WriteFile(file, text);

    TAbakDevice& copy = LoadDevice("<device type=\"abakplus\" name=\"B\"/>");
    // Taken before the import, to compare with the count after it.
    const int historyTags = copy.HistoryTags().Count();
    copy.ImportFromCSV(file);
    EXPECT_NE(copy.Groups().FindGroupByFullName("G.Sub"), -1);
    EXPECT_EQ(Tag(copy, "Flow").Group()->FullName(), "G.Sub");
    EXPECT_EQ(Tag(copy, "Flow").Addr(), 423);
    EXPECT_EQ(Tag(copy, "Flow").Description(), "Расход; линия 1");
    // The full name starts with the importing device's name, B, although the file was exported
    // from A.
    EXPECT_EQ(Tag(copy, "Flag").FullName(), "B.G.Flag");
    EXPECT_THROW(Tag(copy, "Ghost"), std::runtime_error) << "not bound: left out";
    EXPECT_EQ(Log.Count("Тег с именем \"B.G.Flag\" уже существует"), 1u);
    EXPECT_EQ(Tag(copy, "HOUR").Description(), "Часы контроллера");
    EXPECT_EQ(copy.InvisibleTags().size(), 7u);
    EXPECT_EQ(copy.HistoryTags().Count(), historyTags) << "the archive tree is kept";
    // Adds 1 for every group that bears the clock group's name; a second one would mean that the
    // import had created the group anew beside the device's own.
    int clockGroups = 0;
    for (int i = 0; i < copy.Groups().Count(); ++i)
        clockGroups += copy.Groups().GetItem(i)->Name() == TAbakDevice::kDateTimeGroup;
    EXPECT_EQ(clockGroups, 1);

    EXPECT_THROW(copy.ImportFromCSV(Dir.File("missing.csv")), Exception);
    EXPECT_EQ(Tag(copy, "Flow").Addr(), 423) << "a file that cannot be read changes nothing";
}

// The device's own five system tags reach clients only with "enableopc".
TEST_F(AbakDeviceTest, OwnSystemTagsAreOfferedOnlyWhenEnabled)
{
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"A\" enableopc=\"" +
                                         std::string(offered ? "-1" : "0") + "\"/>");
        // Full names are worked out before the tags go into the global list, because the lookups
        // below go by full name, such as "A.System.Period".
        device.UpdateTagsNames();
        TTagsList global(false);
        device.UpdateGlobalTagsList(global);
        for (const char* name : {"TryCount", "TryDelay", "Period", "ResPeriod", "ContractHour"})
            EXPECT_EQ(global.FindTagByFullName(std::string("A.System.") + name) != nullptr, offered) << name;
        EXPECT_NE(global.FindTagByFullName("A.System.Enable"), nullptr) << "the Modbus device's tags stay";
        // Both rounds use a device named "A", so the first is removed before the second is loaded.
        // The device reference ends here.
        Config.Devices().Clear();
    }
}

// The fixture writes no base 99. The stored number must not leave the device without a base: it
// takes 45, and its tags are bound to their registers as usual.
TEST_F(AbakDeviceTest, AnUnknownBaseVersionFallsBackToTheNewest)
{
    TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"A\" basenum=\"99\">" + std::string(kTags) +
                                     "</device>");
    EXPECT_EQ(device.BaseNum(), 45);
    EXPECT_EQ(Tag(device, "Flow").Addr(), 423);
}

// A newest base that does not load leaves the newest one that does; the
// broken file is read once, however many devices are made.
TEST_F(AbakDeviceTest, TheNewestBaseThatLoadsIsBound)
{
    // The file is well-formed XML, but its address "x" is not a number, so it fails only once its
    // parameters are read.
    test::WriteFile(XParamsFileName(50), "<root version=\"50\"><device><mgroup><msubgroup><param tag=\"X\">"
                                         "<address>x</address></param></msubgroup></mgroup></device></root>");
    // The list is cleared after the file is written, so that the next device looks at the folder
    // afresh and meets version 50 first.
    XParamsList().Clear();
    for (const char* name : {"A", "B", "C"}) {
        SCOPED_TRACE(name);
        TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"" + std::string(name) + "\">" +
                                         std::string(kTags) + "</device>");
        EXPECT_EQ(device.BaseNum(), 45);
        EXPECT_EQ(Tag(device, "Flow").Addr(), 423);
        EXPECT_NE(Tag(device, "Flow").Param(), nullptr);
        EXPECT_NE(Tag(device, "HOUR").Param(), nullptr);
    }
    // Three devices were made, yet there is one loading line and one error line: the failure is
    // remembered and not tried again per device.
    EXPECT_EQ(Log.Count("Загрузка базы данных параметров ИВК Абак+: " + XParamsFileName(50)), 1u);
    EXPECT_EQ(Log.Count("Ошибка при загрузке базы параметров ИВК Абак+: "), 1u);
}

// A base that does not describe the clock: the clock tags are not polled,
// even by a start that references every tag, and give no controller time.
TEST_F(AbakDeviceTest, ClockTagsTheBaseDoesNotKnowAreNeitherReadNorTheControllersTime)
{
    std::string base = test::AbakTestBaseXml(46);
    // Cuts from the first top-level group up to the start of the second. This relies on the clock
    // being the first group of the test base, which the check that HOUR has no parameter confirms
    // below.
    const size_t clock = base.find(" <mgroup caption=");
    base.erase(clock, base.find(" <mgroup caption=", clock + 1) - clock);
    test::WriteFile(XParamsFileName(46), base);
    XParamsList().Clear();
    // This controller would answer and count a read within registers 0..6, so a count of zero
    // means that nobody asked.
    test::TAbakController controller;
    // The controller has a valid time to give, so a device time of 0 cannot be blamed on a bad
    // clock.
    controller.SetClock(10, 5, 0, 15, 3, 24);
    // The configuration takes the channel over with Add; the test does not delete it. It has to be
    // in the list before LoadDevice, whose XML refers to "Net".
    auto* channel = new TEthernetChannel;
    channel->SetName("Net");
    channel->SetHost("127.0.0.1");
    channel->SetPort(controller.Port());
    channel->SetReconnectPeriod(100);
    channel->SetTimeout(300);
    channel->SetInterval(5);
    channel->SetDelay(0);
    Config.Channels().Add(channel);
    TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"A\" channel=\"Net\" id=\"1\" "
                                     "period1=\"50\" trycount=\"0\" trydelay=\"50\"><groups><group name=\"G\" parent=\"\"/>"
                                     "</groups><tags><tag name=\"Flow\" group=\"G\" abaktagname=\"X_1\"/></tags>"
                                     "</device>");
    ASSERT_EQ(device.BaseNum(), 46);
    ASSERT_EQ(Tag(device, "HOUR").Param(), nullptr);
    TAbakTag& flow = Tag(device, "Flow");
    State.StartSequence(true); // as the service starts: every tag referenced
    // The controller refuses the flow's register; the polls go on meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return flow.Quality() != OPC_QUALITY_UNCERTAIN && controller.Requests() >= 10; },
                          kWaitMs));
    // Ten requests have passed by now, so polling had its chance to ask for the clock and did not.
    EXPECT_EQ(controller.ClockReads(), 0);
    EXPECT_EQ(device.AbakDateTime(), 0);
}

// Only referenced tags are polled, planned again as references come and go;
// the clock is always read into the device time.
TEST_F(AbakDeviceTest, ReferencedTagsAndTheClockArePolledOverRTU)
{
    test::TLibmodbusRTUServer rtu(Dir.File("ttyAbak"), 1, 500);
    SetClock(rtu.Mapping(), {10, 5, 0, 15, 3, 24});
    SetFloat(rtu.Mapping(), 423, 2.5f);
    auto* serial = new TSerialChannel;
    serial->SetName("COM");
    serial->SetPortName(rtu.LinkPath());
    serial->SetBaudRate(9600);
    serial->SetTimeout(300);
    serial->SetInterval(20);
    serial->SetDelay(0);
    Config.Channels().Add(serial);
    TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"A\" channel=\"COM\" id=\"1\" period1=\"50\" "
                                     "trydelay=\"200\">" + std::string(kTags) + "</device>");
    TAbakTag& flow = Tag(device, "Flow");
    State.StartSequence(false);

    // The two-digit year 24 in the register must come out as 2024. The register values stand
    // still, so the device time can be compared for equality.
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime({2024, 3, 15, 10, 5, 0, 0}, expected));
    ASSERT_TRUE(WaitUntil([&] { return device.AbakDateTime() == expected; }, kWaitMs));
    // The clock has already been read, so polling is running; the tag is not good because it has
    // no reference, not because it is too early.
    EXPECT_NE(flow.Quality(), OPC_QUALITY_GOOD) << "nobody refers to it";

    // The reference is added while the engine runs, so the read plan has to change without a
    // restart.
    device.AddItemFromOPC(flow);
    ASSERT_TRUE(WaitUntil([&] { return flow.Quality() == OPC_QUALITY_GOOD; }, kWaitMs));
    EXPECT_FLOAT_EQ(static_cast<float>(flow.Value().AsDouble()), 2.5f);

    device.RemoveItemFromOPC(flow);
    // Checked without waiting: releasing the tag sets its quality at once.
    EXPECT_EQ(flow.Quality(), OPC_QUALITY_UNCERTAIN);
    // A new value is left in the register as bait: if the released tag were still read, it would
    // change from 2.5 to 7. The broken month written next shows that reads made after this change
    // have reached the device.
    SetFloat(rtu.Mapping(), 423, 7.0f);
    rtu.Mapping()->tab_registers[4] = 13; // month 13: no valid clock
    ASSERT_TRUE(WaitUntil([&] { return device.AbakDateTime() == 0; }, kWaitMs));
    // Five more served requests give a wrongly kept read time to show up before the value is
    // compared.
    const int served = rtu.Served();
    ASSERT_TRUE(WaitUntil([&] { return rtu.Served() >= served + 5; }, kWaitMs));
    EXPECT_FLOAT_EQ(static_cast<float>(flow.Value().AsDouble()), 2.5f) << "released: no longer read";
    EXPECT_EQ(flow.Quality(), OPC_QUALITY_UNCERTAIN);
}

// Every tag polled without references; the period written as a system tag
// reaches the device and its blocks.
TEST_F(AbakDeviceTest, PollWithoutClientsOverTCPAndPeriodTag)
{
    test::TLibmodbusTCPServer tcp(1, 0, 500);
    SetClock(tcp.Mapping(), {23, 59, 58, 31, 12, 25});
    tcp.Mapping()->tab_registers[100] = 0x0040; // the flag's bit 6
    // Clears all four registers of the text, so that only the letters written next are in it.
    std::memcpy(&tcp.Mapping()->tab_registers[110], "\0\0\0\0\0\0\0\0", 8);
    // The word is 0x4142; under the tag's format the high byte is the first character, which gives
    // "AB".
    tcp.Mapping()->tab_registers[110] = 'A' << 8 | 'B';
    auto* channel = new TEthernetChannel;
    channel->SetName("Net");
    channel->SetHost("127.0.0.1");
    channel->SetPort(tcp.Port());
    channel->SetReconnectPeriod(100);
    channel->SetTimeout(300);
    channel->SetInterval(5);
    channel->SetDelay(0);
    Config.Channels().Add(channel);
    // No tag gets a reference in this test; "enablepollwithoutopc" alone has to bring them into
    // the polling.
    TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"T\" channel=\"Net\" id=\"1\" period1=\"50\" "
                                     "enablepollwithoutopc=\"-1\">" + std::string(kTags) + "</device>");
    State.StartSequence(false);
    TAbakTag& flag = Tag(device, "Flag");
    TAbakTag& name = Tag(device, "Name");
    ASSERT_TRUE(WaitUntil([&] { return flag.Quality() == OPC_QUALITY_GOOD && name.Quality() == OPC_QUALITY_GOOD; },
                          kWaitMs));
    EXPECT_TRUE(flag.Value().AsBoolean());
    // Only the first two characters are compared, so the check does not depend on what becomes of
    // the six zero bytes after them.
    EXPECT_EQ(name.Value().AsString().substr(0, 2), "AB");
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime({2025, 12, 31, 23, 59, 58, 0}, expected));
    EXPECT_TRUE(WaitUntil([&] { return device.AbakDateTime() == expected; }, kWaitMs));

    TSystemTag* period = nullptr;
    for (TSystemTag* tag : device.AbakSystemTags())
        if (tag->Name() == "Period")
            period = tag;
    ASSERT_NE(period, nullptr);
    // The tag starts from the "period1" attribute, which is period 0 of the device.
    EXPECT_EQ(period->Value().AsInteger(), 50);
    // The write is carried out by the running engine, so the new period is waited for and not
    // expected on return.
    period->SetWriteValue(Variant(uint32_t{5000}));
    ASSERT_TRUE(WaitUntil([&] { return device.GetPeriod(0) == 5000u; }, kWaitMs));
    EXPECT_EQ(period->Value().AsInteger(), 5000);
    State.StopSequence();
    // Stopping the engine also takes down the read blocks that were planned for it.
    EXPECT_EQ(device.ReadBlocks().Count(), 0);
}

// Only tags a client refers to follow the image: a released tag keeps its
// 64 when the line is lost, a referenced one shows the loss. A register that
// cannot be a value is logged on every read, and the tag keeps the image's
// quality.
TEST_F(AbakDeviceTest, OnlyReferencedTagsFollowTheImageAndBadValuesAreLoggedEachTime)
{
    // Held by pointer so that the server can be destroyed in mid-test, which is how the line gets
    // lost.
    auto tcp = std::make_unique<test::TLibmodbusTCPServer>(1, 0, 500);
    SetClock(tcp->Mapping(), {10, 5, 0, 15, 3, 24});
    SetFloat(tcp->Mapping(), 423, 2.5f);
    // A time takes four registers. With 0x7FF8 in each, whichever word comes out on top has all
    // exponent bits and the highest fraction bit set, which makes the double a NaN.
    for (int i = 120; i < 124; ++i)
        tcp->Mapping()->tab_registers[i] = 0x7FF8; // a NaN in any word order: no time
    auto* channel = new TEthernetChannel;
    channel->SetName("Net");
    channel->SetHost("127.0.0.1");
    channel->SetPort(tcp->Port());
    channel->SetReconnectPeriod(100);
    channel->SetTimeout(300);
    channel->SetInterval(5);
    channel->SetDelay(0);
    Config.Channels().Add(channel);
    // "When" has type 7 (VT_DATE) and names a parameter the base lacks, so it keeps its own
    // register 120.
    TAbakDevice& device = LoadDevice(
        "<device type=\"abakplus\" name=\"T\" channel=\"Net\" id=\"1\" period1=\"50\">"
        "<groups><group name=\"G\" parent=\"\"/></groups><tags>"
        "<tag name=\"Flow\" group=\"G\" abaktagname=\"X_1\"/>"
        "<tag name=\"When\" type=\"7\" group=\"G\" addr=\"120\" abaktagname=\"NO_SUCH_TIME\"/>"
        "</tags></device>");
    TAbakTag& flow = Tag(device, "Flow");
    TAbakTag& when = Tag(device, "When");
    State.StartSequence(false);
    device.AddItemFromOPC(flow);
    device.AddItemFromOPC(when);
    const std::string error = "Ошибка в устройстве \"T\", Тег - \"When\": ";
    ASSERT_TRUE(WaitUntil([&] { return flow.Quality() == OPC_QUALITY_GOOD && Log.Count(error) >= 3; }, kWaitMs))
        << "one line per failed read, not one per change";
    // Quality tells whether the registers were read, not whether their content made sense.
    EXPECT_EQ(when.Quality(), OPC_QUALITY_GOOD) << "the registers were read";

    device.RemoveItemFromOPC(flow);
    // Confirmed before the server goes, so that the last check can tell "unchanged" from "failed
    // with the line".
    ASSERT_EQ(flow.Quality(), OPC_QUALITY_UNCERTAIN);
    // Destroys the server. "When" is still referenced and must go bad, while the released "Flow"
    // must not.
    tcp.reset();
    ASSERT_TRUE(WaitUntil([&] { return !IsGoodQuality(when.Quality()); }, kWaitMs));
    // The tags fail in the answer step; the device's flag follows a moment later.
    EXPECT_TRUE(WaitUntil([&] { return !device.Connected(); }, kWaitMs));
    EXPECT_EQ(flow.Quality(), OPC_QUALITY_UNCERTAIN) << "released: the lost line is not its news";
}

// "Connected" over the read blocks: disabled blocks say nothing, and with no
// read blocks a given block is not looked at. When not connected the blocks
// read so far are read again, keeping their turn.
TEST_F(AbakDeviceTest, ConnectedIsWorkedOutOverEnabledBlocksOnly)
{
    struct Block {
        bool Enable;
        bool PolledOnce;
        uint16_t Quality;
    };
    // One enabled block that has not answered is enough to lose the connection, even beside a good
    // one, while a disabled one in the same state is ignored. When all tags are bad, an enabled
    // good block still keeps the device connected, but a disabled good block does not.
    const struct {
        const char* Label;
        bool AllTagsBad;
        std::vector<Block> Blocks;
        bool Given; // a good block handed to the decoding
        bool Connected;
    } cases[] = {
        {"a disabled silent block", false, {{false, false, OPC_QUALITY_COMM_FAILURE}}, false, true},
        {"an enabled silent block", false, {{true, false, OPC_QUALITY_COMM_FAILURE}, {true, true, OPC_QUALITY_GOOD}},
         false, false},
        {"all tags bad, one enabled good block", true, {{false, false, OPC_QUALITY_GOOD}, {true, false, OPC_QUALITY_GOOD}},
         false, true},
        {"all tags bad, only a disabled good block", true, {{false, false, OPC_QUALITY_GOOD}}, false, false},
        {"no read blocks, a good given block", true, {}, true, false},
    };
    // The engine is not started and there is no channel: DecodeTags is called directly on the
    // test's thread, so the results do not depend on timing.
    TAbakDevice& device = LoadDevice("<device type=\"abakplus\" name=\"C\" id=\"1\"/>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        device.ReadBlocks().Clear();
        device.SetAllTagsBad(c.AllTagsBad);
        std::vector<TModbusBlock*> blocks;
        for (const Block& b : c.Blocks) {
            auto* block = new TModbusBlock;
            block->SetEnable(b.Enable);
            block->SetPolledOnce(b.PolledOnce);
            block->SetQuality(b.Quality);
            block->SetLastPollTime(1234);
            // The device's list takes the block; the vector only keeps pointers for the checks
            // below, and they are good until the list is cleared at the start of the next case.
            device.ReadBlocks().Add(block);
            blocks.push_back(block);
        }
        // Stays on the stack and is never added to the read blocks, which is what the last case
        // depends on.
        TModbusBlock given;
        given.SetQuality(OPC_QUALITY_GOOD);
        device.DecodeTags(c.Given ? &given : nullptr);
        EXPECT_EQ(device.Connected(), c.Connected);
        // Blocks that were never polled are passed over. In the second case the good block beside
        // the silent one goes from good to a communication failure and loses its polled mark, so
        // it is read again, but its poll time stays 1234.
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (!c.Blocks[i].PolledOnce)
                continue;
            EXPECT_EQ(blocks[i]->Quality(), c.Connected ? OPC_QUALITY_GOOD : OPC_QUALITY_COMM_FAILURE);
            EXPECT_EQ(blocks[i]->PolledOnce(), c.Connected);
            EXPECT_EQ(blocks[i]->LastPollTime(), 1234u) << "keeps its turn";
        }
    }
    device.ReadBlocks().Clear();
}

} // namespace
} // namespace quarn
