// The configuration file: what a save writes comes back from a load, byte
// for byte at the next save; elements this build cannot read survive; bad
// files leave an empty configuration; a failed save keeps the old file.
#include "engine/Configuration.h"

#include "engine/DeviceFactory.h"
#include "engine/ServiceDevice.h"
#include "engine/SimulationDevice.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "foundation/AppSettingsStore.h"
#include "foundation/Crypter.h"
#include "foundation/SmallBlocks.h"
#include "platform/HeapMemory.h"
#include "platform/MainThreadQueue.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn {

namespace {

using test::TFakeBrokersFactory;

// A kind of a driver the engine tests do not have.
constexpr TDeviceKindId kFailingKind{49, "rt2010"};

// A simulation device that refuses to read an element marked "fail".
class TFailingDevice : public TSimulationDevice {
public:
    // Its own kind lets the factory build this class for elements of type "rt2010", while the
    // behaviour stays that of a simulation device.
    TFailingDevice() { SetDeviceType(kFailingKind); }
    // The base class reads first, so the exception meets a device that is already partly filled,
    // as a real read error would. The attribute is false when absent, and "-1" in the file counts
    // as true.
    void LoadSettings(TXmlNode node) override
    {
        TSimulationDevice::LoadSettings(node);
        if (GetNodeAttribute(node, "fail", false))
            throw Exception("сбой чтения");
    }
    // Names the derived class, so a copy is again a failing device and not a plain simulation.
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TFailingDevice>(); }
};

// Gives each test its own folder, log capture and fake brokers. The tests build their
// configurations as locals, so these are gone before the members here are.
class ConfigurationFileTest : public ::testing::Test {
protected:
    // Member initialisers run before the body, so the environment variable is already set when the
    // queue is made.
    ConfigurationFileTest() : FNoDisplay("QT_QPA_PLATFORM", "") { CreateMainThreadQueue(); }

    std::string Path(const std::string& name) const { return FFiles.File(name); }

    // Channels of every kind, brokers, a group tree, a simulation device
    // with awkward texts and MQTT bindings, a service device.
    void FillRich(TConfiguration& config)
    {
        // The line settings differ from a new channel's 9600 and 1000, so an attribute that is
        // lost on the way shows up as a default after the load.
        auto* serial = new TSerialChannel;
        serial->SetName("COM1");
        serial->SetPortName("ttyUSB0");
        serial->SetBaudRate(19200);
        serial->SetTimeout(700);
        config.Channels().Add(serial);
        auto* ethernet = new TEthernetChannel;
        ethernet->SetName("PLC");
        ethernet->SetHost("plc.local");
        ethernet->SetPort(1502);
        // Takes this channel out of the settings devices, which is why a later test counts three
        // of them for four channels.
        ethernet->SetEnableOPC(false);
        config.Channels().Add(ethernet);
        auto* server = new TEthernetServerChannel;
        server->SetName("Modems");
        server->SetPort(4001);
        config.Channels().Add(server);
        auto* snmp = new TSNMPChannel;
        snmp->SetName("Switch");
        config.Channels().Add(snmp);

        // The brokers exist before AssignMQTT runs below, so the name "Main" on a tag can be
        // matched to one of them.
        TFakeBrokersFactory::Of(config.MQTTBrokers()).Add("Main");
        TFakeBrokersFactory::Of(config.MQTTBrokers()).Add("Backup");

        auto* plant = new TDeviceGroup;
        plant->SetName("Завод");
        config.GroupsList().Add(plant);
        auto* shop = new TDeviceGroup;
        shop->SetName("Цех 1");
        // Two levels of groups, so the device's full name has to be put together over more than
        // one parent: "Завод.Цех 1.Sim".
        shop->SetParent(plant);
        config.GroupsList().Add(shop);

        // Held by a unique_ptr while it is filled and released into the device list once it is
        // complete.
        std::unique_ptr<TDevice> sim = config.CreateDevice(dtSimulation);
        sim->SetName("Sim");
        // Quotes, angle brackets and the ampersand need escaping in an attribute. So does the line
        // break: XML turns a raw one into a space when an attribute is read.
        sim->SetDescription("кавычки \" ; и <теги> & перевод\nстроки");
        sim->SetOwner(shop);
        sim->SetChannel(TDevice::kMainChannel, serial);
        auto* values = new TGroup;
        values->SetName("Values");
        sim->Groups().Add(values);
        auto* nested = new TGroup;
        nested->SetName("Nested");
        nested->SetParent(values);
        sim->Groups().Add(nested);
        for (int i = 0; i < 3; ++i) {
            auto* tag = new TSimpleTag;
            tag->SetName("T" + std::to_string(i));
            // Three tags, three cases: T0 is a double in "Values" with a broker, T1 a string in
            // "Values", T2 an integer in "Nested".
            tag->SetvType(i == 0 ? VT_R8 : i == 1 ? VT_BSTR : VT_I4);
            tag->SetGroup(i == 2 ? nested : values);
            tag->SetDescription("описание №" + std::to_string(i) + " ✓");
            tag->SetMQTTBroker(i == 0 ? "Main" : "");
            tag->SetMQTTTopic(i == 0 ? "plant/t0" : "");
            tag->SetMQTTPublish(i == 0);
            sim->AddTag(tag);
        }
        config.Devices().Add(sim.release());

        std::unique_ptr<TDevice> service = config.CreateDevice(dtService);
        service->SetName("Watch");
        static_cast<TServiceDevice&>(*service).SetServiceName("cron");
        config.Devices().Add(service.release());
        // Both calls come after the groups, owners and tags are in place: the binding goes over
        // finished tags, and a full name takes in the whole path of groups above the tag.
        config.AssignMQTT(true);
        config.UpdateTagsNames();
    }

