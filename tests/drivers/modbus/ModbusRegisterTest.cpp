// The Modbus register tag: its register count, address texts, list texts
// and its stored form.
#include "drivers/modbus/ModbusRegister.h"

#include "engine/SimpleTag.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// A "tag" element read from text, as a configuration file holds it.
struct TStoredTag {
    // Node is a handle into the tree that Doc owns, so it stays usable only while this struct
    // lives. The tests keep the struct in a local variable for as long as they read from Node.
    TXmlDocument Doc;
    TXmlNode Node;
    explicit TStoredTag(const std::string& attributes)
    {
        // The attributes are pasted in unescaped, so a caller passes well-formed name="value"
        // pairs. An empty string is fine too: it gives an element that holds only its name.
        const std::string text = "<tag name=\"T\" " + attributes + "/>";
        EXPECT_TRUE(Doc.load_string(text.c_str()));
        Node = Doc.child("tag");
    }
};

// Returns the names in document order, which lets a test check the order in which the attributes
// were written as well as their presence.
std::vector<std::string> AttributeNames(TXmlNode node)
{
    std::vector<std::string> names;
    for (const pugi::xml_attribute attribute : node.attributes())
        names.push_back(attribute.name());
    return names;
}

} // namespace

TEST(ModbusRegister, ANewTagIsAHoldingRegisterWithoutByteOrder)
{
    TModbusRegister tag;
    EXPECT_EQ(tag.vType(), VT_UI2);
    EXPECT_EQ(tag.SpaceType(), msRHR);
    // mf_None belongs to a tag made in code. A tag loaded from a node without a "format" gets
    // mf_1032 instead, as the test of missing attributes shows.
    EXPECT_EQ(tag.DataFormat(), mf_None);
    EXPECT_EQ(tag.RegsCount(), 1);
    EXPECT_EQ(tag.Addr(), 0);
    EXPECT_EQ(tag.WriteAddr(), 0);
    EXPECT_FALSE(tag.SplitAddres());
    EXPECT_FALSE(tag.UnixTime());
    EXPECT_EQ(tag.BitsString(), "0 .. 15");
    EXPECT_EQ(tag.StringType(), mstASCII);
    EXPECT_EQ(tag.DataFormatString(), "");
}

// Each type passes through both directions: a node with a size of 10 is loaded and the count is
// read, then a count of 7 is set and the saved "size" is read back. Only VT_BSTR, VT_UI1 and
// VT_UI8 follow the given numbers; for the other types here the type decides.
TEST(ModbusRegister, TheValueTypeFixesTheRegisterCountExceptForTextsAndOtherTypes)
{
    const struct {
        VARTYPE Type;
        bool UnixTime;
        int Reads;  // with a stored "size" of 10
        // VT_BOOL is the one row whose columns differ although its count is fixed: it occupies one
        // register, yet its "size" reads as 0 after saving. as_int also gives 0 for an attribute
        // that is absent, so the check accepts either form.
        int Stores; // what SetRegsCount(7) keeps, as "size" shows it
    } cases[] = {
        {VT_I2, false, 1, 1},    {VT_UI2, false, 1, 1},   {VT_BOOL, false, 1, 0},  {VT_I4, false, 2, 2},
        {VT_R4, false, 2, 2},    {VT_UI4, false, 2, 2},   {VT_DATE, true, 2, 2},   {VT_DATE, false, 4, 4},
        {VT_R8, false, 4, 4},    {VT_I8, false, 4, 4},    {VT_BSTR, false, 10, 7}, {VT_UI1, false, 10, 7},
        {VT_UI8, false, 10, 7},
    };
    for (const auto& c : cases) {
        // The type is stored as its VARTYPE number and a true flag as -1, so the Unix time row
        // becomes type="7" unixtime="-1" size="10". It reads as 2 registers, while the same type
        // without the flag reads as 4.
        const std::string attributes = "type=\"" + std::to_string(c.Type) + "\" unixtime=\"" +
                                       (c.UnixTime ? "-1" : "0") + "\" size=\"10\"";
        TStoredTag stored(attributes);
        TModbusRegister tag;
        tag.LoadSettings(stored.Node);
        EXPECT_EQ(tag.RegsCount(), c.Reads) << "type " << c.Type;
        EXPECT_EQ(tag.RegsCountString(), std::to_string(c.Reads)) << "type " << c.Type;

        // For a type of fixed length the 7 must not reach the file: VT_R4 still stores 2, while
        // VT_BSTR stores 7.
        tag.SetRegsCount(7);
        TXmlDocument doc;
        TXmlNode node = doc.append_child("tag");
        tag.SaveSettings(node);
        EXPECT_EQ(node.attribute("size").as_int(), c.Stores) << "type " << c.Type;
    }
}

