// The Modbus device in the configuration file and in its CSV files: round
// trips, older files, and stored or imported input that is wrong.
#include "drivers/modbus/ModbusDevice.h"
#include "drivers/modbus/ModbusDriver.h"
#include "engine/channels/EthernetChannel.h"
#include "foundation/Xml.h"
#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/TempDir.h"

#include "engine/Configuration.h"
#include "foundation/CsvText.h"
#include "tests/engine/FakeBrokersStore.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>

namespace quarn {

namespace {

// The stored XML serves as the equality test of this suite: two devices count as the same when
// their texts are equal. A setting that is not saved is therefore not compared.
std::string SavedText(const TModbusDevice& device)
{
    pugi::xml_document doc;
    device.SaveSettings(doc.append_child("device"));
    std::ostringstream text;
    doc.save(text);
    return text.str();
}

std::unique_ptr<TModbusDevice> Loaded(const std::string& xml)
{
    pugi::xml_document doc;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(doc.load_string(xml.c_str()));
    auto device = MakeDevice<TModbusDevice>();
    device->LoadSettings(doc.child("device"));
    return device;
}

// A device with two groups, a fixed block and tags of several kinds.
std::unique_ptr<TModbusDevice> SampleDevice()
{
    auto device = MakeDevice<TModbusDevice>();
    device->SetName("PLC");
    device->SetID(17);
    device->SetRTUOverIP(TDevice::kReserveChannel, true);
    device->SetUse05Cmd(false);
    device->SetRegsBreak(4);
    auto* top = new TGroup;
    top->SetName("Насос");
    device->Groups().Add(top);
    auto* inner = new TGroup;
    inner->SetName("Давление");
    inner->SetParent(top);
    device->Groups().Add(inner);
    device->Groups().UpdateKeys();
    auto* block = new TModbusBlock;
    block->SetName("Ручной");
    block->SetCmd(1);
    // The second argument is a count, not an end address, so this block covers coils 0..1499. That
    // many points fit a bit read (limit 2000) but would not fit a register read (limit 125).
    block->SetRange(0, 1500);
    block->SetFixed(true);
    block->SetEnableOPC(true);
    device->ReadBlocks().Add(block);
    const auto add = [&](const std::string& name, TGroup* group, VARTYPE type, TModbusSpaceType space,
                         uint16_t addr) -> TModbusRegister& {
        auto* tag = new TModbusRegister;
        tag->SetName(name);
        tag->SetGroup(group);
        tag->SetvType(type);
        tag->SetSpaceType(space);
        tag->SetAddr(addr);
        tag->SetWriteAddr(addr);
        tag->SetDataFormat(mf_3210);
        tag->SetRegsCount(tag->RegsCount()); // as the tag editor stores it
        device->AddTag(tag);
        return *tag;
    };
    // Coil 7 lies inside the fixed block's range, while the two tags below are in other spaces and
    // need planned blocks.
    add("Ход", top, VT_BOOL, msRC, 7);
    auto& pressure = add("P", inner, VT_R4, msRHR, 100);
    // The separator, the quotes and the line break are each a character that the CSV form has to
    // quote or double; the export test looks for exactly this text.
    pressure.SetDescription("давление; \"на входе\"\nв МПа");
    // With split addresses the tag reads at 100 and writes at 200, so a round trip that copied one
    // address over the other would show.
    pressure.SetSplitAddres(true);
    pressure.SetWriteAddr(200);
    pressure.SetMQTTTopic("plc/p");
    pressure.SetMQTTBroker("Main");
    pressure.SetMQTTPublish(true);
    pressure.SetMQTTDataFormat(mqttdfMSB);
    auto& text = add("Имя", inner, VT_BSTR, msRIR, 300);
    text.SetRegsCount(8);
    text.SetAccessType(atRead);
    // Full names are built from the device, the group path and the tag name, so this runs once all
    // three are in place.
    device->UpdateTagsNames();
    device->PrepareBlocks(); // the string grew after it was added
    return device;
}

// Saving, loading and saving again must give the same text. A setting missing from the file could
// still pass that comparison, so some values are also checked against those SampleDevice set, each
// different from what the comparison alone would prove.
TEST(ModbusDeviceSettings, TheDeviceElementRoundTrips)
{
    auto device = SampleDevice();
    const std::string saved = SavedText(*device);
    auto loaded = Loaded(saved);
    EXPECT_EQ(SavedText(*loaded), saved);
    EXPECT_EQ(loaded->ID(), 17);
    EXPECT_TRUE(loaded->RTUOverIP(TDevice::kReserveChannel));
    EXPECT_FALSE(loaded->Use05Cmd());
    ASSERT_EQ(loaded->Tags().Count(), 3);
    EXPECT_EQ(loaded->Tags().GetItem(1)->FullName(), "PLC.Насос.Давление.P");
    // The fixed block and the planned ones; the fixed one offers its settings as tags.
    EXPECT_EQ(loaded->ReadBlocks().Count(), device->ReadBlocks().Count());
    EXPECT_EQ(loaded->BlocksTags().Count(), 7);
    // The last stored block set the block defaults.
    EXPECT_EQ(loaded->DefTryDelay(), device->ReadBlock(device->ReadBlocks().Count() - 1)->TryDelay());
}

TEST(ModbusDeviceSettings, OlderAndDamagedFilesStillLoadTheDevice)
{
    test::TAppLogCapture log;
    // Each element is out of range or incomplete in one way. The limits 200 and 70000 exceed 125
    // and 2000, "big" is longer than one read, "edge" runs past 65535, "none" is empty and "write"
    // has a command that does not read. Tag "Lost" names a group that does not exist.
    const std::string xml = R"(<device type="modbus" name="Old" maxregs="200" maxbits="70000">
      <groups><group name="G" parent=""/></groups>
      <blocks>
        <block name="big" startreg="0" endreg="199" count="200" cmd="3" fixed="true"/>
        <block name="edge" startreg="65530" endreg="65539" count="10" cmd="4" fixed="true"/>
        <block name="none" startreg="0" count="0" cmd="1" fixed="true"/>
        <block name="write" startreg="0" count="1" cmd="16" fixed="true"/>
      </blocks>
      <tags>
        <tag name="A" type="18" addr="0" space="2" group="G"/>
        <tag name="B" type="18" addr="3" space="2" group="G"/>
        <tag name="Lost" type="18" addr="9" space="2" group="Nowhere"/>
      </tags></device>)";
    auto device = Loaded(xml);
    EXPECT_EQ(device->Name(), "Old");
    EXPECT_EQ(device->MaxRegsCount(), 125);
    EXPECT_EQ(device->MaxCoilsCount(), 2000);
    // Without "regsbreak" a gap of 125 is merged.
    EXPECT_EQ(device->RegsBreak(), 125);
    // "Lost" is dropped with its unknown group; A and B remain.
    ASSERT_EQ(device->Tags().Count(), 2);

