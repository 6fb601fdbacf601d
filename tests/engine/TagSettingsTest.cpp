/*
 * Checks how tag settings are read from XML, written back and copied between tags. Missing,
 * malformed and out-of-range attributes are replaced by defaults or clamped, and a full set of
 * settings goes through save and load. Several tests compare addresses, not just contents, to show
 * that tags with equal texts or MQTT bindings share storage, and then change one tag to show that
 * the others keep theirs. The copy tests separate settings, which travel, from run-time state and
 * a system tag's identity, which stay.
 */
#include "engine/Group.h"
#include "engine/SimpleTag.h"
#include "platform/opc/OpcConstants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace quarn {

namespace {

// The first "tag" element of an XML text.
struct TagElement {
    // The document owns the data and Node is a handle into it, so the two are kept together and
    // Node must not outlive the object. Text that does not parse is reported as a test failure.
    explicit TagElement(const std::string& xml)
    {
        EXPECT_TRUE(LoadXMLFromString(Doc, xml));
        Node = Doc.child("tag");
    }
    TXmlDocument Doc;
    TXmlNode Node;
};

// The XML document is gone when this returns, so the tag has to keep its texts in storage of its
// own and not point into the element.
std::unique_ptr<TSimpleTag> Loaded(const std::string& xml)
{
    TagElement element(xml);
    auto tag = std::make_unique<TSimpleTag>();
    tag->LoadSettings(element.Node);
    return tag;
}

} // namespace

TEST(TagSettings, MissingAttributesReadAsTheirReadingDefaults)
{
    TagElement element("<tag/>");
    TSimpleTag tag;
    tag.SetMQTTDataFormat(mqttdfMSB); // "mqtt_format" missing keeps the current value
    tag.LoadSettings(element.Node);
    EXPECT_EQ(tag.Name(), "");
    EXPECT_EQ(tag.vType(), VT_UI2);
    EXPECT_EQ(tag.GetPeriod(0), 10000u);
    EXPECT_EQ(tag.GetPeriod(1), 10000u);
    EXPECT_EQ(tag.AccessType(), atFull);
    EXPECT_FALSE(tag.EnableScale());
    EXPECT_TRUE(tag.MinRaw().IsEmpty()); // no bounds kept for a tag that never had any
    EXPECT_EQ(tag.MQTTDataType(), VT_UI2);
    EXPECT_EQ(tag.MQTTDataFormat(), mqttdfMSB);
    EXPECT_EQ(tag.MQTTPoints(), 6);
}

TEST(TagSettings, TypeCodes)
{
    // Covers three outcomes: 256 stands for a string, 5 and 16 are taken as type codes directly,
    // and a number that is no tag type, a negative one, a word or an empty text falls back to
    // VT_UI2.
    const struct {
        const char* Attribute;
        VARTYPE Type;
    } cases[] = {{"type=\"256\"", VT_BSTR}, {"type=\"5\"", VT_R8},   {"type=\"16\"", VT_I1},
                 {"type=\"99\"", VT_UI2},   {"type=\"-3\"", VT_UI2}, {"type=\"word\"", VT_UI2},
                 {"type=\"\"", VT_UI2}};
    for (const auto& c : cases) {
        const auto tag = Loaded(std::string("<tag ") + c.Attribute + "/>");
        EXPECT_EQ(tag->vType(), c.Type) << c.Attribute;
        // Reading the value must work straight after loading, whichever type the text led to.
        EXPECT_NO_THROW(tag->Value()) << c.Attribute;
    }
    EXPECT_EQ(Loaded("<tag type=\"256\"/>")->Value(), Variant(""));
}