// A bit appears only when the type is VT_BOOL and the space holds registers (msRHR or msRIR). The
// part after the slash appears only when the write address, as it would be shown, differs from the
// read one. So VT_UI2 at 100 with bits 5 and 6 stays "100", and a coil with bits 3 and 4 stays
// "40".
TEST(ModbusRegister, AddressTextsShowTheBitOfABooleanRegisterAndADifferentWriteAddress)
{
    const struct {
        VARTYPE Type;
        TModbusSpaceType Space;
        uint16_t Addr, WriteAddr;
        uint8_t Bit, WriteBit;
        const char* Read;
        const char* Shown;
    } cases[] = {
        {VT_BOOL, msRHR, 40, 40, 3, 3, "40.3", "40.3"},
        {VT_BOOL, msRIR, 40, 40, 3, 4, "40.3", "40.3/40.4"},
        {VT_BOOL, msRC, 40, 40, 3, 4, "40", "40"},
        {VT_BOOL, msRDI, 40, 41, 0, 0, "40", "40/41"},
        {VT_UI2, msRHR, 100, 200, 0, 0, "100", "100/200"},
        {VT_UI2, msRHR, 100, 100, 5, 6, "100", "100"},
        {VT_R4, msRIR, 65535, 65535, 0, 0, "65535", "65535"},
    };
    for (const auto& c : cases) {
        TModbusRegister tag;
        tag.SetvType(c.Type);
        tag.SetSpaceType(c.Space);
        tag.SetAddr(c.Addr);
        tag.SetWriteAddr(c.WriteAddr);
        tag.SetBitAddr(c.Bit);
        tag.SetWriteBitAddr(c.WriteBit);
        // The argument false selects the read address alone; AddressString joins both addresses
        // when they differ.
        EXPECT_EQ(tag.AddrToString(false), c.Read) << c.Shown;
        EXPECT_EQ(tag.AddressString(), c.Shown);
    }
}

TEST(ModbusRegister, AddressTextsAreReadBackIntoTheReadOrTheWriteAddress)
{
    const struct {
        VARTYPE Type;
        TModbusSpaceType Space;
        // A bit above 15 is lowered to 15, so "12.20" gives bit 15. A text without a bit sets the
        // bit to 0 and does not keep the earlier one. A leading space is accepted.
        const char* Text;
        uint16_t Addr;
        uint8_t Bit;
    } cases[] = {
        {VT_BOOL, msRHR, "12.20", 12, 15}, // a register has 16 bits
        {VT_BOOL, msRHR, "12.3", 12, 3},
        {VT_BOOL, msRIR, "12", 12, 0},
        {VT_BOOL, msRC, "12", 12, 0},
        {VT_UI2, msRHR, "65535", 65535, 0},
        {VT_R4, msRHR, " 7", 7, 0},
    };
    for (const auto& c : cases) {
        for (bool writable : {false, true}) {
            TModbusRegister tag;
            tag.SetvType(c.Type);
            tag.SetSpaceType(c.Space);
            // The read side starts at 1 and the write side at 2, values that no text here yields
            // as an address. A result stored on the wrong side therefore shows up in the checks
            // below.
            tag.SetAddr(1);
            tag.SetBitAddr(1);
            tag.SetWriteAddr(2);
            tag.SetWriteBitAddr(2);
            tag.StringToAddr(c.Text, writable);
            EXPECT_EQ(writable ? tag.WriteAddr() : tag.Addr(), c.Addr) << c.Text;
            EXPECT_EQ(writable ? tag.WriteBitAddr() : tag.BitAddr(), c.Bit) << c.Text;
            EXPECT_EQ(writable ? tag.Addr() : tag.WriteAddr(), writable ? 1 : 2) << "the other address stays";
        }
    }
}

