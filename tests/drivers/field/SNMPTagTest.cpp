// The SNMP tag and device as made and as stored: defaults, the value
// setter, the type name, copies and the device element.
#include "drivers/field/snmp/SNMPDevice.h"
#include "engine/DeviceFactory.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "engine/TagQuality.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace quarn {

// Checks two separate sets of defaults. The constructor fills a tag with the sysDescr object, a
// read-only string, while LoadSettings puts its own fallbacks in place of whatever an element
// leaves out: an empty OID, ASN1_INT and full access. Changing one set does not change the other.
TEST(SNMPTagTest, ANewTagAndALoadedOneHaveTheirOwnDefaults)
{
    TSNMPTag made;
    EXPECT_EQ(made.Name(), "sysDescr");
    EXPECT_EQ(made.Description(), "Описание объекта");
    EXPECT_EQ(made.OID(), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(made.ASNType(), ASN1_OCTSTR);
    EXPECT_EQ(made.DecodeIndex(), 0);
    EXPECT_EQ(made.vType(), VT_BSTR);
    EXPECT_EQ(made.AccessType(), atRead);
    EXPECT_TRUE(made.OnlyForRead());

    pugi::xml_document doc;
    TXmlNode element = doc.append_child("tag");
    element.append_attribute("name") = "x";
    TSNMPTag loaded;
    // The element holds nothing but a name, so the values checked below come from the loader's
    // fallbacks. A loader that kept a member when its attribute is missing would leave the
    // constructor's sysDescr OID here.
    loaded.LoadSettings(element);
    EXPECT_EQ(loaded.OID(), "");
    EXPECT_EQ(loaded.ASNType(), ASN1_INT);
    EXPECT_EQ(loaded.DecodeIndex(), 0);
    EXPECT_FALSE(loaded.OnlyForRead()) << "access full when missing";
}

TEST(SNMPTagTest, StoredAndCopiedWithOIDTypeAndForm)
{
    TSNMPTag tag;
    tag.SetName("Bytes");
    tag.SetOID("1.3.6.1.4.1.9.1");
    tag.SetASNType(ASN1_OPAQUE);
    tag.SetDecodeIndex(3);
    tag.SetvType(VT_BYTE_ARRAY);
    pugi::xml_document doc;
    TXmlNode element = doc.append_child("tag");
    tag.SaveSettings(element);
    // The type and form are stored as decimal numbers, so ASN1_OPAQUE appears as 68. Renumbering
    // the constants would change the meaning of stored projects.
    EXPECT_STREQ(element.attribute("oid").value(), "1.3.6.1.4.1.9.1");
    EXPECT_STREQ(element.attribute("asntype").value(), "68");
    EXPECT_STREQ(element.attribute("decodeindex").value(), "3");
    TSNMPTag loaded;
    loaded.LoadSettings(element);
    EXPECT_EQ(loaded.OID(), tag.OID());
    EXPECT_EQ(loaded.ASNType(), ASN1_OPAQUE);
    EXPECT_EQ(loaded.DecodeIndex(), 3);
    EXPECT_EQ(loaded.vType(), VT_BYTE_ARRAY) << "a byte array tag stays one";

    // CloneSelf hands back a base pointer. The reference cast below throws std::bad_cast if the
    // clone is a plain TTag, so the test also fails when the SNMP part is lost.
    const std::unique_ptr<TTag> clone = loaded.CloneSelf();
    const auto& copy = dynamic_cast<const TSNMPTag&>(*clone);
    EXPECT_EQ(copy.OID(), tag.OID());
    EXPECT_EQ(copy.ASNType(), ASN1_OPAQUE);
    EXPECT_EQ(copy.DecodeIndex(), 3);
}

TEST(SNMPTagTest, AValueThatDoesNotConvertGivesQuality16AndRaisesNothing)
{
    TSNMPTag tag;
    tag.SetvType(VT_I4);
    tag.SetQuality(OPC_QUALITY_GOOD);
    // The text "12" is converted to the tag's own type, so the stored value is the integer 12 and
    // not a string.
    tag.SetValue(Variant("12"));
    EXPECT_EQ(tag.Value(), Variant(12));
    // A failed conversion is reported through the quality alone: the call must not throw, and the
    // last good value 12 stays readable beside the bad quality.
    EXPECT_NO_THROW(tag.SetValue(Variant("двенадцать")));
    EXPECT_EQ(tag.Quality(), OPC_QUALITY_SENSOR_FAILURE);
    EXPECT_EQ(tag.Value(), Variant(12)) << "the old value stays";
    // Null takes no conversion and does replace the value, unlike text that fails to convert.
    tag.SetValue(Variant::Null());
    EXPECT_TRUE(tag.Value().IsNull());

    TSNMPTag bytes;
    bytes.SetvType(VT_BYTE_ARRAY);
    bytes.SetQuality(OPC_QUALITY_GOOD);
    bytes.SetValue(Variant::ByteArray(std::string("\x01\x02", 2)));
    EXPECT_EQ(bytes.Value(), Variant::ByteArray(std::string("\x01\x02", 2)));
    // Text is not turned into its bytes for an array tag; it counts as a failed conversion just as
    // bad number text does.
    bytes.SetValue(Variant("text"));
    EXPECT_EQ(bytes.Quality(), OPC_QUALITY_SENSOR_FAILURE);
}

TEST(SNMPTagTest, TypeNameShowsTheASNTypeAndTheTagType)
{
    TSNMPTag tag;
    EXPECT_EQ(tag.vTypeString(), "OCTET STRING (String)");
    tag.SetASNType(ASN1_TIMETICKS);
    tag.SetvType(VT_UI4);
    EXPECT_EQ(tag.vTypeString(), "TIMETICKS (DWord)");
    // ASN1_OPAQUE has no name of its own, which leaves the expected text starting with the space
    // before the bracket.
    tag.SetASNType(ASN1_OPAQUE);
    tag.SetvType(VT_BYTE_ARRAY);
    EXPECT_EQ(tag.vTypeString(), " (Array of Byte)");
}

TEST(SNMPDeviceSettingsTest, MadeByTheFactoryAndStoredWithItsKeysAndTags)
{
    // The drivers are registered before the factory is asked, because CreateDevice finds the SNMP
    // device by its key "snmp".
    RegisterFieldDrivers();
    std::unique_ptr<TDevice> made = CreateDevice("snmp");
    ASSERT_NE(made, nullptr);
    auto& device = dynamic_cast<TSNMPDevice&>(*made);
    EXPECT_EQ(device.GetDeviceTypeString(), "SNMP");
    EXPECT_EQ(device.DeviceType(), dtSNMP);
    EXPECT_TRUE(device.AllTagsBad());
    EXPECT_EQ(device.IDTag(), nullptr);
    EXPECT_NE(device.EnableTag(), nullptr);
    EXPECT_EQ(device.MaxBlockSize(), 10);
    EXPECT_EQ(device.TryCount(), 3u);
    EXPECT_EQ(device.TryDelay(), 1000u);
    EXPECT_FALSE(device.EnableImport());
    EXPECT_TRUE(device.EnableEdit());
    EXPECT_TRUE(device.EnableSwitchPoll());

    pugi::xml_document doc;
    // The three numbers 4, 1 and 250 all differ from the defaults 10, 3 and 1000 checked above, so
    // none of the later checks can pass on a default. The tag "Lost" names a group the element
    // does not define.
    const char* stored = R"(<device type="snmp" name="UPS" paramscount="4" trycount="1" trydelay="250">
        <groups><group name="G" parent=""/></groups>
        <tags><tag name="Up" group="G" type="8" oid="1.3.6.1.2.1.1.3.0" asntype="67" decodeindex="1"/>
              <tag name="Lost" group="Nowhere" oid="1.1"/></tags></device>)";
    ASSERT_TRUE(doc.load_string(stored));
    device.LoadSettings(doc.child("device"));
    EXPECT_EQ(device.MaxBlockSize(), 4);
    EXPECT_EQ(device.TryCount(), 1u);
    EXPECT_EQ(device.TryDelay(), 250u);
    ASSERT_EQ(device.Tags().Count(), 1) << "a tag of a missing group is skipped";
    const auto& up = dynamic_cast<const TSNMPTag&>(*device.Tags().GetItem(0));
    EXPECT_EQ(up.ASNType(), ASN1_TIMETICKS);
    EXPECT_EQ(up.DecodeIndex(), 1);
    EXPECT_EQ(up.FullName(), "UPS.G.Up");

    // The clone is saved, not the loaded device, so a setting dropped by either CloneSelf or
    // SaveSettings shows up in the attributes below.
    const std::unique_ptr<TDevice> clone = device.CloneSelf();
    pugi::xml_document saved;
    clone->SaveSettings(saved.append_child("device"));
    const TXmlNode element = saved.child("device");
    EXPECT_STREQ(element.attribute("type").value(), "snmp");
    EXPECT_STREQ(element.attribute("paramscount").value(), "4");
    EXPECT_STREQ(element.attribute("trycount").value(), "1");
    EXPECT_STREQ(element.attribute("trydelay").value(), "250");
    EXPECT_STREQ(element.child("tags").child("tag").attribute("oid").value(), "1.3.6.1.2.1.1.3.0");

    // The same device is loaded a second time from an element without settings or tags. Missing
    // attributes must bring the defaults back and the old tag must go, so nothing of the earlier
    // load survives.
    pugi::xml_document bare;
    ASSERT_TRUE(bare.load_string(R"(<device type="snmp" name="X"/>)"));
    device.LoadSettings(bare.child("device"));
    EXPECT_EQ(device.MaxBlockSize(), 10);
    EXPECT_EQ(device.TryCount(), 3u);
    EXPECT_EQ(device.TryDelay(), 1000u);
    EXPECT_EQ(device.Tags().Count(), 0);
}

} // namespace quarn