    struct TExpected {
        std::string Name;
        uint8_t Cmd;
        uint16_t Start, End;
    };
    // "big" is cut from 200 to 125 registers, ending at 124. "edge" asks for ten from 65530 and
    // keeps the six up to 65535. "none" stays in the list with its end at 0, and "write" is not in
    // it at all.
    const std::vector<TExpected> expected = {
        {"big", 3, 0, 124}, {"edge", 4, 65530, 65535}, {"none", 1, 0, 0}};
    ASSERT_EQ(device->ReadBlocks().Count(), 3);
    for (size_t i = 0; i < expected.size(); ++i) {
        const TModbusBlock* block = device->ReadBlock(static_cast<int>(i));
        EXPECT_EQ(block->Name(), expected[i].Name);
        EXPECT_EQ(block->Cmd(), expected[i].Cmd);
        EXPECT_EQ(block->StartReg(), expected[i].Start);
        EXPECT_EQ(block->EndReg(), expected[i].End);
    }
    // Both holding tags lie in the fixed block "big".
    EXPECT_EQ(device->ReadBlock(0)->Tags().Count(), 2);
    // Each faulty block is told once, the three that were kept as well as the one that was
    // skipped.
    EXPECT_EQ(log.Count("Quantity of register > 125"), 1u);
    EXPECT_EQ(log.Count("Invalid start address"), 1u);
    EXPECT_EQ(log.Count("Quantity of register < 1"), 1u);
    EXPECT_EQ(log.Count("блок опроса \"write\" пропущен"), 1u);
}

// Tags read in turns from a group, a group nested in it and a group of the
// same name elsewhere: each tag's full name has its own group's path.
TEST(ModbusDeviceSettings, TagsOfInterleavedGroupsAreNamedByTheirOwnGroup)
{
    // A tag names its group by the path from the top, so "A.B" is the nested group and plain "B"
    // the other one. The order A, A.B, B, A, A.B returns to earlier groups, which would expose a
    // group remembered from the previous tag.
    const std::string xml = R"(<device type="modbus" name="ПЛК">
      <groups><group name="A" parent=""/><group name="B" parent="A"/><group name="B" parent=""/></groups>
      <tags>
        <tag name="T1" type="18" addr="0" space="2" group="A"/>
        <tag name="T2" type="18" addr="1" space="2" group="A.B"/>
        <tag name="T3" type="18" addr="2" space="2" group="B"/>
        <tag name="T4" type="18" addr="3" space="2" group="A"/>
        <tag name="T5" type="18" addr="4" space="2" group="A.B"/>
      </tags></device>)";
    auto device = Loaded(xml);
    const std::vector<std::string> expected = {"ПЛК.A.T1", "ПЛК.A.B.T2", "ПЛК.B.T3", "ПЛК.A.T4", "ПЛК.A.B.T5"};
    ASSERT_EQ(device->Tags().Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < device->Tags().Count(); ++i) {
        const std::string& name = expected[static_cast<size_t>(i)];
        EXPECT_EQ(device->Tags().GetItem(i)->FullName(), name);
        // The search must lead to the same tag object, so the lookup and the names have to agree,
        // not just the names.
        EXPECT_EQ(device->Tags().FindTagByFullName(name), device->Tags().GetItem(i)) << name;
    }
}