// Refusal is all or nothing. In "12.x" and "12.-1" the address part is valid by itself, yet the
// tag must keep address 5 and bit 6, so both parts have to be checked before either is stored. A
// negative bit is refused, unlike a bit that is too large, which is lowered to 15.
TEST(ModbusRegister, AddressTextsThatAreNoAddressAreRefusedAndChangeNothing)
{
    const struct {
        VARTYPE Type;
        TModbusSpaceType Space;
        const char* Text;
    } cases[] = {
        {VT_UI2, msRHR, "12.3"},     // only a boolean register tag has a bit
        {VT_BOOL, msRC, "12.3"},     // a coil has no bits
        {VT_UI2, msRHR, "abc"},
        {VT_UI2, msRHR, ""},
        {VT_UI2, msRHR, "65536"},    // past the last address
        {VT_UI2, msRHR, "-1"},
        {VT_BOOL, msRHR, "70000.1"},
        {VT_BOOL, msRHR, "12.-1"},
        {VT_BOOL, msRHR, "12.x"},
    };
    for (const auto& c : cases) {
        TModbusRegister tag;
        tag.SetvType(c.Type);
        tag.SetSpaceType(c.Space);
        tag.SetAddr(5);
        tag.SetBitAddr(6);
        EXPECT_THROW(tag.StringToAddr(c.Text, false), EConvertError) << c.Text;
        EXPECT_EQ(tag.Addr(), 5) << c.Text;
        EXPECT_EQ(tag.BitAddr(), 6) << c.Text;
    }
}

TEST(ModbusRegister, ListTextsNameTheReadFunctionByteOrderBitsAndStringEncoding)
{
    const std::pair<TModbusSpaceType, const char*> commands[] = {
        {msRC, "READ COILS (0x01)"},
        {msRDI, "READ DISCRETE INPUTS (0x02)"},
        {msRHR, "READ HOLD REGS (0x03)"},
        {msRIR, "READ INPUT REGS (0x04)"},
    };
    // One tag serves the whole test, so each setting stays in force for the checks that follow it.
    TModbusRegister tag;
    for (const auto& [space, text] : commands) {
        tag.SetSpaceType(space);
        EXPECT_EQ(tag.CommandString(), text);
    }
    tag.SetDataFormat(mf_54761032);
    EXPECT_EQ(tag.DataFormatString(), "54761032");
    tag.SetFirstBit(4);
    tag.SetLastBit(7);
    EXPECT_EQ(tag.BitsString(), "4 .. 7");

    // The encoding is part of the type text of a VT_BSTR tag. It is still mstUnicode when the type
    // changes to VT_R4 below, and must not appear in "Float".
    tag.SetvType(VT_BSTR);
    EXPECT_EQ(tag.vTypeString(), "String (ASCII)");
    tag.SetStringType(mstUnicode);
    EXPECT_EQ(tag.vTypeString(), "String (Unicode)");
    tag.SetvType(VT_R4);
    EXPECT_EQ(tag.vTypeString(), "Float");
    tag.SetvType(VT_DATE);
    tag.SetUnixTime(true);
    EXPECT_EQ(tag.vTypeString(), "UnixTime");
}

TEST(ModbusRegister, OnlyAReadAccessTagIsReadOnly)
{
    // A tag that can only be written counts as writable here, just like one with full access.
    const std::pair<TTagAccessType, bool> cases[] = {{atRead, true}, {atWrite, false}, {atFull, false}};
    for (const auto& [access, readOnly] : cases) {
        TModbusRegister tag;
        tag.SetAccessType(access);
        EXPECT_EQ(tag.OnlyForRead(), readOnly) << int{access};
    }
}