    // Declared first, so it is set before the other members are built and undone after they are
    // destroyed.
    test::ScopedEnv FNoDisplay;
    test::TAppLogCapture FLog;
    // Gives configurations made during the test a fake broker store. One test removes the factory
    // again to see what happens without it.
    TFakeBrokersFactory FBrokers;
    test::TempDir FFiles;
};

std::string Read(const std::string& path) { return test::ReadFile(path); }

// Runs the same round trip plain and enciphered: fill, save, load into a new object, compare, save
// again. The second save catches what the individual checks do not name.
TEST_F(ConfigurationFileTest, ARichConfigurationComesBackAndSavesByteForByte)
{
    for (const bool crypted : {false, true}) {
        SCOPED_TRACE(crypted);
        TConfiguration first;
        FillRich(first);
        first.SetPassword(crypted ? "пароль" : "");
        first.SetCrypted(crypted);
        first.SaveConfig(Path("first.cfx"));
        ASSERT_EQ(first.ErrorMessage(), "");

        TConfiguration second;
        second.LoadConfig(Path("first.cfx"));
        ASSERT_EQ(second.ErrorMessage(), "");
        EXPECT_EQ(second.Crypted(), crypted);
        // Enciphering and locking go together: the enciphered file comes back locked, the plain
        // one does not.
        EXPECT_EQ(second.Locked(), crypted);
        ASSERT_EQ(second.Channels().Count(), 4);
        EXPECT_EQ(second.Channels().GetChannel(0)->Timeout(), 700u);
        EXPECT_FALSE(second.Channels().GetChannel(1)->EnableOPC());
        EXPECT_EQ(dynamic_cast<TEthernetServerChannel*>(second.Channels().GetChannel(2))->Port(), 4001);
        ASSERT_EQ(second.Devices().Count(), 3); // "_System" first
        EXPECT_EQ(second.Devices().GetDevice(0), second.SystemDevice());
        TDevice* sim = second.Devices().GetDevice(1);
        EXPECT_EQ(sim->FullName(), "Завод.Цех 1.Sim");
        EXPECT_EQ(sim->Description(), "кавычки \" ; и <теги> & перевод\nстроки");
        EXPECT_EQ(sim->GetChannel(TDevice::kMainChannel), second.Channels().GetChannel(0));
        ASSERT_EQ(sim->Tags().Count(), 3);
        EXPECT_EQ(sim->Tags().GetItem(2)->FullName(), "Завод.Цех 1.Sim.Values.Nested.T2");
        EXPECT_EQ(sim->Tags().GetItem(1)->vType(), VT_BSTR);
        EXPECT_EQ(sim->Tags().GetItem(0)->Description(), "описание №0 ✓");
        // Bound by name at load: the tag holds the broker's GUID.
        auto& brokers = TFakeBrokersFactory::Of(second.MQTTBrokers());
        ASSERT_EQ(brokers.Count(), 2);
        EXPECT_EQ(sim->Tags().GetItem(0)->MQTTBrokerGuid(), brokers.Brokers[0]->UniqueNumber());
        // T0 is the only tag with a broker name, so it must be the only one registered with the
        // broker.
        EXPECT_EQ(brokers.Brokers[0]->Tags, std::vector<TTag*>{sim->Tags().GetItem(0)});
        EXPECT_EQ(static_cast<TServiceDevice*>(second.Devices().GetDevice(2))->ServiceName(), "cron");

        second.SaveConfig(Path("second.cfx"));
        ASSERT_EQ(second.ErrorMessage(), "");
        if (crypted) {
            // Each save of a stored secret differs; the deciphered text must not.
            EXPECT_EQ(XMLToString(*LoadEncryptedXML(Path("first.cfx"))),
                      XMLToString(*LoadEncryptedXML(Path("second.cfx"))));
        } else {
            // Also proves that the order of elements and attributes is stable and that a load adds
            // nothing of its own to the file.
            EXPECT_EQ(Read(Path("first.cfx")), Read(Path("second.cfx")));
        }
    }
}

