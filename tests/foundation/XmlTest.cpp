/*
 * Checks the XML helpers over pugixml, from single attributes to whole files. Attributes are read
 * either straight from a node or through a TXmlAttributes reader made for one element, and both
 * ways are held to the same answers. A read that finds nothing usable gives the caller's default,
 * a failed load returns false with an optional reason, and writing to an empty node throws. The
 * file tests save into a temporary directory of their own and load the result back, so no test
 * relies on another's files.
 */
#include "foundation/Xml.h"

#include "platform/Exception.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace quarn {

TEST(Xml, AttributesReadWithTheirDefaults)
{
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, R"(<tag name="T1" empty="" period="250" neg="-5" big="99999999999"
        real="1.5" comma="1,5" flag="-1" word="TRUE" zero="0" junk="abc"/>)"));
    const TXmlNode tag = doc.document_element();
    EXPECT_EQ(GetNodeAttribute(tag, "name", "x"), "T1");
    EXPECT_EQ(GetNodeAttribute(tag, "empty", "x"), ""); // present but empty: not the default
    EXPECT_EQ(GetNodeAttribute(tag, "missing", "x"), "x");
    EXPECT_EQ(GetNodeAttribute(tag, "period", 10000), 250);
    EXPECT_EQ(GetNodeAttribute(tag, "junk", 10000), 10000);
    // An empty text is a value for a string but no number, so here the default wins, unlike in the
    // string read of the same attribute above.
    EXPECT_EQ(GetNodeAttribute(tag, "empty", 7), 7);
    // A negative text does not fit an unsigned result and gives the default instead of wrapping
    // round to a huge number.
    EXPECT_EQ(GetNodeAttribute(tag, "neg", uint32_t{3}), 3u);
    // 99999999999 is past the range of a 32-bit int, so the default comes back; the next line
    // reads the same text whole as 64 bits.
    EXPECT_EQ(GetNodeAttribute(tag, "big", 1), 1);
    EXPECT_EQ(GetNodeAttribute(tag, "big", int64_t{1}), 99999999999);
    EXPECT_DOUBLE_EQ(GetNodeAttribute(tag, "real", 0.0), 1.5);
    EXPECT_DOUBLE_EQ(GetNodeAttribute(tag, "comma", 2.0), 2.0);
    // The text -1 counts as true; it is also what SetNodeAttribute writes for true.
    EXPECT_TRUE(GetNodeAttribute(tag, "flag", false));
    EXPECT_TRUE(GetNodeAttribute(tag, "word", false));
    EXPECT_FALSE(GetNodeAttribute(tag, "zero", true));
    EXPECT_TRUE(GetNodeAttribute(tag, "junk", true));
    EXPECT_EQ(GetNodeAttribute(TXmlNode(), "name", "none"), "none");
    EXPECT_TRUE(HasNodeAttribute(tag, "empty"));
    EXPECT_FALSE(HasNodeAttribute(tag, "missing"));
}

// Reading one element's attributes in any order, again, or ones that are
// missing gives what the readers of the node give.
TEST(Xml, AttributesOfOneElementReadAsFromTheNodeInAnyOrder)
{
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, R"(<tag a="1" b="-1" c="x" d="0" e="" f="99999999999" g="true"/>)"));
    const TXmlNode tag = doc.document_element();
    // The orders run forwards, backwards and mixed, with a missing name in between and a name
    // asked for twice, so a reader that remembers where it stopped must still find what lies
    // before that place.
    const char* orders[][9] = {
        {"a", "b", "c", "d", "e", "f", "g", "none", "a"},
        {"g", "f", "none", "e", "d", "c", "b", "a", "g"},
        {"d", "a", "g", "none", "b", "none", "e", "c", "f"},
    };
    for (const auto& order : orders) {
        // One reader serves a whole order and a fresh one starts the next, so what earlier lookups
        // left in it is part of the test.
        TXmlAttributes attributes(tag);
        for (const char* name : order) {
            SCOPED_TRACE(name);
            EXPECT_EQ(GetNodeAttribute(attributes, name, std::string("default")),
                      GetNodeAttribute(tag, name, std::string("default")));
            EXPECT_EQ(GetNodeAttribute(attributes, name, 7), GetNodeAttribute(tag, name, 7));
            EXPECT_EQ(GetNodeAttribute(attributes, name, uint32_t{7}), GetNodeAttribute(tag, name, uint32_t{7}));
            EXPECT_EQ(GetNodeAttribute(attributes, name, int64_t{7}), GetNodeAttribute(tag, name, int64_t{7}));
            // Asked with both defaults, since a lookup that wrongly fell back to its default could
            // match by chance under one of them.
            EXPECT_EQ(GetNodeAttribute(attributes, name, true), GetNodeAttribute(tag, name, true));
            EXPECT_EQ(GetNodeAttribute(attributes, name, false), GetNodeAttribute(tag, name, false));
            EXPECT_EQ(HasNodeAttribute(attributes, name), HasNodeAttribute(tag, name));
        }
    }
    // The braces matter: with parentheses around TXmlNode() this would declare a function instead
    // of a reader.
    TXmlAttributes none{TXmlNode()};
    EXPECT_EQ(GetNodeAttribute(none, "a", 5), 5);
    EXPECT_FALSE(HasNodeAttribute(none, "a"));
}