TEST(TagSettings, PeriodsAreClampedIntoThirtyTwoBits)
{
    // Whole numbers are clamped: -5 becomes 0, and 4294967296, one more than 32 bits can hold,
    // becomes 4294967295. Text that is not a plain whole number, such as "1e3", and digits too
    // long even for 64 bits give the default 10000 instead.
    const struct {
        const char* Text;
        uint32_t Period;
    } cases[] = {{"2500", 2500},         {"-5", 0},           {"4294967296", 4294967295u},
                 {"99999999999", 4294967295u}, {"fast", 10000}, {"1e3", 10000},
                 {"99999999999999999999999", 10000}};
    for (const auto& c : cases) {
        const auto tag = Loaded(std::string("<tag period=\"") + c.Text + "\" rperiod=\"" + c.Text + "\"/>");
        EXPECT_EQ(tag->GetPeriod(0), c.Period) << c.Text;
        EXPECT_EQ(tag->GetPeriod(1), c.Period) << c.Text;
    }
}

TEST(TagSettings, OutOfRangeCodesReadAsDefaults)
{
    // Some of these would look valid if they were narrowed before the check: 70000 cut to the 16
    // bits of a VARTYPE is 4464, and 300 cut to 8 bits is 44. The range has to be tested on the
    // number as read.
    const auto loaded = Loaded("<tag access=\"7\" mqtt_string_type=\"9\" mqtt_format=\"-1\" mqtt_subqos=\"3\" "
                                  "mqtt_pubqos=\"x\" mqtt_points=\"300\" mqtt_type=\"70000\"/>");
    const TSimpleTag& tag = *loaded;
    EXPECT_EQ(tag.AccessType(), atFull);
    EXPECT_EQ(tag.MQTTStringType(), stASCII);
    EXPECT_EQ(tag.MQTTDataFormat(), mqttdfLSB);
    EXPECT_EQ(tag.MQTTSUBQOS(), 0);
    EXPECT_EQ(tag.MQTTPUBQOS(), 0);
    EXPECT_EQ(tag.MQTTPoints(), 6);
    EXPECT_EQ(tag.MQTTDataType(), VT_UI2);
}

TEST(TagSettings, RoundTripsEveryAttribute)
{
    // Declared before the tag that points to it, so that it is destroyed after it.
    TGroup group;
    group.SetName("Входы");
    TSimpleTag source;
    source.SetName("Давление");
    source.SetvType(VT_R4);
    source.SetGroup(&group);
    source.SetDescription("Давление на входе; \"котёл\"");
    source.SetPeriod(0, 500);
    source.SetPeriod(1, 7000);
    source.SetAccessType(atRead);
    source.SetHistory(true);
    source.SetUnixTime(true);
    source.SetUpdateWithoutChanges(true);
    source.SetPollOnce(true);
    source.SetEnableScale(true);
    source.SetEnableBounds(true);
    // The bounds are given as integers, a text and a fraction on purpose: whatever the form, each
    // is stored as text.
    source.SetMinRaw(Variant(4));
    source.SetMaxRaw(Variant(20));
    source.SetMinEu(Variant("0"));
    source.SetMaxEu(Variant(1.6));
    source.SetMQTTBroker("Брокер");
    source.SetMQTTTopic("plant/pressure");
    source.SetMQTTPublish(true);
    source.SetMQTTSubscribe(true);
    source.SetMQTTJson("{\"v\":%v}");
    source.SetMQTTDataType(VT_R8);
    source.SetMQTTStringType(stUTF8);
    source.SetMQTTDataFormat(mqttdfMSB);
    source.SetMQTTSUBQOS(1);
    source.SetMQTTPUBQOS(2);
    source.SetMQTTRetain(true);
    source.SetMQTTPoints(3);

    TXmlDocument doc;
    TXmlNode node = doc.append_child("tag");
    source.SaveSettings(node);
    // The group is stored by name, since a pointer means nothing in a file.
    EXPECT_STREQ(node.attribute("group").value(), "Входы");
    // The fraction is written with a point; a comma here would mean that the locale had leaked
    // into the file.
    EXPECT_STREQ(node.attribute("maxeu").value(), "1.6");

    TSimpleTag copy;
    copy.LoadSettings(node);
    EXPECT_EQ(copy.Name(), "Давление");
    EXPECT_EQ(copy.vType(), VT_R4);
    EXPECT_EQ(copy.Group(), nullptr); // the driver's reader places the tag by "group"
    EXPECT_EQ(copy.Description(), source.Description());
    EXPECT_EQ(copy.GetPeriod(0), 500u);
    EXPECT_EQ(copy.GetPeriod(1), 7000u);
    EXPECT_EQ(copy.AccessType(), atRead);
    EXPECT_TRUE(copy.History());
    EXPECT_TRUE(copy.UnixTime());
    EXPECT_TRUE(copy.UpdateWithoutChanges());
    EXPECT_TRUE(copy.PollOnce());
    EXPECT_TRUE(copy.EnableScale());
    EXPECT_TRUE(copy.EnableBounds());
    // Bounds come back in the form they were read: texts.
    EXPECT_EQ(copy.MinRaw(), Variant("4"));
    EXPECT_EQ(copy.MaxEu(), Variant("1.6"));
    // One comparison covers the whole binding, so a field that is set above but not stored fails
    // here.
    EXPECT_EQ(copy.MQTTSettings(), source.MQTTSettings());
}