TEST(ModbusDeviceSettings, CsvExportAndImportRoundTrip)
{
    // Declared before the configuration, so the factory exists while the configuration is built
    // and outlives it.
    test::TFakeBrokersFactory brokers;
    TConfiguration config; // its broker list binds imported tags by name
    test::TFakeBrokersFactory::Of(config.MQTTBrokers()).Add("Main");
    test::TempDir dir;
    auto device = SampleDevice();
    const std::string file = dir.File("plc.csv");
    device->ExportToCSV(file);

    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(file, bytes));
    // The file is in the ANSI code page, while the literals here are UTF-8, so the text is
    // converted before anything is compared.
    const std::string text = AnsiToUtf8(bytes);
    // 19 characters are "groups" with its line end (8) and "name;parent" (11).
    EXPECT_EQ(text.substr(0, 19), "groups\r\nname;parent");
    EXPECT_NE(text.find("\r\n\r\nblocks\r\nname;period;rperiod;enable;trycount;trydelay;enableopc;startreg;endreg;"
                        "count;cmd;fixed\r\n"),
              std::string::npos);
    // A field with special characters is wrapped in quotes, its inner quotes are doubled, and its
    // line break is written as it is, so one record spans two lines of the file.
    EXPECT_NE(text.find("\"давление; \"\"на входе\"\"\nв МПа\""), std::string::npos);

    // The CSV holds groups, blocks and tags only. The name is set before the import because the
    // tags' full names begin with it; the other device settings are added afterwards so that the
    // two texts can agree.
    auto imported = MakeDevice<TModbusDevice>();
    imported->SetName("PLC");
    imported->ImportFromCSV(file);
    // The same groups, blocks and tags: the stored forms agree but for the device's own settings.
    imported->SetID(17);
    imported->SetRTUOverIP(TDevice::kReserveChannel, true);
    imported->SetUse05Cmd(false);
    imported->SetRegsBreak(4);
    EXPECT_EQ(SavedText(*imported), SavedText(*device));
    ASSERT_EQ(imported->Tags().Count(), 3);
    const TTag* pressure = imported->Tags().GetItem(1);
    EXPECT_EQ(pressure->Description(), "давление; \"на входе\"\nв МПа");
    EXPECT_EQ(pressure->MQTTTopic(), "plc/p");
    EXPECT_EQ(pressure->MQTTBroker(), "Main");
    // The file carries the broker's name; an equal unique number shows that the import resolved
    // that name to the broker in the configuration's list.
    EXPECT_EQ(pressure->MQTTBrokerGuid(), test::TFakeBrokersFactory::Of(config.MQTTBrokers()).Brokers[0]->UniqueNumber());
    EXPECT_EQ(static_cast<const TModbusRegister*>(pressure)->WriteAddr(), 200);
}