// An element with more attributes than a reader keeps at hand: every one
// is still found, in document order and backwards, and a missing one is not.
TEST(Xml, AttributesOfALargeElementAreAllFound)
{
    TXmlDocument doc;
    TXmlNode tag = doc.append_child("tag");
    constexpr int kCount = 100;
    for (int i = 0; i < kCount; ++i)
        tag.append_attribute(("a" + std::to_string(i)).c_str()).set_value(i);
    TXmlAttributes attributes(tag);
    // The same reader serves both passes, so the second, from a99 down to a0, starts after it has
    // already been through the whole element.
    for (int pass = 0; pass < 2; ++pass)
        for (int n = 0; n < kCount; ++n) {
            const int i = pass == 0 ? n : kCount - 1 - n;
            // Each value equals its index and the default is -1, so both a miss and a neighbour's
            // value show. Names such as a1 and a10 share a beginning and must be matched whole.
            EXPECT_EQ(GetNodeAttribute(attributes, ("a" + std::to_string(i)).c_str(), -1), i);
        }
    EXPECT_FALSE(HasNodeAttribute(attributes, "a100"));
    EXPECT_FALSE(HasNodeAttribute(attributes, "b"));
}

// Plain decimal texts are read on a short way; every other form of number
// must read as before, and a text that is no number gives the default.
TEST(Xml, IntegerTextsReadInEveryForm)
{
    // -1 is the default passed in below and no case has it as a real value, so it marks a text
    // that was refused. 9223372036854775807 is the largest int64_t and one more is refused, not
    // clamped; a space before the digits is accepted, one after them is not.
    const struct {
        const char* Text;
        int64_t Expected;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"123456789012345678", 123456789012345678},
        {"1234567890123456789", 1234567890123456789},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", -1},
        {"-5", -5},
        {"+5", 5},
        {" 5", 5},
        {"5 ", -1},
        {"$1F", 31},
        {"0x10", 16},
        {"1.5", -1},
        {"12a", -1},
        {"", -1},
        {"-", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TXmlDocument doc;
        TXmlNode tag = doc.append_child("tag");
        tag.append_attribute("n").set_value(c.Text);
        EXPECT_EQ(GetNodeAttribute(tag, "n", int64_t{-1}), c.Expected);
        TXmlAttributes attributes(tag);
        EXPECT_EQ(GetNodeAttribute(attributes, "n", int64_t{-1}), c.Expected);
    }
}

TEST(Xml, SetNodeAttributeReplacesAndRoundTrips)
{
    TXmlDocument doc;
    TXmlNode node = doc.append_child("root");
    SetNodeAttribute(node, "a", 1);
    SetNodeAttribute(node, "a", "two");
    SetNodeAttribute(node, "flag", true);
    SetNodeAttribute(node, "real", 0.1);
    SetNodeAttribute(node, "text", std::string("<\"&'>;"));
    // Five writes leave four attributes, because the second write to "a" replaces the first
    // although the type changes from number to text.
    EXPECT_EQ(std::distance(node.attributes_begin(), node.attributes_end()), 4);
    EXPECT_EQ(GetNodeAttribute(node, "a", ""), "two");
    EXPECT_EQ(GetNodeAttribute(node, "flag", ""), "-1");
    EXPECT_EQ(GetNodeAttribute(node, "real", ""), "0.1");

    TXmlDocument back;
    ASSERT_TRUE(LoadXMLFromString(back, XMLToString(doc)));
    EXPECT_EQ(GetNodeAttribute(back.document_element(), "text", ""), "<\"&'>;");
    // Reading from an empty node quietly gives the default, but a write there would be lost, so it
    // throws.
    EXPECT_THROW(SetNodeAttribute(TXmlNode(), "a", 1), Exception);
}