// Tags read one after another mostly name the same broker and template:
// they share the text, yet each tag keeps its own binding when one of them
// is given another.
TEST(TagSettings, TagsNamingTheSameBrokerShareItsNameAndStillChangeAlone)
{
    // This text passes through snprintf, so "%%v" turns into "%v", and the XML reader turns the
    // entities into quotes: the template ends up as {"v":%v}. The text for tag "e" below skips
    // snprintf and has a single percent sign.
    const char* bound = R"(<tag name="%s" broker="Plant broker" topic="t/%s" mqtt_template="{&quot;v&quot;:%%v}"/>)";
    std::vector<std::unique_ptr<TSimpleTag>> tags;
    for (const char* name : {"a", "b", "c"}) {
        char xml[256];
        std::snprintf(xml, sizeof(xml), bound, name, name);
        tags.push_back(Loaded(xml));
    }
    tags.push_back(Loaded(R"(<tag name="d" broker="Other" topic="t/d"/>)"));
    tags.push_back(Loaded(R"(<tag name="e" broker="Plant broker" topic="t/e" mqtt_template="{&quot;v&quot;:%v}"/>)"));
    // Index 3 is the tag with the other broker and no template, checked on its own below.
    for (int i : {0, 1, 2, 4}) {
        EXPECT_EQ(tags[i]->MQTTBroker(), "Plant broker") << i;
        EXPECT_EQ(tags[i]->MQTTJson(), "{\"v\":%v}") << i;
    }
    EXPECT_EQ(tags[3]->MQTTBroker(), "Other");
    EXPECT_EQ(tags[3]->MQTTJson(), "");
    // Equal addresses prove that the text is held once; equal contents would not tell sharing from
    // copying.
    EXPECT_EQ(tags[0]->MQTTBroker().data(), tags[2]->MQTTBroker().data());
    EXPECT_EQ(tags[0]->MQTTJson().data(), tags[1]->MQTTJson().data());

    // The setter must give this tag another text and leave the shared one untouched, or tags 0, 2
    // and 4 would be renamed with it.
    tags[1]->SetMQTTBroker("Renamed");
    tags[2]->SetMQTTJson("");
    EXPECT_EQ(tags[0]->MQTTBroker(), "Plant broker");
    EXPECT_EQ(tags[1]->MQTTBroker(), "Renamed");
    EXPECT_EQ(tags[0]->MQTTJson(), "{\"v\":%v}");
    EXPECT_EQ(tags[2]->MQTTJson(), "");
    // A copy of the binding, so replacing its broker does not reach tag 0, which the last check
    // confirms.
    TTagMQTTSettings settings = tags[0]->MQTTSettings();
    settings.Broker = TSharedText("Third");
    tags[4]->SetMQTTSettings(settings);
    EXPECT_EQ(tags[4]->MQTTBroker(), "Third");
    EXPECT_EQ(tags[0]->MQTTBroker(), "Plant broker");
}