// Without a true "splitaddr" the write address and bit follow the read ones, even if the node
// holds others: waddr="20" is ignored and 10 is used. With the flag set, a missing "waddr" or
// "wbaddr" also falls back to the read side, as the last row shows.
TEST(ModbusRegister, StoredTagsReadTheirWriteAddressOnlyWhenItIsSetApart)
{
    const struct {
        const char* Attributes;
        uint16_t WriteAddr;
        uint8_t WriteBit;
    } cases[] = {
        {R"(addr="10" baddr="2" splitaddr="0" waddr="20" wbaddr="5")", 10, 2},
        {R"(addr="10" baddr="2" waddr="20" wbaddr="5")", 10, 2},
        {R"(addr="10" baddr="2" splitaddr="-1" waddr="20" wbaddr="5")", 20, 5},
        {R"(addr="10" baddr="2" splitaddr="-1")", 10, 2},
    };
    for (const auto& c : cases) {
        TStoredTag stored(c.Attributes);
        TModbusRegister tag;
        tag.LoadSettings(stored.Node);
        EXPECT_EQ(tag.Addr(), 10) << c.Attributes;
        EXPECT_EQ(tag.BitAddr(), 2) << c.Attributes;
        EXPECT_EQ(tag.WriteAddr(), c.WriteAddr) << c.Attributes;
        EXPECT_EQ(tag.WriteBitAddr(), c.WriteBit) << c.Attributes;
    }
}

TEST(ModbusRegister, MissingOrDamagedAttributesReadAsTheirDefaults)
{
    // An old file without the register attributes; then one whose numbers
    // lie outside what the fields hold.
    for (const char* attributes :
         {"", R"(addr="70000" baddr="300" size="-5" format="15" space="4" stype="2" firstbit="-1" lastbit="256")",
          R"(addr="x" size="many" format="" space="holding")"}) {
        TStoredTag stored(attributes);
        TModbusRegister tag;
        // The tag starts with values other than the defaults, so the checks prove that loading
        // resets them and does not merely leave a new tag untouched.
        tag.SetAddr(9);
        tag.SetSpaceType(msRC);
        tag.LoadSettings(stored.Node);
        // A number out of range is replaced by the default, neither limited nor cut to the field's
        // width: 70000 becomes 0, not 65535 and not 4464.
        EXPECT_EQ(tag.Addr(), 0) << attributes;
        EXPECT_EQ(tag.BitAddr(), 0) << attributes;
        EXPECT_EQ(tag.DataFormat(), mf_1032) << "a stored tag without a byte order is 1032: " << attributes;
        EXPECT_EQ(tag.SpaceType(), msRHR) << attributes;
        EXPECT_EQ(tag.StringType(), mstASCII) << attributes;
        EXPECT_EQ(tag.FirstBit(), 0) << attributes;
        EXPECT_EQ(tag.LastBit(), 15) << attributes;
        EXPECT_FALSE(tag.EnableBits()) << attributes;
        // The count depends on the stored size only for types without a fixed length, so the type
        // is changed before checking. A missing size, -5 and "many" all have to read as 1.
        tag.SetvType(VT_BSTR);
        EXPECT_EQ(tag.RegsCount(), 1) << attributes;
    }
}