// A spreadsheet saves every row as wide as the widest (section names and
// empty lines become fields followed by separators), with either line end.
TEST(ModbusDeviceSettings, AnExportSavedByASpreadsheetImportsAsTheSameDevice)
{
    test::TFakeBrokersFactory brokers;
    TConfiguration config;
    test::TFakeBrokersFactory::Of(config.MQTTBrokers()).Add("Main");
    test::TempDir dir;
    auto device = SampleDevice();
    const std::string exported = dir.File("plc.csv");
    device->ExportToCSV(exported);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(exported, bytes));
    const std::string text = AnsiToUtf8(bytes);

    // The export is split into records first and joined again below, because a quoted field may
    // contain a line break and plain splitting by lines would tear it apart.
    std::vector<std::vector<std::string>> rows;
    TCsvReader reader(text);
    for (std::vector<std::string> fields; reader.ReadRecord(fields);)
        rows.push_back(fields);
    size_t width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.size());
    // Makes sure the padding is real: section names and group rows have far fewer fields than the
    // widest row.
    ASSERT_GT(width, 30u);

    for (const std::string lineEnd : {"\r\n", "\n"}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CR LF");
        std::string padded;
        // Each row is copied, so the resize leaves the exported rows as they are for the second
        // line end. The added fields are empty: "groups" becomes the name followed by width - 1
        // separators.
        for (auto row : rows) {
            row.resize(width);
            padded += CsvJoinFields(row) + lineEnd;
        }
        // Confirms that the blank line between sections has become a row of separators only, which
        // the import must still take as the end of a section.
        ASSERT_NE(padded.find(";;;;;;;;;;" + lineEnd + "blocks;;;;"), std::string::npos);
        const std::string file = dir.File("saved.csv");
        SaveFileAtomically(file, Utf8ToAnsi(padded));

        // A new capture for each line end, so the count below belongs to this import alone.
        test::TAppLogCapture log;
        auto imported = MakeDevice<TModbusDevice>();
        imported->SetName("PLC");
        EXPECT_NO_THROW(imported->ImportFromCSV(file));
        imported->SetID(17);
        imported->SetRTUOverIP(TDevice::kReserveChannel, true);
        imported->SetUse05Cmd(false);
        imported->SetRegsBreak(4);
        EXPECT_EQ(SavedText(*imported), SavedText(*device));
        EXPECT_EQ(log.Count("Не удалось добавить"), 0u);
    }
}