TEST(Xml, ForceNodeChildFindsOrAppends)
{
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, "<root><groups><group name='g'/></groups></root>"));
    TXmlNode root = doc.document_element();
    // The name g shows that the path led to the group already there; an appended one would have no
    // name.
    EXPECT_EQ(ForceNodeChild(root, "groups/group").attribute("name").value(), std::string("g"));
    const TXmlNode devices = ForceNodeChild(root, "devices");
    EXPECT_EQ(devices.parent(), root);
    // The first call appended devices, so this one must find that same node and not add a second.
    EXPECT_EQ(ForceDocChild(doc, root, "devices"), devices);
    EXPECT_EQ(GetChildValueAs(root, "missing", int64_t{4}), 4);
}

TEST(Xml, MalformedOrEmptyTextLoadsNothing)
{
    TXmlDocument doc;
    for (const char* bad : {"", "   ", "<root>", "<a></b>", "no xml", "<?xml version='1.0'?>"})
        EXPECT_FALSE(LoadXMLFromString(doc, bad)) << bad;
    // The same document took all the failed loads above and must still end up without a root
    // element.
    EXPECT_FALSE(doc.document_element());
    EXPECT_FALSE(LoadXMLFromFile(doc, "/nonexistent/file.xml"));
}

TEST(Xml, AFailedParseTellsWhyInWordsAndWhere)
{
    TXmlDocument doc;
    std::string error;
    // Offsets count bytes from 0. In the first case the two opening tags fill 0 to 8, the closing
    // bracket and slash 9 and 10, so the wrong name is at 11. A text cut short is reported at its
    // last byte: the one ending in "text" has 13 bytes and gives 12.
    const std::pair<std::string, std::string> cases[] = {
        {"<root><a></b></root>", "закрывающий тег не соответствует открывающему, смещение 11"},
        {"  ", "в файле нет ни одного элемента, смещение 2"},
        {"<root><a x=\"1\" y=\"2\"></a><b z=\"3\"q/></root>", "ошибка в атрибуте, смещение 33"},
        {"<root><!- -></root>", "ошибка в комментарии, смещение 9"},
        {"<root><\x01/></root>", "непонятный тег, смещение 7"},
        // Cut anywhere, the file ends where the parser still expected more.
        {"<root><channels><channel name=\"a\" host=\"1", "файл обрывается, смещение 40"},
        {"<root><a x=\"1\"/><b", "файл обрывается, смещение 17"},
        {"<root><a>text", "файл обрывается, смещение 12"},
        {"<root><!-- c", "файл обрывается, смещение 11"},
    };
    for (const auto& [text, reason] : cases) {
        // The error string is shared by all cases, so each failure has to replace the reason left
        // by the one before.
        EXPECT_FALSE(LoadXMLFromString(doc, text, &error));
        EXPECT_EQ(error, reason) << text;
    }
    EXPECT_FALSE(LoadXMLFromFile(doc, "/nonexistent/file.xml", &error));
    EXPECT_EQ(error, "файл не прочитан");
    // Emptied first, so the check below shows that a successful load adds no reason; it does not
    // show that an old one would be wiped.
    error.clear();
    EXPECT_TRUE(LoadXMLFromString(doc, "<root/>", &error));
    EXPECT_EQ(error, "");
}