// Devices of one kind name and describe their tags alike: tags read from a
// file share equal names and equal descriptions, and changing one tag's
// text leaves the others as they were.
TEST(TagSettings, TagsReadWithEqualTextsShareThemAndChangeAlone)
{
    auto first = Loaded(R"(<tag name="Flow" desc="Расход, м3/ч"/>)");
    auto other = Loaded(R"(<tag name="Pressure" desc="Давление, МПа"/>)");
    auto second = Loaded(R"(<tag name="Flow" desc="Расход, м3/ч"/>)");
    // The tag read in between has other texts, so sharing does not depend on equal tags following
    // one another.
    EXPECT_EQ(first->Name().data(), second->Name().data());
    EXPECT_EQ(first->Description().data(), second->Description().data());
    EXPECT_EQ(other->Name(), "Pressure");
    EXPECT_EQ(other->Description(), "Давление, МПа");
    second->SetName("Flow2");
    second->SetDescription("Расход, т/ч");
    EXPECT_EQ(first->Name(), "Flow");
    EXPECT_EQ(first->Description(), "Расход, м3/ч");
    EXPECT_EQ(second->Name(), "Flow2");
    EXPECT_EQ(second->Description(), "Расход, т/ч");
    // A tag made without loading starts with the default name, whatever names are being shared.
    TSimpleTag made;
    EXPECT_EQ(made.Name(), "Тег");
}

// Tags read alike and then bound to their broker (its name, then its
// number, tag after tag, as a configuration is loaded) end with one binding
// between them, not one each; a tag bound otherwise keeps its own.
TEST(TagSettings, TagsReadAndBoundAlikeShareOneBinding)
{
    const TGUID broker{0xB0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    std::vector<std::unique_ptr<TSimpleTag>> tags;
    for (const char* xml : {R"(<tag name="a" broker="B" topic="t/a" publish="1"/>)",
                            R"(<tag name="b" broker="B" topic="t/b" publish="1"/>)",
                            R"(<tag name="c" broker="B" topic="t/c" publish="0"/>)",
                            R"(<tag name="d" broker="B" topic="t/d" publish="1"/>)"})
        tags.push_back(Loaded(xml));
    // Tags are bound one after another, so tag 0 differs for a while from those still without the
    // broker's number. To end up together, a changed binding must be matched with an equal one
    // that already exists, not just split off.
    for (auto& tag : tags) {
        tag->SetMQTTBroker("B");
        tag->SetMQTTBrokerGuid(broker);
    }
    // The addresses agree although the topics differ, so the topic is kept apart from the shared
    // part. Tag 2 has publishing off and must therefore stay separate.
    for (int i : {1, 3})
        EXPECT_EQ(&tags[i]->MQTTPayloadSettings(), &tags[0]->MQTTPayloadSettings()) << i;
    EXPECT_NE(&tags[2]->MQTTPayloadSettings(), &tags[0]->MQTTPayloadSettings());
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(tags[i]->MQTTBrokerGuid(), broker) << i;
        // Index 2 gives "t/c": sharing the rest must not mix up the topics.
        EXPECT_EQ(tags[i]->MQTTTopic(), "t/" + std::string(1, static_cast<char>('a' + i))) << i;
        EXPECT_EQ(tags[i]->MQTTPublish(), i != 2) << i;
    }
}