// The import goes on past a bad row and throws only after it has kept everything readable, so the
// device is examined after the exception.
TEST(ModbusDeviceSettings, CsvImportKeepsWhatItCanReadAndLogsTheRest)
{
    test::TempDir dir;
    test::TAppLogCapture log;
    const std::string file = dir.File("bad.csv");
    // Group "A.B" and tag "Bad.Name" contain the dot that separates path parts. Block "zero" has
    // no registers and "past" would need address 65536. "Short" ends after three of nine fields,
    // "Long" has three too many, the second "Short" repeats a name, and "Broken" has text for an
    // address.
    const std::string text =
        "groups\r\nname;parent\r\nG;\r\nA.B;\r\n\r\n"
        "blocks\r\nname;period;rperiod;enable;trycount;trydelay;enableopc;startreg;endreg;count;cmd;fixed\r\n"
        "zero;1000;1000;True;3;10;False;0;0;0;3;True\r\n"
        "bits;1000;1000;True;3;10;False;0;1999;2000;1;True\r\n"
        "past;1000;1000;True;3;10;False;65535;65535;2;3;True\r\n"
        "\r\ntags\r\nname;type;group;desc;addr;baddr;size;format;space\r\n"
        "Short;2;G\r\n"
        "Long;18;G;d;5;0;1;6;2;extra;fields;here\r\n"
        "Short;18;G\r\n"
        "Bad.Name;18;G\r\n"
        "Lost;18;Nowhere;d;1\r\n"
        "Broken;18;G;d;not a number\r\n";
    SaveFileAtomically(file, Utf8ToAnsi(text));
    auto device = MakeDevice<TModbusDevice>();
    device->SetName("PLC");
    EXPECT_THROW(device->ImportFromCSV(file), ECsvImportIncomplete);

    ASSERT_EQ(device->Groups().Count(), 1);
    // Of six tag rows two are kept: missing trailing fields take defaults and surplus fields are
    // ignored.
    ASSERT_EQ(device->Tags().Count(), 2);
    const auto* shortTag = static_cast<const TModbusRegister*>(device->Tags().GetItem(0));
    EXPECT_EQ(shortTag->Name(), "Short");
    // The first "Short" row has type 2 and the duplicate type 18, so this type shows that the
    // earlier tag stayed.
    EXPECT_EQ(shortTag->vType(), VT_I2);
    EXPECT_EQ(shortTag->Addr(), 0);                  // not in the line: the default
    const auto* longTag = static_cast<const TModbusRegister*>(device->Tags().GetItem(1));
    EXPECT_EQ(longTag->Addr(), 5);
    EXPECT_EQ(longTag->DataFormat(), mf_3210);
    // Of the stored blocks only "bits" is left, a bit block past the register limit.
    EXPECT_EQ(device->ReadBlocks().FindBlockByName("zero"), -1);
    EXPECT_EQ(device->ReadBlocks().FindBlockByName("past"), -1);
    const int bits = device->ReadBlocks().FindBlockByName("bits");
    // ASSERT, because the index is used on the next line and -1 means not found.
    ASSERT_GE(bits, 0);
    EXPECT_EQ(device->ReadBlock(bits)->Count(), 2000);

    EXPECT_EQ(log.Count("Не удалось добавить блок опроса \"zero\", ошибка: Quantity of register < 1"), 1u);
    EXPECT_EQ(log.Count("Не удалось добавить блок опроса \"past\", ошибка: Invalid start address"), 1u);
    EXPECT_EQ(log.Count("Тег с именем \"PLC.G.Short\" уже существует"), 1u);
    EXPECT_EQ(log.Count("Не удалось добавить тег \"Bad.Name\", ошибка: Некорректное имя тега!"), 1u);
    EXPECT_EQ(log.Count("Не удалось добавить группу \"A.B\""), 1u);
    EXPECT_EQ(log.Count("Не удалось добавить тег \"Broken\""), 1u);
    // A tag with an unknown group is left out without a line in the log, unlike the other refused
    // rows.
    EXPECT_EQ(log.Count("Lost"), 0u);
    // The closing message comes once for the whole import, however many rows were refused.
    EXPECT_EQ(log.Count("При импорте настроек возникли ошибки."), 1u);
}

// The file has to be opened before the device's groups, blocks and tags are cleared; otherwise a
// wrong path would empty the device. Comparing the whole stored text covers all three.
TEST(ModbusDeviceSettings, AMissingCsvFileLeavesTheDeviceAsItWas)
{
    test::TempDir dir;
    test::TAppLogCapture log;
    auto device = SampleDevice();
    const std::string before = SavedText(*device);
    EXPECT_THROW(device->ImportFromCSV(dir.File("missing.csv")), Exception);
    EXPECT_EQ(SavedText(*device), before);
    EXPECT_EQ(log.Count("Невозможно открыть файл - " + dir.File("missing.csv") + "!"), 1u);
}

TEST(ModbusDeviceSettings, ACopyHasTheSameSettingsBlocksAndTags)
{
    auto device = SampleDevice();
    auto copy = device->CloneSelf();
    // The clone comes back as a base type, and the cast is valid because a Modbus device clones to
    // a Modbus device. The stored text includes the name, so the copy keeps that too.
    EXPECT_EQ(SavedText(static_cast<TModbusDevice&>(*copy)), SavedText(*device));
}

