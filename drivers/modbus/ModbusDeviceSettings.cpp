// TModbusDevice: the device element of the configuration file and the
// CSV export and import of its groups, blocks and tags.
#include "drivers/modbus/ModbusDevice.h"
#include "engine/DeviceTagsCsv.h"
#include "engine/LoadNotes.h"
#include "engine/MQTTBrokersStore.h"

#include "foundation/AppLog.h"
#include "foundation/CsvLayout.h"
#include "foundation/CsvText.h"
#include "foundation/Progress.h"
#include "foundation/SettingsAttributes.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "platform/Formats.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstdint>

namespace quarn {

namespace {

// The highest unit number Modbus gives a device.
constexpr int64_t kMaxUnitID = 247;

// These header lines serve twice: the export writes them as they stand and kCsvLayout splits them
// into its column lists. The import finds a field by its header word, so a column renamed here
// also has to be renamed in the comparisons of ReadCSVText.
const char* const kGroupsHeader = "name;parent";
// The export fills a row by position, not by name, so the values in ExportToCSV must keep exactly
// this order. Note that cmd stands after startreg, endreg and count, which is why the import
// cannot apply a block row in one pass from left to right.
const char* const kBlocksHeader = "name;period;rperiod;enable;trycount;trydelay;enableopc;startreg;endreg;count;cmd;fixed";
// The words are compared letter for letter on import, "publich" included. A column added here
// needs a value at the same place in the export row and a branch in the tag part of ReadCSVText.
const char* const kTagsHeader = "name;type;group;desc;addr;baddr;size;format;space;scale;bounds;minraw;maxraw;mineu;"
                                "maxeu;waddr;wbaddr;enbits;bitfirst;bitlast;access;splitaddr;pollonce;"
                                "topic;publich;subscribe;mqtttype;mqttformat;broker;mqttstring;sub;pub;retain";

// What a file must hold to be a Modbus device's: its tags need an address,
// its blocks a function and a start.
const TCsvLayout kCsvLayout = {{"groups", CsvColumns(kGroupsHeader), {"name"}},
                               {"blocks", CsvColumns(kBlocksHeader), {"name", "startreg", "cmd"}},
                               {"tags", CsvColumns(kTagsHeader), {"name", "group", "addr"}}};

// Both bounds belong to the range. The check runs on the 64-bit value, before the caller narrows
// it: an addr of 70000 raises here, whereas a bare cast to uint16_t would quietly turn it into
// 4464.
int64_t TextToNumber(const std::string& text, int64_t low, int64_t high)
{
    const int64_t value = StrToInt64(text);
    if (value < low || value > high)
        throw EConvertError("'" + text + "' is out of range " + std::to_string(low) + ".." + std::to_string(high));
    return value;
}

// csNone has two uses: as the answer of SectionOf it marks an ordinary row, and as the state of
// ReadCSVText it means that no section has begun yet.
enum TCsvSection { csNone, csGroups, csBlocks, csTags };

// The match is exact, case included, and looks at the first field alone, so a section row that
// carries trailing separators is still recognised.
TCsvSection SectionOf(const std::string& name)
{
    if (name == "groups")
        return csGroups;
    if (name == "blocks")
        return csBlocks;
    if (name == "tags")
        return csTags;
    return csNone;
}

// The fields of a line by their header names, over as many as both have.
std::vector<std::pair<std::string, std::string>> Named(const std::vector<std::string>& header,
                                                       const std::vector<std::string>& line)
{
    std::vector<std::pair<std::string, std::string>> named;
    // The shorter of the two sets the end. With a header of 12 names and a line of 3 fields, 3
    // pairs come back; no setter is called for the other 9 columns and the new object keeps its
    // defaults there. Fields beyond the header are dropped.
    for (size_t i = 0; i < header.size() && i < line.size(); ++i)
        named.emplace_back(header[i], line[i]);
    return named;
}

} // namespace

// ---- the device element ----

void TModbusDevice::SaveSettings(TXmlNode node) const
{
    // The base device writes its part into the same element first. Each attribute name below is
    // read back by LoadSettings under the same spelling, so the two methods have to change
    // together.
    TDevice::SaveSettings(node);
    SetNodeAttribute(node, "id", static_cast<int>(FID));
    SetNodeAttribute(node, "rtuoverip", FRTUOverIP[kMainChannel]);
    SetNodeAttribute(node, "rrtuoverip", FRTUOverIP[kReserveChannel]);
    SetNodeAttribute(node, "use05cmd", FUse05Cmd);
    SetNodeAttribute(node, "use06cmd", FUse06Cmd);
    SetNodeAttribute(node, "maxregs", static_cast<int>(FMaxRegsCount));
    SetNodeAttribute(node, "maxbits", static_cast<int>(FMaxCoilsCount));
    SetNodeAttribute(node, "regsbreak", static_cast<int>(FRegsBreak));
    SetNodeAttribute(node, "bitsbreak", static_cast<int>(FBitsBreak));
    TXmlNode blocks = node.append_child("blocks");
    // Temporary blocks are left out, as they are in the CSV export, so that neither form of the
    // configuration brings them back as regular read blocks.
    for (const TBlock* block : ReadBlocks())
        if (!block->Temporary())
            block->SaveSettings(blocks.append_child("block"));
    SaveUserTags(node);
}

void TModbusDevice::LoadSettings(TXmlNode node)
{
    // Loading replaces and does not merge: what the device held before goes first. After that the
    // order matters: groups before the tags that belong to them, then blocks and tags, and the
    // planning last, because it works from the tags.
    ClearSettings();
    TDevice::LoadSettings(node);
    Groups().LoadSettings(node.child("groups"), false);
    // Two different ranges apply: 0..255 is what fits the field, 0..247 is what the note below
    // accepts. A stored 250 is kept and only noted; a stored 300 does not fit, so its note also
    // names the id taken instead.
    FID = static_cast<uint8_t>(GetRangedAttribute(node, "id", 1, 0, 255));
    // 248..255 are reserved by Modbus: kept as the window keeps them, but told.
    if (const int64_t stored = GetNodeAttribute(node, "id", int64_t(1)); stored > kMaxUnitID || stored < 0)
        NoteLoadFault("Modbus ID " + std::to_string(stored) + " вне диапазона 0.." + std::to_string(kMaxUnitID) +
                      (stored > 255 || stored < 0 ? ", взят " + std::to_string(FID) : std::string()));
    FRTUOverIP[kMainChannel] = GetNodeAttribute(node, "rtuoverip", false);
    FRTUOverIP[kReserveChannel] = GetNodeAttribute(node, "rrtuoverip", false);
    FUse05Cmd = GetNodeAttribute(node, "use05cmd", true);
    FUse06Cmd = GetNodeAttribute(node, "use06cmd", true);
    // Both limits are read as 32-bit numbers, so that an oversized one reaches the setter whole.
    // Cut to 16 bits first, 65636 would arrive as a plausible 100 and pass the limit unnoticed.
    SetMaxRegsCount(GetUInt32Attribute(node, "maxregs", TModbusBlock::kMaxReadRegisters));
    SetMaxCoilsCount(GetUInt32Attribute(node, "maxbits", TModbusBlock::kMaxReadBits));
    // A missing attribute gives 125 here and 2000 for bits, not the 1 that a newly created device
    // starts with. An element without these attributes therefore plans with wide gaps merged,
    // while SaveSettings writes both values out each time.
    FRegsBreak = static_cast<uint16_t>(GetRangedAttribute(node, "regsbreak", 125, 0, 0xFFFF));
    FBitsBreak = static_cast<uint16_t>(GetRangedAttribute(node, "bitsbreak", 2000, 0, 0xFFFF));

    // Each block is judged by itself: one that cannot be used is logged and skipped, and the loop
    // goes on with the next.
    for (TXmlNode element : node.child("blocks").children("block")) {
        auto block = std::make_unique<TModbusBlock>();
        block->LoadSettings(element);
        try {
            // There are three outcomes: an empty text means the range is taken as stored; a text
            // tells what was wrong, with the block already corrected, so ShortLabel shows the new
            // range; an exception means the block is given up.
            const std::string fault = block->CheckStoredRange();
            if (!fault.empty())
                LogMessage("блок опроса \"" + block->Name() + "\": " + fault + ", исправлен на " + block->ShortLabel());
        } catch (const std::exception& e) {
            LogMessage("блок опроса \"" + block->Name() + "\" пропущен: " + e.what());
            // Leaving here destroys the block through its unique_ptr and also keeps its settings
            // from reaching the device defaults two steps below.
            continue;
        }
        SetDeviceDefaultSettingsFromBlock(*block);
        // The list receives a bare pointer, so the unique_ptr has to let go at this moment;
        // otherwise the block would be destroyed at the end of the loop pass while the list still
        // refers to it.
        ReadBlocks().Add(block.release());
    }
    // The tags have to be in place before PrepareBlocks, which plans the read blocks from the
    // readable ones. CreateBlocksTags follows the planning because it makes a group of settings
    // tags per block, and planned blocks need theirs too.
    LoadUserTags(node);
    PrepareBlocks();
    CreateBlocksTags();
}

// ---- CSV ----

void TModbusDevice::ExportToCSV(const std::string& fileName)
{
    // The whole text is built in memory by this callback and handed over in one piece. Its
    // sections come in the order the import depends on: groups first, since a tag row is matched
    // to a group that must already be loaded.
    WriteDeviceCsv(fileName, [this] {
        std::string text;
        const auto line = [&text](const std::vector<std::string>& fields) { text += CsvJoinFields(fields) + "\r\n"; };
        text += "groups\r\n" + std::string(kGroupsHeader) + "\r\n";
        for (int i = 0; i < Groups().Count(); ++i) {
            const TGroup* group = Groups().GetItem(i);
            // The parent goes out as a full path, not a bare name, so that groups of the same name
            // under different parents stay distinguishable.
            line({group->Name(), group->ParentFullName()});
        }
        text += "\r\nblocks\r\n" + std::string(kBlocksHeader) + "\r\n";
        for (int i = 0; i < ReadBlocks().Count(); ++i) {
            const TModbusBlock* block = ReadBlock(i);
            if (block->Temporary())
                continue;
            line({block->Name(), std::to_string(block->GetPeriod(kMainChannel)),
                  std::to_string(block->GetPeriod(kReserveChannel)), CsvBoolText(block->EnableConfig()),
                  std::to_string(block->TryCount()), std::to_string(block->TryDelay()), CsvBoolText(block->EnableOPC()),
                  std::to_string(block->StartReg()), std::to_string(block->EndReg()), std::to_string(block->Count()),
                  std::to_string(block->Cmd()), CsvBoolText(block->Fixed())});
        }
        text += "\r\ntags\r\n" + std::string(kTagsHeader) + "\r\n";
        for (int i = 0; i < Tags().Count(); ++i) {
            // The cast gives null for a tag of another class. Tags without a group are passed over
            // as well: the group column is required in the layout, and the import keeps no tag
            // that lacks one.
            const auto* tag = dynamic_cast<const TModbusRegister*>(Tags().GetItem(i));
            if (!tag || !tag->Group())
                continue;
            const TTagMQTTSettings& mqtt = tag->MQTTSettings();
            // The values follow kTagsHeader column by column. One value left out or swapped would
            // shift the rest under wrong names, and the import would read them as such.
            line({std::string(tag->Name()), std::to_string(tag->vType()), tag->OwnerFullPath(),
                  std::string(tag->Description()),
                  std::to_string(tag->Addr()), std::to_string(tag->BitAddr()), std::to_string(tag->RegsCount()),
                  std::to_string(tag->DataFormat()), std::to_string(tag->SpaceType()), CsvBoolText(tag->EnableScale()),
                  CsvBoolText(tag->EnableBounds()), CsvVariantText(tag->MinRaw()), CsvVariantText(tag->MaxRaw()),
                  CsvVariantText(tag->MinEu()), CsvVariantText(tag->MaxEu()), std::to_string(tag->WriteAddr()),
                  std::to_string(tag->WriteBitAddr()), CsvBoolText(tag->EnableBits()), std::to_string(tag->FirstBit()),
                  std::to_string(tag->LastBit()), CsvAccessText(tag->AccessType()), CsvBoolText(tag->SplitAddres()),
                  CsvBoolText(tag->PollOnce()), mqtt.Topic, CsvBoolText(mqtt.Publish), CsvBoolText(mqtt.Subscribe),
                  std::to_string(mqtt.DataType), CsvMQTTFormatText(mqtt.DataFormat), std::string(mqtt.Broker),
                  std::to_string(mqtt.StringType), std::to_string(mqtt.SubQos), std::to_string(mqtt.PubQos),
                  CsvBoolText(mqtt.Retain)});
            StepProgress();
        }
        return text;
    });
}

void TModbusDevice::ImportFromCSV(const std::string& fileName)
{
    // The first callback receives the copy and writes to that alone, so a file that fails halfway
    // leaves this device's settings as they were. The second one works on this device itself.
    ImportDeviceCsvThroughCopy(
        *this, fileName, kCsvLayout,
        [](TDevice& copy, const std::string& text, bool& itemFailed) {
            // The cast is unchecked: the copy has to be a TModbusDevice or derived from it.
            static_cast<TModbusDevice&>(copy).ReadCSVText(text, itemFailed);
        },
        [this] { ProcessBlocksTags(); });
}

void TModbusDevice::ReadCSVText(const std::string& text, bool& itemFailed)
{
    {
        // An import replaces the configuration in the same way as LoadSettings does; rows are not
        // merged with existing tags or blocks.
        ClearSettings();
        TCsvReader reader(text);
        std::vector<std::string> fields;
        std::vector<std::string> header;
        TCsvSection section = csNone;
        // Group rows are only collected here, because Groups() takes its list as one XML element.
        // finishSection turns them into that element once the section is complete.
        std::vector<std::pair<std::string, std::string>> groups; // name, parent

        // Runs when the next section name arrives, still with the old value of section. Groups are
        // loaded at that point, which is what lets the tag rows after them find their group by its
        // full name.
        const auto finishSection = [&] {
            if (section == csGroups) {
                pugi::xml_document doc;
                TXmlNode list = doc.append_child("groups");
                for (const auto& [name, parent] : groups) {
                    TXmlNode element = list.append_child("group");
                    SetNodeAttribute(element, "name", name);
                    SetNodeAttribute(element, "parent", parent);
                }
                Groups().LoadSettings(list, false);
                groups.clear();
            } else if (section == csBlocks) {
                CreateBlocksTags();
            }
        };

        // One pass over the records, with section and header as its state. A section name switches
        // both; any other row is read with the header last seen. Rows ahead of the first section
        // fit no branch below and have no effect.
        while (reader.ReadRecord(fields)) {
            // A spreadsheet pads every row to its widest one: an empty line
            // comes back as separators only, a section name with them.
            if (std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); }))
                continue;
            // fields[0] exists at this point: a record without any fields counts as all empty and
            // was skipped just above.
            if (const TCsvSection next = SectionOf(fields[0]); next != csNone) {
                finishSection();
                section = next;
                // The record right after a section name is its header, whatever it holds. If the
                // text ends there, no rows can follow and the loop is left.
                if (!reader.ReadRecord(header))
                    break;
                continue;
            }
            const auto named = Named(header, fields);
            if (section == csGroups) {
                std::string name, parent;
                for (const auto& [key, value] : named) {
                    if (key == "name")
                        name = value;
                    else if (key == "parent")
                        parent = value;
                }
                // Full names join their parts with dots, so a dot within a name would read as one
                // more level and the group could not be found by its path.
                if (name.empty() || name.find('.') != std::string::npos) {
                    AddAppLog("Не удалось добавить группу \"" + name + "\", ошибка: Некорректное имя группы!");
                    // The flag is only ever raised here, never lowered, so one refused row is
                    // still reported after any number of good ones.
                    itemFailed = true;
                    continue;
                }
                groups.emplace_back(name, parent);
            } else if (section == csBlocks) {
                auto block = std::make_unique<TModbusBlock>();
                // The try covers a single row: a bad field costs its own block, and the rows after
                // it are still read.
                try {
                    // The function first: the range setters check against its limit.
                    for (const auto& [key, value] : named) {
                        if (key == "name")
                            block->SetName(value);
                        else if (key == "period")
                            block->SetPeriod(kMainChannel, static_cast<uint32_t>(TextToNumber(value, 0, UINT32_MAX)));
                        else if (key == "rperiod")
                            block->SetPeriod(kReserveChannel, static_cast<uint32_t>(TextToNumber(value, 0, UINT32_MAX)));
                        else if (key == "enable")
                            block->SetEnableConfig(CsvStrictBoolField(value));
                        else if (key == "trycount")
                            block->SetTryCount(static_cast<uint32_t>(TextToNumber(value, 0, UINT32_MAX)));
                        else if (key == "trydelay")
                            block->SetTryDelay(static_cast<uint32_t>(TextToNumber(value, 0, UINT32_MAX)));
                        else if (key == "enableopc")
                            block->SetEnableOPC(CsvStrictBoolField(value));
                        else if (key == "fixed")
                            block->SetFixed(CsvStrictBoolField(value));
                        else if (key == "cmd") {
                            // Functions 1 to 4 are the Modbus reads: coils, discrete inputs,
                            // holding registers and input registers. The check precedes the
                            // narrowing, since a cast alone would turn 257 into 1.
                            const auto cmd = static_cast<uint8_t>(TextToNumber(value, 1, 4));
                            block->SetCmd(cmd);
                        }
                    }
                    // The second pass sees the block with its function set. A row with cmd 1 and a
                    // count of 1000 is a proper coil block, yet far above the 125 registers a
                    // single register read may ask for, so the order decides whether it is
                    // accepted.
                    for (const auto& [key, value] : named) {
                        if (key == "startreg")
                            block->SetStartReg(static_cast<uint16_t>(TextToNumber(value, 0, 0xFFFF)));
                        else if (key == "endreg")
                            block->SetEndReg(static_cast<uint16_t>(TextToNumber(value, 0, 0xFFFF)));
                        else if (key == "count")
                            block->SetCount(static_cast<uint16_t>(TextToNumber(value, 0, 0xFFFF)));
                    }
                } catch (const std::exception& e) {
                    AddAppLog("Не удалось добавить блок опроса \"" + block->Name() + "\", ошибка: " + e.what());
                    itemFailed = true;
                    continue;
                }
                ReadBlocks().Add(block.release());
            } else if (section == csTags) {
                auto tag = std::make_unique<TModbusRegister>();
                std::string name;
                bool groupFound = true;
                try {
                    for (const auto& [key, value] : named) {
                        if (key == "name") {
                            name = value; // the log names a refused tag as the file does
                            if (value.empty() || value.find('.') != std::string::npos)
                                throw Exception("Некорректное имя тега!");
                            tag->SetName(value);
                        } else if (key == "type") {
                            tag->SetvType(static_cast<VARTYPE>(TextToNumber(value, 0, 0xFFFF)));
                        } else if (key == "group") {
                            // The lookup works on the groups loaded by finishSection, so the
                            // groups section has to stand ahead of the tags in the file.
                            const int group = Groups().FindGroupByFullName(value);
                            if (group < 0) {
                                groupFound = false;
                                break;
                            }
                            tag->SetGroup(Groups().GetItem(group));
                        } else if (key == "desc") {
                            tag->SetDescription(value);
                        } else if (key == "addr") {
                            tag->SetAddr(static_cast<uint16_t>(TextToNumber(value, 0, 0xFFFF)));
                        } else if (key == "baddr") {
                            // Bit numbers run from 0 to 15, the places within one 16-bit register;
                            // the same range holds for wbaddr, bitfirst and bitlast.
                            tag->SetBitAddr(static_cast<uint8_t>(TextToNumber(value, 0, 15)));
                        } else if (key == "size") {
                            tag->SetRegsCount(static_cast<int>(TextToNumber(value, 0, 0xFFFF)));
                        } else if (key == "format") {
                            tag->SetDataFormat(static_cast<TModbusFormat>(TextToNumber(value, 0, mf_76543210)));
                        } else if (key == "space") {
                            tag->SetSpaceType(static_cast<TModbusSpaceType>(TextToNumber(value, 0, msRIR)));
                        } else if (key == "scale") {
                            tag->SetEnableScale(CsvStrictBoolField(value));
                        } else if (key == "bounds") {
                            tag->SetEnableBounds(CsvStrictBoolField(value));
                        } else if (key == "minraw") {
                            tag->SetMinRaw(Variant(value));
                        } else if (key == "maxraw") {
                            tag->SetMaxRaw(Variant(value));
                        } else if (key == "mineu") {
                            tag->SetMinEu(Variant(value));
                        } else if (key == "maxeu") {
                            tag->SetMaxEu(Variant(value));
                        } else if (key == "waddr") {
                            tag->SetWriteAddr(static_cast<uint16_t>(TextToNumber(value, 0, 0xFFFF)));
                        } else if (key == "wbaddr") {
                            tag->SetWriteBitAddr(static_cast<uint8_t>(TextToNumber(value, 0, 15)));
                        } else if (key == "enbits") {
                            tag->SetEnableBits(CsvStrictBoolField(value));
                        } else if (key == "bitfirst") {
                            tag->SetFirstBit(static_cast<uint8_t>(TextToNumber(value, 0, 15)));
                        } else if (key == "bitlast") {
                            tag->SetLastBit(static_cast<uint8_t>(TextToNumber(value, 0, 15)));
                        } else if (key == "access") {
                            tag->SetAccessType(CsvAccessField(value));
                        } else if (key == "splitaddr") {
                            tag->SetSplitAddres(CsvStrictBoolField(value));
                        } else if (key == "pollonce") {
                            tag->SetPollOnce(CsvStrictBoolField(value));
                        } else if (key == "topic") {
                            tag->SetMQTTTopic(value);
                        } else if (key == "publich") {
                            tag->SetMQTTPublish(CsvStrictBoolField(value));
                        } else if (key == "subscribe") {
                            tag->SetMQTTSubscribe(CsvStrictBoolField(value));
                        } else if (key == "mqtttype") {
                            tag->SetMQTTDataType(static_cast<VARTYPE>(TextToNumber(value, 0, 0xFFFF)));
                        } else if (key == "mqttformat") {
                            // Unlike the numeric and boolean fields, this one refuses nothing: any
                            // text other than LSB or MSB, an empty one included, gives mqttdfNone.
                            tag->SetMQTTDataFormat(value == "LSB"   ? mqttdfLSB
                                                   : value == "MSB" ? mqttdfMSB
                                                                    : mqttdfNone);
                        } else if (key == "broker") {
                            SetTagBrokerByName(*tag, value);
                        } else if (key == "mqttstring") {
                            tag->SetMQTTStringType(static_cast<TStringType>(TextToNumber(value, 0, stUTF8)));
                        } else if (key == "sub") {
                            // 0 to 2 are the three quality of service levels MQTT defines.
                            tag->SetMQTTSUBQOS(static_cast<uint8_t>(TextToNumber(value, 0, 2)));
                        } else if (key == "pub") {
                            tag->SetMQTTPUBQOS(static_cast<uint8_t>(TextToNumber(value, 0, 2)));
                        } else if (key == "retain") {
                            tag->SetMQTTRetain(CsvStrictBoolField(value));
                        }
                    }
                } catch (const std::exception& e) {
                    AddAppLog("Не удалось добавить тег \"" + name + "\", ошибка: " + e.what());
                    itemFailed = true;
                    continue;
                }
                if (!groupFound || !tag->Group())
                    continue;
                // Without split addresses the write side follows the read side, whatever the row
                // says: addr 100 with waddr 200 ends up writing to 100. This waits until all
                // fields are read, so the order of the columns does not matter.
                if (!tag->SplitAddres()) {
                    tag->SetWriteAddr(tag->Addr());
                    tag->SetWriteBitAddr(tag->BitAddr());
                }
                // Owner and group must be set before the full name is composed, and the full name
                // before the duplicate check, which compares by it.
                tag->SetOwner(this);
                tag->SetFullName(FullName() + "." + tag->OwnerFullPath() + "." + std::string(tag->Name()));
                // The first row with a given full name stays; a later one is logged and destroyed
                // with its unique_ptr. The same short name in two different groups is no conflict,
                // because the group path is part of the full name.
                if (Tags().FindTagByFullName(tag->FullName())) {
                    AddAppLog("Тег с именем \"" + std::string(tag->FullName()) + "\" уже существует");
                    continue;
                }
                Tags().Add(tag.release());
                StepProgress();
            }
        }
        // Collected groups are otherwise loaded only when another section name follows. A text
        // that ends within its groups section needs this call, or its groups would be lost.
        if (section == csGroups)
            finishSection();
        if (!BlocksGroup())
            CreateBlocksTags();
        UpdateTagsNames();
        // Planning comes after the last tag has been added, since the blocks are laid out over the
        // readable tags. The exchange between blocks and their settings tags runs last, on the
        // finished list of blocks.
        PrepareBlocks();
        ProcessBlocksTags();
    }
}

} // namespace quarn