// Tags bound alike but for their topics share the rest of the binding;
// changing any part of one tag's binding leaves the other tags' alone.
TEST(TagSettings, EachPartOfASharedBindingChangesForOneTagOnly)
{
    const char* bound = R"(<tag name="%s" broker="B" topic="t/%s" publish="1" mqtt_type="5" mqtt_points="3"/>)";
    // Returns a fresh tag, so it also serves as a reference for what the XML gives before a
    // change.
    const auto load = [&](const char* name) {
        char xml[256];
        std::snprintf(xml, sizeof(xml), bound, name, name);
        return Loaded(xml);
    };
    // Each new value differs from what the XML gives, for example points 3 to 1 and type 5 to
    // VT_I4; otherwise the check that the binding changed would fail.
    const std::vector<std::pair<const char*, std::function<void(TTag&)>>> changes = {
        {"topic", [](TTag& tag) { tag.SetMQTTTopic("other"); }},
        {"publish", [](TTag& tag) { tag.SetMQTTPublish(false); }},
        {"retain", [](TTag& tag) { tag.SetMQTTRetain(true); }},
        {"type", [](TTag& tag) { tag.SetMQTTDataType(VT_I4); }},
        {"points", [](TTag& tag) { tag.SetMQTTPoints(1); }},
        {"qos", [](TTag& tag) { tag.SetMQTTPUBQOS(2); }},
        {"whole", [](TTag& tag) { tag.SetMQTTSettings(TTagMQTTSettings()); }},
    };
    for (const auto& [what, change] : changes) {
        // Both tags are loaded anew for each change, so that one round leaves nothing behind for
        // the next.
        auto a = load("a");
        auto b = load("b");
        const TTagMQTTSettings before = a->MQTTSettings();
        EXPECT_EQ(before.Topic, "t/a") << what;
        EXPECT_EQ(b->MQTTTopic(), "t/b") << what;
        change(*b);
        // Compared with a fresh "b" and not with "a": the topics of those two differ anyway, which
        // would hide a change that did nothing.
        EXPECT_NE(b->MQTTSettings(), load("b")->MQTTSettings()) << what;
        EXPECT_EQ(a->MQTTSettings(), before) << what;
        // A tag loaded after the change must still get the values in the XML. This would fail if
        // the change had been written into the binding that later tags are matched with.
        EXPECT_EQ(load("c")->MQTTSettings().Points, 3) << what;
        EXPECT_TRUE(load("c")->MQTTPublish()) << what;
    }
}

TEST(TagSettings, ScalingIsWrittenOnlyWhenItIsOn)
{
    TSimpleTag tag;
    // The bound is set while scaling stays off, so it must not reach the file, and none of the
    // scaling attributes may appear even empty.
    tag.SetMinRaw(Variant(1));
    TXmlDocument doc;
    TXmlNode node = doc.append_child("tag");
    tag.SaveSettings(node);
    for (const char* name : {"scale", "bounds", "minraw", "maxraw", "mineu", "maxeu"})
        EXPECT_FALSE(node.attribute(name)) << name;
    // Shows that the other settings were written, so the missing attributes are not the result of
    // an empty save.
    EXPECT_TRUE(node.attribute("mqtt_points"));
}

TEST(TagSettings, ASystemTagStoresOnlyItsNameAndMQTTBinding)
{
    TSystemTag tag;
    tag.SetName("Connected");
    tag.SetvType(VT_BOOL);
    tag.SetDescription("Наличие связи");
    tag.SetMQTTTopic("dev/connected");
    TXmlDocument doc;
    TXmlNode node = doc.append_child("tag");
    tag.SaveSettings(node);
    EXPECT_STREQ(node.attribute("name").value(), "Connected");
    EXPECT_STREQ(node.attribute("topic").value(), "dev/connected");
    EXPECT_FALSE(node.attribute("type"));
    EXPECT_FALSE(node.attribute("desc"));

    TSystemTag loaded;
    loaded.SetName("Poll");
    loaded.SetvType(VT_BOOL);
    // The element is given a foreign name and a type. Loading must ignore both, because a system
    // tag has these from its device, and take the topic alone.
    node.attribute("name").set_value("Other");
    node.append_attribute("type").set_value("8");
    loaded.LoadSettings(node);
    EXPECT_EQ(loaded.Name(), "Poll");
    EXPECT_EQ(loaded.vType(), VT_BOOL);
    EXPECT_EQ(loaded.MQTTTopic(), "dev/connected");
}