// A plant of many devices over a few lines, every device with its own mix
// of spaces, sizes, gaps, write-only tags and a fixed block.
void FillPlant(TConfiguration& config, int devices)
{
    // Devices are dealt out by d % 40, so 2000 devices put 50 on each line.
    for (int c = 0; c < 40; ++c) {
        auto* channel = new TEthernetChannel;
        channel->SetName("Линия " + std::to_string(c));
        config.Channels().Add(channel);
    }
    const VARTYPE types[] = {VT_UI2, VT_R4, VT_I4, VT_R8, VT_BOOL, VT_BSTR, VT_I2};
    for (int d = 0; d < devices; ++d) {
        auto device = MakeDevice<TModbusDevice>();
        device->SetName("ПЛК " + std::to_string(d));
        device->SetChannel(TDevice::kMainChannel, config.Channels().GetChannel(d % 40));
        // Gaps of 1 to 12 registers are allowed, and every third device is limited to 16 registers
        // a read, so equal tags are split into blocks differently from device to device.
        device->SetRegsBreak(static_cast<uint16_t>(1 + d % 12));
        device->SetMaxRegsCount(static_cast<uint32_t>(d % 3 == 0 ? 16 : 125));
        auto* group = new TGroup;
        group->SetName("Узел");
        device->Groups().Add(group);
        // Every fifth device, 400 of 2000, has a fixed block over registers 200..219, which the
        // planned blocks have to coexist with.
        if (d % 5 == 0) {
            auto* fixed = new TModbusBlock;
            fixed->SetName("Ручной");
            fixed->SetRange(200, 20);
            fixed->SetFixed(true);
            // The last stored block gives the device its block defaults.
            fixed->SetTryDelay(device->DefTryDelay());
            device->ReadBlocks().Add(fixed);
        }
        // Start addresses 0..16 and steps of at most 11 keep 30 tags below 347, far from the end
        // of the address range.
        uint32_t address = static_cast<uint32_t>(d % 17);
        for (int t = 0; t < 30; ++t) {
            auto* tag = new TModbusRegister;
            tag->SetName("Т" + std::to_string(t));
            tag->SetGroup(group);
            tag->SetvType(types[(t + d) % 7]);
            // Strings take 1 to 9 registers, so their length varies as well as the types.
            if (tag->vType() == VT_BSTR)
                tag->SetRegsCount(1 + t % 9);
            // The factor 7 moves each tag to another space than the one before it: for device 0
            // the spaces run 0, 3, 2, 1 and repeat.
            tag->SetSpaceType(static_cast<TModbusSpaceType>((t * 7 + d) % 4));
            tag->SetAddr(static_cast<uint16_t>(address));
            tag->SetWriteAddr(static_cast<uint16_t>(address));
            // About one tag in nine is write-only, for device 0 the tags 4, 13 and 22.
            if ((t + d) % 9 == 4)
                tag->SetAccessType(atWrite);
            // The step is 1 to 11: for device 0 it is 1, 3, 5 and so on, so some neighbours fall
            // within the allowed gap and some do not.
            address += 1 + static_cast<uint32_t>((t * 13 + d) % 11);
            device->Tags().Add(tag);
        }
        // Planned once after the last tag, when all addresses, sizes and access types are known.
        device->PrepareBlocks();
        // The configuration takes over the device; release() gives up the pointer so that it is
        // not deleted twice.
        config.Devices().Add(device.release());
    }
    config.UpdateTagsNames();
}

// Blocks planned while a large file loads are the blocks that were stored,
// and planning them from the tags alone gives the same blocks again.
TEST(ModbusDeviceSettings, APlantOfTwoThousandDevicesLoadsAndSavesUnchanged)
{
    // The driver is registered before any load, so that devices of type "modbus" can be created
    // from the file.
    RegisterModbusDriver();
    test::TempDir dir;
    const std::string first = dir.File("plant.cfx");
    {
        // This configuration ends with its block, so the one loaded below can take nothing from it
        // but the file.
        TConfiguration config;
        FillPlant(config, 2000);
        config.SaveConfig(first);
        ASSERT_EQ(config.ErrorMessage(), "");
    }
    std::string stored;
    ASSERT_TRUE(ReadWholeFile(first, stored));

    TConfiguration config;
    config.LoadConfig(first);
    ASSERT_EQ(config.ErrorMessage(), "");
    // One more than was stored: the list also holds a device that is not from the plant, at index
    // 0.
    ASSERT_EQ(config.Devices().Count(), 2001);
    const std::string second = dir.File("again.cfx");
    config.SaveConfig(second);
    std::string again;
    ASSERT_TRUE(ReadWholeFile(second, again));
    // Compared as a bool so that a failure does not print two very large files.
    EXPECT_TRUE(again == stored) << "the saved file differs from the loaded one";

    // Without the planned blocks the load plans them from the tags.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(stored.c_str()));
    int planned = 0;
    for (pugi::xml_node device : doc.child("root").child("devices").children("device")) {
        pugi::xml_node blocks = device.child("blocks");
        for (pugi::xml_node block = blocks.first_child(); block;) {
            // The next sibling is fetched first, because a removed node can no longer lead to it.
            const pugi::xml_node next = block.next_sibling();
            // Fixed blocks stay, since tags alone cannot tell their ranges. An absent attribute
            // reads as 0 and counts as planned.
            if (!block.attribute("fixed").as_int()) {
                blocks.remove_child(block);
                ++planned;
            }
            block = next;
        }
    }
    // Guards against an empty check: on average more than two planned blocks a device must have
    // been removed.
    ASSERT_GT(planned, 4000);
    const std::string stripped = dir.File("stripped.cfx");
    SaveXMLToFile(doc, stripped);
    // Loaded into the configuration that is already filled, so the load must replace its contents;
    // leftovers would show in the saved text.
    config.LoadConfig(stripped);
    ASSERT_EQ(config.ErrorMessage(), "");
    config.SaveConfig(second);
    ASSERT_TRUE(ReadWholeFile(second, again));
    EXPECT_TRUE(again == stored) << "blocks planned at load differ from the stored ones";
}