// Each device takes a different way through the load: "Meter" has an unknown kind, "Broken" throws
// while reading, "Sim" has an owner that does not exist, "Sim2" names a missing channel, and
// "Sim3" names one that is in the file but could not be made.
TEST_F(ConfigurationFileTest, ElementsThisBuildCannotReadAreKeptInTheirPlaces)
{
    // Needed before the load: without it "rt2010" would count as an unknown kind and the path
    // through the exception would not be tested.
    RegisterDeviceClass<TFailingDevice>(kFailingKind);
    const std::string original = Path("original.cfx");
    test::WriteFile(original, R"(<root>
<channels><channel type="modem" name="Dialup" phone="123"/><channel type="serial" name="COM1"/></channels>
<mqttbrokers/>
<groups><group name="G" parent=""/></groups>
<devices>
<device type="mercury230" name="Meter" owner="G" password="AB CD"><tags><tag name="E"/></tags></device>
<device type="simulation" name="Sim" owner="Nowhere" channel="com1"/>
<device type="rt2010" name="Broken" fail="-1"/>
<device type="simulation" name="Sim2" owner="G" channel="Missing"/>
<device type="simulation" name="Sim3" channel="Dialup" rchannel="COM1" usechannel="0" baudrate="4800" rbaudrate="2400"/>
</devices></root>)");
    TConfiguration config;
    config.LoadConfig(original);
    // The registration outlives the configuration, so it is taken back at once, before an ASSERT
    // can leave the test and carry it into the next one.
    UnregisterDeviceKind(kFailingKind);
    ASSERT_EQ(config.ErrorMessage(), "");
    ASSERT_EQ(config.Channels().Count(), 1);
    // "_System", "Sim", "Sim2" and "Sim3". "Meter" and "Broken" are not live devices; they exist
    // only as elements kept for the next save.
    ASSERT_EQ(config.Devices().Count(), 4);
    TDevice* sim = config.Devices().GetDevice(1);
    EXPECT_EQ(sim->Owner(), nullptr); // "owner" names no group: top level
    EXPECT_EQ(sim->GetChannel(TDevice::kMainChannel), config.Channels().GetChannel(0)); // ignoring case
    TDevice* sim2 = config.Devices().GetDevice(2);
    EXPECT_EQ(sim2->FullName(), "G.Sim2");
    EXPECT_EQ(sim2->GetChannel(TDevice::kMainChannel), nullptr);
    EXPECT_EQ(FLog.Count("Устройство \"G.Sim2\": основной канал \"Missing\" не найден"), 1u);
    EXPECT_EQ(FLog.Count("Устройство \"Sim3\": основной канал \"Dialup\" не найден"), 1u);
    EXPECT_EQ(FLog.Count("неизвестный тип устройства: mercury230"), 1u);
    EXPECT_EQ(FLog.Count("Ошибка чтения настроек устройства Broken (Симуляция): сбой чтения"), 1u);

    config.SaveConfig(Path("saved.cfx"));
    TXmlDocument saved;
    ASSERT_TRUE(LoadXMLFromFile(saved, Path("saved.cfx")));
    std::vector<std::string> channels, devices;
    for (TXmlNode node : saved.child("root").child("channels").children())
        channels.push_back(GetNodeAttribute(node, "name", std::string()));
    for (TXmlNode node : saved.child("root").child("devices").children())
        devices.push_back(GetNodeAttribute(node, "name", std::string()));
    // The kept element goes back in front of COM1, where it stood, and is not appended after the
    // live channels.
    EXPECT_EQ(channels, (std::vector<std::string>{"Dialup", "COM1"}));
    EXPECT_EQ(devices, (std::vector<std::string>{"Meter", "Sim", "Broken", "Sim2", "Sim3"}));
    // Bindings to channels this build could not make stay in the file, with
    // the device's own line settings for them; the bound reserve is written as bound.
    const std::map<std::string, std::string> bindings = [&] {
        // Keys have the form "Sim3.baudrate". An attribute enters the map only if it was written,
        // so an absent one can be told from an empty one.
        std::map<std::string, std::string> found;
        for (TXmlNode node : saved.child("root").child("devices").children())
            for (const char* name : {"channel", "rchannel", "baudrate", "rbaudrate"})
                if (node.attribute(name))
                    found[GetNodeAttribute(node, "name", std::string()) + "." + name] = node.attribute(name).value();
        return found;
    }();
    // at() throws for a missing key, so a binding that was lost fails the test here.
    EXPECT_EQ(bindings.at("Sim2.channel"), "Missing");
    EXPECT_EQ(bindings.at("Sim3.channel"), "Dialup");
    EXPECT_EQ(bindings.at("Sim3.rchannel"), "COM1");
    EXPECT_EQ(bindings.at("Sim3.baudrate"), "4800");
    EXPECT_EQ(bindings.at("Sim3.rbaudrate"), "2400");
    EXPECT_EQ(bindings.at("Sim.rchannel"), "");
    // A copy made by a dialog keeps them too, until the user binds the index.
    std::unique_ptr<TDevice> copy = config.Devices().GetDevice(3)->CloneSelf();
    // Index 3 is "Sim3", whose channel "Dialup" exists only as a name.
    EXPECT_EQ(copy->UnboundChannelName(TDevice::kMainChannel), "Dialup");
    // A real channel replaces the remembered name; otherwise the next save could write the old
    // name over the user's choice.
    copy->SetChannel(TDevice::kMainChannel, config.Channels().GetChannel(0));
    EXPECT_EQ(copy->UnboundChannelName(TDevice::kMainChannel), "");
    TXmlNode meter = saved.child("root").child("devices").first_child();
    // Attributes and child elements of the unknown device are written back as text, without being
    // interpreted.
    EXPECT_EQ(GetNodeAttribute(meter, "password", std::string()), "AB CD");
    EXPECT_EQ(GetNodeAttribute(meter.child("tags").child("tag"), "name", std::string()), "E");
    EXPECT_STREQ(saved.child("root").child("channels").first_child().attribute("phone").value(), "123");

    TConfiguration again;
    again.LoadConfig(Path("saved.cfx"));
    again.SaveConfig(Path("again.cfx"));
    // Elements kept from a file can be kept again: the second round neither duplicates nor moves
    // them.
    EXPECT_EQ(Read(Path("saved.cfx")), Read(Path("again.cfx")));
}