TEST(ModbusRegister, SettingsSurviveSavingLoadingAndCopying)
{
    // Read and write addresses differ, as do their bits and the first and last bit, so two fields
    // swapped while saving or loading would be noticed.
    TModbusRegister tag;
    tag.SetName("Давление");
    tag.SetvType(VT_BSTR);
    tag.SetAccessType(atRead);
    tag.SetAddr(65000);
    tag.SetBitAddr(3);
    tag.SetWriteAddr(65010);
    tag.SetWriteBitAddr(4);
    // Without this flag loading would take the write address from the read one, and 65010 would
    // come back as 65000.
    tag.SetSplitAddres(true);
    tag.SetSpaceType(msRIR);
    tag.SetDataFormat(mf_10);
    tag.SetRegsCount(12);
    tag.SetEnableBits(true);
    tag.SetFirstBit(2);
    tag.SetLastBit(9);
    tag.SetStringType(mstUnicode);

    TXmlDocument doc;
    TXmlNode node = doc.append_child("tag");
    tag.SaveSettings(node);
    const std::vector<std::string> names = AttributeNames(node);
    // The register's attributes are the last twelve, after those of the base tag. Adding an
    // attribute means changing this number and the list below together, since the order is
    // compared as well.
    const std::vector<std::string> registerNames(names.end() - 12, names.end());
    EXPECT_EQ(registerNames, (std::vector<std::string>{"addr", "baddr", "waddr", "wbaddr", "splitaddr", "size",
                                                        "format", "space", "enbits", "firstbit", "lastbit",
                                                        "stype"}));
    EXPECT_STREQ(node.attribute("splitaddr").value(), "-1");
    EXPECT_STREQ(node.attribute("type").value(), "8") << "the tag's own attributes come first";

    TModbusRegister loaded;
    loaded.LoadSettings(node);
    // The clone is made from the loaded tag, so its values have been through saving, loading and
    // copying in turn.
    const std::unique_ptr<TTag> clone = loaded.CloneSelf();
    // The cast gives null if CloneSelf returned some other kind of tag, and the assertion below
    // stops the test before the pointer is used.
    for (const TModbusRegister* copy : {static_cast<const TModbusRegister*>(&loaded), dynamic_cast<const TModbusRegister*>(clone.get())}) {
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Name(), "Давление");
        EXPECT_EQ(copy->vType(), VT_BSTR);
        EXPECT_TRUE(copy->OnlyForRead());
        EXPECT_EQ(copy->Addr(), 65000);
        EXPECT_EQ(copy->BitAddr(), 3);
        EXPECT_EQ(copy->WriteAddr(), 65010);
        EXPECT_EQ(copy->WriteBitAddr(), 4);
        EXPECT_TRUE(copy->SplitAddres());
        EXPECT_EQ(copy->SpaceType(), msRIR);
        EXPECT_EQ(copy->DataFormat(), mf_10);
        EXPECT_EQ(copy->RegsCount(), 12);
        EXPECT_TRUE(copy->EnableBits());
        EXPECT_EQ(copy->FirstBit(), 2);
        EXPECT_EQ(copy->LastBit(), 9);
        EXPECT_EQ(copy->StringType(), mstUnicode);
        EXPECT_EQ(copy->vTypeString(), "String (Unicode)");
    }
}

TEST(ModbusRegister, ACopyTakesTheCountByTheSourcesTypeAndOnlyFromARegister)
{
    TModbusRegister source;
    source.SetvType(VT_BOOL);
    source.SetSpaceType(msRHR);
    source.SetAddr(40);
    source.SetBitAddr(3);
    source.SetWriteAddr(41);
    source.SetWriteBitAddr(4);
    TModbusRegister copy;
    // The target begins as a text of 20 registers. After Assign it has to count 1, because the
    // source is a VT_BOOL, so no length is left over from its earlier type.
    copy.SetvType(VT_BSTR);
    copy.SetRegsCount(20);
    copy.Assign(source);
    EXPECT_EQ(copy.RegsCount(), 1);
    EXPECT_EQ(copy.AddressString(), "40.3/41.4");

    TSimpleTag simple;
    simple.SetName("Чужой");
    EXPECT_THROW(copy.Assign(simple), EConvertError);
    // The name is checked because it is common to both kinds of tag: a copy that took the shared
    // fields before refusing the source would already have changed it.
    EXPECT_EQ(copy.Name(), source.Name()) << "a refused copy changes nothing";
    EXPECT_EQ(copy.Addr(), 40);
}

} // namespace quarn