// A file reads as the parser reads a copy of its bytes, whether it is parsed
// where it was read (a file that starts with the UTF-8 mark) or copied: same
// document, same reason and offset of a failure.
TEST(Xml, AFileParsesAsItsBytesDo)
{
    const std::string bom = "\xEF\xBB\xBF";
    // The two texts with zero bytes are given their lengths, as a std::string made from the bare
    // literal would end at the first zero.
    const std::string cases[] = {
        bom + "<?xml version=\"1.0\"?>\n<root a=\"Тег\"><b/></root>\n",
        bom + "<root><a></b></root>",
        bom + "<root",
        bom + "<root/>  <",
        bom,
        bom + "  ",
        "garbage",
        "<root/>",
        "<root><a>",
        std::string("\xFF\xFE<\0r\0/\0>\0", 10), // UTF-16 with its mark
        std::string("<\0\0", 3),
        "",
    };
    test::TempDir dir;
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::string path = dir.File("a.xml");
        SaveFileAtomically(path, bytes);
        TXmlDocument fromFile, fromMemory;
        std::string error;
        const bool parsed = LoadXMLFromFile(fromFile, path, &error);
        // The parser's own reading of a copy, guessing the encoding as a file's reader must.
        const pugi::xml_parse_result result = fromMemory.load_buffer(bytes.data(), bytes.size());
        // A parse without an error is not enough: the document must also hold an element to count
        // as loaded.
        const bool expected = result && fromMemory.document_element();
        EXPECT_EQ(parsed, expected);
        if (expected) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(XMLToString(fromFile), XMLToString(fromMemory));
        } else {
            pugi::xml_parse_result failure = result;
            // A parse that passed but found no element gets the status for that case, so that the
            // expected reason is worded as a failure.
            if (result)
                failure.status = pugi::status_no_document_element;
            EXPECT_EQ(error, XmlParseFailure(failure, bytes));
        }
    }
}

// A file decides how deep its elements nest: nothing done with a loaded
// document may take stack in proportion to that depth.
TEST(Xml, AHundredThousandNestedElementsAreCountedCopiedWrittenAndFreed)
{
    constexpr int kDepth = 100000;
    std::string text;
    for (int i = 0; i < kDepth; ++i)
        text += i % 1000 == 0 ? "<a><tag/>" : "<a>";
    text += "<tag/><tag><tag/></tag>";
    for (int i = 0; i < kDepth; ++i)
        text += "</a>";
    auto doc = std::make_unique<TXmlDocument>();
    ASSERT_TRUE(LoadXMLFromString(*doc, "<root>" + text + "<tag/></root>"));
    // The levels hold 100000 / 1000 = 100 tags, the innermost one adds three, and the one closing
    // the root makes 104. Asked from the outermost a, the last is a sibling and drops out, leaving
    // 103.
    EXPECT_EQ(CountDescendantElements(doc->document_element(), "tag"), kDepth / 1000 + 4u);
    EXPECT_EQ(CountDescendantElements(doc->document_element().first_child(), "tag"), kDepth / 1000 + 3u)
        << "only below the node asked about";
    EXPECT_EQ(CountDescendantElements(TXmlNode(), "tag"), 0u);

    TXmlDocument copy;
    copy.append_copy(doc->document_element());
    // The source is destroyed before the copy is used, so the copy must stand on its own, and
    // freeing a tree this deep is tested as well.
    doc.reset();
    test::TempDir dir;
    // The text is about 700 KB, which puts the limit below near 2.1 MB; two spaces a level would
    // take about 10 GB for the opening tags alone.
    SaveXMLToFile(copy, dir.File("deep.xml"));
    // Written without indentation, which would grow with the square of the depth.
    EXPECT_LT(std::filesystem::file_size(dir.File("deep.xml")), 3 * text.size());
    TXmlDocument back;
    ASSERT_TRUE(LoadXMLFromFile(back, dir.File("deep.xml")));
    EXPECT_EQ(XMLToString(back), XMLToString(copy));
}

TEST(Xml, SavedFileHasABomOneElementPerLineAndReadsBack)
{
    test::TempDir dir;
    TXmlDocument doc;
    TXmlNode root = doc.append_child("root");
    TXmlNode child = root.append_child("child");
    SetNodeAttribute(child, "value", std::string("a>b"));
    child.append_child("inner");
    const std::string path = dir.File("settings.xml");
    SaveXMLToFile(doc, path);

    const std::string bytes = test::ReadFile(path);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    // The indent is two spaces a level: none for root, two for child, four for inner.
    EXPECT_NE(bytes.find("\n  <child"), std::string::npos);
    EXPECT_NE(bytes.find("\n    <inner"), std::string::npos);

    TXmlDocument back;
    ASSERT_TRUE(LoadXMLFromFile(back, path));
    EXPECT_EQ(GetNodeAttribute(back.child("root").child("child"), "value", ""), "a>b");
    EXPECT_TRUE(back.child("root").child("child").child("inner"));
    // The root counts as depth 0, so inner lies at 2: that is deeper than 1 but not deeper than 2.
    EXPECT_TRUE(NestedDeeperThan(doc, 1));
    EXPECT_FALSE(NestedDeeperThan(doc, 2));
}

} // namespace quarn