TEST_F(ConfigurationFileTest, BrokersAreKeptAsTheyWereWithoutAnMQTTClient)
{
    // Comes before the configuration is made, which then has no broker store at all: MQTTBrokers()
    // is null and must not be used.
    SetMQTTBrokersFactory(nullptr);
    const std::string original = Path("brokers.cfx");
    test::WriteFile(original, R"(<root><channels/><mqttbrokers><broker name="Main" host="h" password="01 02"/></mqttbrokers>
<groups/><devices><device type="simulation" name="Sim"><groups><group name="V" parent=""/></groups>
<tags><tag name="T" group="V" broker="Main" topic="a/b" publish="-1"/></tags></device></devices></root>)");
    TConfiguration config;
    EXPECT_EQ(config.MQTTBrokers(), nullptr);
    config.LoadConfig(original);
    ASSERT_EQ(config.ErrorMessage(), "");
    // Nothing to bind to: the tag keeps its broker name.
    EXPECT_EQ(config.Devices().GetDevice(1)->Tags().GetItem(0)->MQTTBroker(), "Main");
    config.SaveConfig(Path("saved.cfx"));
    TXmlDocument saved;
    ASSERT_TRUE(LoadXMLFromFile(saved, Path("saved.cfx")));
    TXmlNode broker = saved.child("root").child("mqttbrokers").child("broker");
    EXPECT_STREQ(broker.attribute("host").value(), "h");
    EXPECT_STREQ(broker.attribute("password").value(), "01 02");
    // The name in the tag has to survive as well, or the kept broker element would have nothing
    // pointing to it.
    EXPECT_STREQ(saved.child("root").child("devices").child("device").child("tags").child("tag").attribute("broker").value(),
                 "Main");
}