// What the windows would refuse, read from a file: an address past 65535
// and a unit number past 247 are each logged once with the device and the
// tag; a number a byte or a word cannot hold reads as the default.
TEST(ModbusDeviceSettings, OutOfRangeAddressesAndUnitNumbersAreLoggedOnceWithTheDeviceAndTag)
{
    RegisterModbusDriver();
    test::TempDir dir;
    test::TAppLogCapture log;
    const std::string path = dir.File("range.cfx");
    // Values just past a limit stand beside values on it: 65536 and 65535 for addresses, 248 and
    // 247 for unit numbers. 999 and 70000 do not even fit the byte and the word that hold them.
    test::WriteFile(path,
                    "<root><channels/><groups/><devices>"
                    "<device type=\"modbus\" name=\"PLC\" id=\"999\"><groups><group name=\"G\" parent=\"\"/></groups>"
                    "<tags><tag name=\"Far\" type=\"18\" group=\"G\" addr=\"70000\"/>"
                    "<tag name=\"Split\" type=\"18\" group=\"G\" addr=\"5\" splitaddr=\"-1\" waddr=\"65536\"/>"
                    "<tag name=\"Near\" type=\"18\" group=\"G\" addr=\"65535\"/></tags></device>"
                    "<device type=\"modbus\" name=\"Reserved\" id=\"248\"/>"
                    "<device type=\"modbus\" name=\"Last\" id=\"247\"/></devices></root>");
    TConfiguration config;
    config.LoadConfig(path);
    ASSERT_EQ(config.ErrorMessage(), "");
    ASSERT_EQ(config.Devices().Count(), 4);
    const auto& plc = dynamic_cast<const TModbusDevice&>(*config.Devices().GetDevice(1));
    EXPECT_EQ(plc.ID(), 1);
    EXPECT_EQ(static_cast<const TModbusRegister*>(plc.Tags().GetItem(0))->Addr(), 0);
    // A write address that does not fit falls back to the tag's read address 5, not to 0.
    EXPECT_EQ(static_cast<const TModbusRegister*>(plc.Tags().GetItem(1))->WriteAddr(), 5);
    EXPECT_EQ(dynamic_cast<const TModbusDevice&>(*config.Devices().GetDevice(2)).ID(), 248) << "kept, as the window keeps it";

    const std::vector<std::string> texts = log.Texts();
    // Whole lines are compared, not parts of them, so the line for 248 must end without naming a
    // replacement, while the line for 999 names the 1 that was taken.
    const auto count = [&texts](const std::string& text) { return std::count(texts.begin(), texts.end(), text); };
    EXPECT_EQ(count("Устройство \"PLC\": Modbus ID 999 вне диапазона 0..247, взят 1"), 1);
    EXPECT_EQ(count("Устройство \"PLC\": тег \"G.Far\": адрес addr=70000 вне диапазона 0..65535, взят 0"), 1);
    EXPECT_EQ(count("Устройство \"PLC\": тег \"G.Split\": адрес waddr=65536 вне диапазона 0..65535, взят 5"), 1);
    EXPECT_EQ(count("Устройство \"Reserved\": Modbus ID 248 вне диапазона 0..247"), 1);
    // The four lines above are all there are, so nothing was told twice.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& line) { return line.find("вне диапазона") != std::string::npos; }),
              4)
        << "65535 and 247 are in range";
}

} // namespace

} // namespace quarn