TEST(TagCopy, AssignCopiesSettingsButNeverRunTimeState)
{
    TGroup group;
    TSimpleTag source;
    source.SetName("A");
    source.SetGroup(&group);
    source.SetvType(VT_I4);
    // Value, quality, full name and the reference count belong to the running source; the other
    // calls in this block set things that Assign has to carry over.
    source.SetValue(Variant(77));
    source.SetQuality(OPC_QUALITY_GOOD);
    source.SetFullName("Dev.A");
    source.SetReadOnly(true);
    source.SetEnableScale(true);
    source.SetMaxEu(Variant(10));
    source.SetMQTTTopic("t");
    source.AddReference();

    TSimpleTag copy;
    // Set beforehand to show that Assign leaves the target's own full name alone, not merely
    // empty.
    copy.SetFullName("Other.B");
    copy.Assign(source);
    EXPECT_EQ(copy.Name(), "A");
    EXPECT_EQ(copy.Group(), &group);
    EXPECT_EQ(copy.vType(), VT_I4);
    EXPECT_EQ(copy.Value(), Variant(0)); // the type's zero (the bounds cannot scale it)
    EXPECT_EQ(copy.Quality(), 0);
    EXPECT_EQ(copy.FullName(), "Other.B");
    EXPECT_EQ(copy.References(), 0);
    // The read-only flag is a setting, so it travels and decides the answer here.
    EXPECT_TRUE(copy.OnlyForRead());
    EXPECT_EQ(copy.MaxEu(), Variant(10));
    EXPECT_EQ(copy.MQTTTopic(), "t");

    const std::unique_ptr<TTag> clone = source.CloneSelf();
    // The clone is returned as the base type, so the cast checks that the object behind it is of
    // the source's class.
    EXPECT_NE(dynamic_cast<TSimpleTag*>(clone.get()), nullptr);
    EXPECT_EQ(clone->Name(), "A");
}

TEST(TagCopy, ASystemTagKeepsItsIdentityAndTakesTypeAndMQTT)
{
    TGroup systemGroup, otherGroup;
    TSystemTag target;
    // Name, group, description and the read-only flag make up the identity here and must survive;
    // the source is given a different name and group so that an overwrite would show.
    target.SetName("Connected");
    target.SetGroup(&systemGroup);
    target.SetDescription("mine");
    target.SetReadOnly(true);
    TSystemTag source;
    source.SetName("Other");
    source.SetGroup(&otherGroup);
    source.SetvType(VT_BOOL);
    source.SetMQTTTopic("dev/connected");
    source.SetMQTTPublish(true);
    source.SetMQTTPoints(2);
    target.Assign(source);
    EXPECT_EQ(target.Name(), "Connected");
    EXPECT_EQ(target.Group(), &systemGroup);
    EXPECT_EQ(target.Description(), "mine");
    EXPECT_TRUE(target.ReadOnly());
    EXPECT_EQ(target.vType(), VT_BOOL);
    EXPECT_EQ(target.MQTTSettings(), source.MQTTSettings());
}

TEST(TagCopy, ASimpleTagCopiesOnlySimpleTags)
{
    // The least a tag class has to define. It stands for a tag of another kind and holds none of
    // the settings a simple tag would copy.
    class OtherTag : public TTag {
    public:
        bool OnlyForRead() const override { return false; }
        std::unique_ptr<TTag> CloneSelf() const override { return nullptr; }
    };
    OtherTag other;
    TSimpleTag tag;
    // A foreign kind is refused with an exception rather than copied in part.
    EXPECT_THROW(tag.Assign(other), EConvertError);
}

// Full names join device, groups and tag with dots, as in "Sim.G.H.B", so a dot inside a name
// would make such a path ambiguous. Letters outside ASCII, digits and underscores are accepted.
TEST(TagName, ADotIsRefused)
{
    EXPECT_TRUE(IsValidTagName("Давление_1"));
    EXPECT_FALSE(IsValidTagName("a.b"));
}

} // namespace quarn