// A good file is loaded into the same object first, so each bad file has channels, groups, brokers
// and devices to clear away.
TEST_F(ConfigurationFileTest, AFileThatCannotBeReadLeavesOnlySystemEvenAfterAGoodOne)
{
    TConfiguration good;
    FillRich(good);
    good.SaveConfig(Path("good.cfx"));
    const std::string goodBytes = Read(Path("good.cfx"));
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, goodBytes.substr(3))); // after the byte-order mark
    const std::string enciphered = Path("enciphered.cfx");
    SaveEncryptedXML(doc, enciphered);
    std::string flipped = Read(enciphered);
    // One changed bit in the middle: the load must notice it and not take over whatever the
    // deciphering yields.
    flipped[flipped.size() / 2] ^= 0x01;

    // A fixed formula and not a random source, so a failure can be repeated. The first bytes are
    // 13 and 151, from 13 % 251 and 7932 % 251.
    std::string randomBytes(4096, '\0');
    for (size_t i = 0; i < randomBytes.size(); ++i)
        randomBytes[i] = static_cast<char>((i * 7919 + 13) % 251);
    // The two short documents are well-formed XML, so they are refused for what they lack and not
    // for their syntax.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated", goodBytes.substr(0, goodBytes.size() / 2)},
        {"random bytes", randomBytes},
        {"empty", ""},
        {"no groups", "<root><channels/><devices/></root>"},
        {"no devices", "<root><channels/><groups/></root>"},
        {"enciphered, one byte changed", flipped},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        TConfiguration config;
        config.LoadConfig(Path("good.cfx"));
        ASSERT_EQ(config.Devices().Count(), 3);
        test::WriteFile(Path("bad.cfx"), bytes);
        config.LoadConfig(Path("bad.cfx"));
        EXPECT_NE(config.ErrorMessage(), "");
        EXPECT_EQ(config.ConfigPath(), "");
        // The built-in system device is there even after a failed load, so index 0 can be relied
        // on.
        EXPECT_EQ(config.Devices().Count(), 1);
        EXPECT_EQ(config.Devices().GetDevice(0), config.SystemDevice());
        EXPECT_EQ(config.Channels().Count(), 0);
        EXPECT_EQ(config.GroupsList().Count(), 0);
        EXPECT_EQ(config.MQTTBrokers()->Count(), 0);
    }
}

// Each file here can be opened without an error, so the refusal has to come from looking at what
// was opened and from counting what is read.
TEST_F(ConfigurationFileTest, AFileThatIsNoRegularFileOrDoesNotEndIsRefusedWithItsReason)
{
    TConfiguration good;
    FillRich(good);
    good.SaveConfig(Path("good.cfx"));
    const std::string goodBytes = Read(Path("good.cfx"));
    // A writer holds the fifo open with a whole configuration in it: reading
    // it would wait for the writer's end for ever.
    ASSERT_EQ(mkfifo(Path("fifo.cfx").c_str(), 0600), 0);
    // Opened for both directions because a write-only, non-blocking open of a fifo fails while
    // nobody reads it. O_NONBLOCK also keeps the write below from hanging the test.
    const int writer = open(Path("fifo.cfx").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // At most 4096 bytes, which a Linux pipe takes in one piece, so a short write would be a real
    // failure.
    ASSERT_EQ(write(writer, goodBytes.data(), std::min<size_t>(goodBytes.size(), 4096)),
              static_cast<ssize_t>(std::min<size_t>(goodBytes.size(), 4096)));
    // A link inside the test folder, so the check has to judge the target of the path and not the
    // link.
    std::filesystem::create_symlink("/dev/zero", Path("device.cfx"));
    // Says it is empty and does not end.
    std::filesystem::create_symlink("/proc/self/pagemap", Path("endless.cfx"));
    // The first two are refused by their type. The third passes as a regular file of size zero, so
    // only the limit on the bytes read can stop it.
    const struct {
        const char* Name;
        const char* Reason;
    } cases[] = {
        {"fifo.cfx", "не обычный файл"}, {"device.cfx", "не обычный файл"}, {"endless.cfx", "файл больше 256 МБ"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TConfiguration config;
        config.LoadConfig(Path("good.cfx"));
        ASSERT_EQ(config.Devices().Count(), 3);
        config.LoadConfig(Path(c.Name));
        EXPECT_EQ(config.ErrorMessage(), std::string("Не удалось открыть конфигурацию. Ошибка: ") + c.Reason);
        EXPECT_EQ(config.ConfigPath(), "");
        EXPECT_EQ(config.Devices().Count(), 1);
        EXPECT_EQ(config.Channels().Count(), 0);
    }
    // Kept open until the loads are over. Closed earlier, it would give a reader the end of the
    // data, and the endless wait would not be put to the test.
    close(writer);
}

// Saves to two impossible places between good saves and looks at the message, the remembered path
// and what is left in the folder.
TEST_F(ConfigurationFileTest, AFailedSaveKeepsTheOldFileAndSaysWhy)
{
    TConfiguration config;
    FillRich(config);
    const std::string path = Path("kept.cfx");
    test::WriteFile(path, "old contents");
    test::WriteFile(Path("plainfile"), "x");
    // A good save to have a path that the failures must not replace.
    config.SaveConfig(Path("first.cfx"));
    ASSERT_EQ(config.ErrorMessage(), "");
    // The first target has a plain file where a folder is needed, the second a folder that does
    // not exist. Both fail for every user, root included, which a test built on permissions would
    // not.
    for (const std::string& target : {Path("plainfile/inside.cfx"), Path("missing/folder.cfx")}) {
        config.SaveConfig(target);
        EXPECT_TRUE(config.ErrorMessage().starts_with("Не удалось сохранить конфигурацию! Ошибка: "))
            << config.ErrorMessage();
        // The next plain save goes where the last good one went, not to the failed place.
        EXPECT_EQ(config.ConfigPath(), Path("first.cfx"));
    }
    // The same configuration saved over an existing file that is then
    // replaced only as a whole.
    config.SaveConfig(path);
    // A save that succeeds also clears the message of the failed one before it.
    EXPECT_EQ(config.ErrorMessage(), "");
    EXPECT_NE(Read(path), "old contents");
    // Neither the failed saves nor the good ones may leave a temporary file next to the
    // configuration.
    for (const auto& entry : std::filesystem::directory_iterator(FFiles.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // One line for each of the two failed targets.
    EXPECT_EQ(FLog.Count("Не удалось сохранить конфигурацию! Ошибка: "), 2u);
}

// Covers two rules of writing: which devices go into the file, and when the file is enciphered
// without anyone calling SetCrypted.
TEST_F(ConfigurationFileTest, BuiltInDevicesAreNeverWrittenAndAPasswordMeansEnciphered)
{
    TConfiguration config;
    FillRich(config);
    config.AddChannelsDevices();
    // The first 3 are "_System", "Sim" and "Watch"; "PLC" adds no device because its EnableOPC is
    // false.
    ASSERT_EQ(config.Devices().Count(), 3 + 3); // COM1, Modems and Switch are visible to OPC
    config.SaveConfig(Path("saved.cfx"));
    TXmlDocument saved;
    ASSERT_TRUE(LoadXMLFromFile(saved, Path("saved.cfx")));
    std::vector<std::string> names;
    for (TXmlNode node : saved.child("root").child("devices").children())
        names.push_back(GetNodeAttribute(node, "name", std::string()));
    // The system device is missing here too, and not only the three settings devices.
    EXPECT_EQ(names, (std::vector<std::string>{"Sim", "Watch"}));
    config.RemoveChannelsDevices();
    EXPECT_EQ(config.Devices().Count(), 3);

    // A plain file whose root carries a password is locked and written enciphered.
    saved.child("root").append_attribute("password") = "secret";
    // Written by the plain XML function, so the file itself is readable text and only the
    // attribute asks for enciphering.
    SaveXMLToFile(saved, Path("withpassword.cfx"));
    TConfiguration locked;
    locked.LoadConfig(Path("withpassword.cfx"));
    EXPECT_TRUE(locked.Crypted());
    EXPECT_TRUE(locked.Locked());
    locked.SaveConfig(Path("enciphered.cfx"));
    TXmlDocument plainAttempt;
    // The plain reader has to fail. If it succeeded, the password would stand in the file as
    // readable text.
    EXPECT_FALSE(LoadXMLFromFile(plainAttempt, Path("enciphered.cfx")));
    std::unique_ptr<TXmlDocument> deciphered = LoadEncryptedXML(Path("enciphered.cfx"));
    ASSERT_NE(deciphered, nullptr);
    EXPECT_STREQ(deciphered->child("root").attribute("password").value(), "secret");
}

// The document of a large configuration is freed among the tags the load
// keeps; what stays resident afterwards must be what the configuration holds.
TEST_F(ConfigurationFileTest, ALargeLoadKeepsResidentOnlyWhatTheConfigurationHolds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
    {
        // The block ends before anything is measured, so the memory of the source is already freed
        // when the starting values are taken.
        TConfiguration source;
        std::unique_ptr<TDevice> sim = source.CreateDevice(dtSimulation);
        sim->SetName("Sim");
        auto* group = new TGroup;
        group->SetName("G");
        sim->Groups().Add(group);
        for (int i = 0; i < 40000; ++i) {
            auto* tag = new TSimpleTag;
            tag->SetName("T" + std::to_string(i));
            tag->SetvType(VT_R8);
            tag->SetGroup(group);
            tag->SetDescription("описание тега номер " + std::to_string(i));
            sim->AddTag(tag);
        }
        source.Devices().Add(sim.release());
        source.UpdateTagsNames();
        source.SaveConfig(Path("large.cfx"));
        ASSERT_EQ(source.ErrorMessage(), "");
    }
    // Without this, pages freed by the source would still count as resident. The load could reuse
    // them, and the growth measured below would come out too small.
    ReleaseFreeHeapMemory();
    const size_t residentBefore = ResidentBytes();
    const size_t inUseBefore = HeapBytesInUse();
    TConfiguration config;
    config.LoadConfig(Path("large.cfx"));
    ASSERT_EQ(config.ErrorMessage(), "");
    // Makes sure the measurement is about the full set of tags and not about a load that stopped
    // early.
    ASSERT_EQ(config.Devices().GetDevice(1)->Tags().Count(), 40000);
    // What the configuration and its tags hold, since the XML document is no longer in use once
    // the load has returned.
    const size_t held = HeapBytesInUse() - inUseBefore;
    const size_t resident = ResidentBytes() - residentBefore;
    // Allows a quarter on top plus 4,000,000 bytes. With 20,000,000 bytes held, up to 29,000,000
    // may be resident.
    EXPECT_LT(resident, held + held / 4 + 4'000'000) << "held " << held;
}

// A device in a device group names its tags with the group's path. The
// load must give each tag that name once: a name made first without the
// group and replaced at the end stays behind as a freed block among the
// tags, one per tag, which the heap cannot give back.
TEST_F(ConfigurationFileTest, ALoadLeavesNoFreedBlockPerTagAmongTheTags)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
    // 100 groups of 200 tags make 20000 tags.
    constexpr int kGroups = 100;
    constexpr int kTagsPerGroup = 200;
    constexpr int kTags = kGroups * kTagsPerGroup;
    {
        TConfiguration source;
        auto* station = new TDeviceGroup;
        station->SetName("Станция");
        source.GroupsList().Add(station);
        std::unique_ptr<TDevice> sim = source.CreateDevice(dtSimulation);
        sim->SetName("Sim");
        // The owner is what the test is about: it puts "Станция." in front of each tag's name, so
        // a name made too early would have to be replaced.
        sim->SetOwner(station);
        for (int g = 0; g < kGroups; ++g) {
            auto* group = new TGroup;
            group->SetName("G" + std::to_string(g));
            sim->Groups().Add(group);
            for (int t = 0; t < kTagsPerGroup; ++t) {
                auto* tag = new TSimpleTag;
                tag->SetName("T" + std::to_string(t));
                tag->SetGroup(group);
                sim->AddTag(tag);
            }
        }
        source.Devices().Add(sim.release());
        source.UpdateTagsNames();
        source.SaveConfig(Path("grouped.cfx"));
        ASSERT_EQ(source.ErrorMessage(), "");
    }
    ReleaseFreeHeapMemory();
    // The number of free chunks in the glibc heap. Taken after the release above, so the blocks
    // left by the source weigh less in the comparison.
    const size_t freeBlocksBefore = mallinfo2().ordblks;
    const size_t freeSmallBlocksBefore = SmallBlockUse().FreeBlocks;
    TConfiguration config;
    config.LoadConfig(Path("grouped.cfx"));
    ASSERT_EQ(config.ErrorMessage(), "");
    const TDevice* sim = config.Devices().GetDevice(1);
    ASSERT_EQ(sim->Tags().Count(), kTags);
    // The last tag, "Станция.Sim.G99.T199", shows that the names are complete, so the low count of
    // free blocks is not the result of names never made.
    EXPECT_EQ(sim->Tags().GetItem(kTags - 1)->FullName(),
              "Станция.Sim.G" + std::to_string(kGroups - 1) + ".T" + std::to_string(kTagsPerGroup - 1));
    const size_t freeBlocks = mallinfo2().ordblks;
    // The margin is 2000 blocks. One freed block per tag would add about 20000, so the check does
    // not depend on small differences in the heap.
    EXPECT_LT(freeBlocks, freeBlocksBefore + kTags / 10) << "before " << freeBlocksBefore;
    // Names are small blocks: a freed one is a free slot in a slab.
    EXPECT_LT(SmallBlockUse().FreeBlocks, freeSmallBlocksBefore + kTags / 10) << "before " << freeSmallBlocksBefore;
}

// Tags and their names live in slabs of their own: when the configuration
// goes, the slabs go back to the heap with it.
TEST_F(ConfigurationFileTest, AConfigurationThatGoesGivesItsSlabsBackToTheHeap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no count of the heap in use";
#endif
    // Enough tags to fill many slabs, so a few that stay behind stand out clearly from a leak of
    // them all.
    constexpr int kTags = 40000;
    {
        TConfiguration source;
        std::unique_ptr<TDevice> sim = source.CreateDevice(dtSimulation);
        sim->SetName("Sim");
        auto* group = new TGroup;
        group->SetName("G");
        sim->Groups().Add(group);
        for (int i = 0; i < kTags; ++i) {
            auto* tag = new TSimpleTag;
            tag->SetName("Tag" + std::to_string(i));
            tag->SetGroup(group);
            tag->SetDescription("описание тега номер " + std::to_string(i));
            sim->AddTag(tag);
        }
        source.Devices().Add(sim.release());
        source.UpdateTagsNames();
        source.SaveConfig(Path("unloaded.cfx"));
        ASSERT_EQ(source.ErrorMessage(), "");
    }
    // Taken after the source is gone. Only slabs and bytes in use are compared, not resident
    // pages, so the free heap memory need not be released first.
    const TSmallBlockUse before = SmallBlockUse();
    const size_t inUseBefore = HeapBytesInUse();
    {
        TConfiguration config;
        config.LoadConfig(Path("unloaded.cfx"));
        ASSERT_EQ(config.ErrorMessage(), "");
        ASSERT_EQ(config.Devices().GetDevice(1)->Tags().Count(), kTags);
        // More than three small blocks per tag, 120000 here. This and the next check prove that
        // the load really filled the slabs; otherwise the limits after the block would hold
        // without meaning anything.
        EXPECT_GT(SmallBlockUse().BlocksInUse, before.BlocksInUse + 3 * kTags);
        // At least 200 bytes per tag, which is 8,000,000 bytes.
        EXPECT_GT(HeapBytesInUse(), inUseBefore + kTags * 200);
    }
    // The configuration is destroyed at the end of the block above. Two slabs may remain, for
    // small blocks that other objects still hold.
    EXPECT_LE(SmallBlockUse().Slabs, before.Slabs + 2);
    // The limit comes to 98304 bytes, little beside the 8,000,000 or more that were in use a
    // moment before.
    EXPECT_LT(HeapBytesInUse(), inUseBefore + 2 * 16 * 1024 + 64 * 1024);
}

} // namespace
} // namespace quarn
