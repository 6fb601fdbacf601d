#pragma once
// XML routines on pugixml. Every stored object reads its attributes with a
// default, so a missing or unreadable attribute always gives the default.
#include "platform/FileSystem.h"

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

using TXmlDocument = pugi::xml_document;
using TXmlNode = pugi::xml_node;

std::unique_ptr<TXmlDocument> CreateDOMDocument();

// The attribute's text converted to the default's type; the default when the
// node or attribute is missing or the text does not convert. An attribute
// present with an empty value gives the empty text.
std::string GetNodeAttribute(TXmlNode node, const char* name, const std::string& defaultValue);
std::string GetNodeAttribute(TXmlNode node, const char* name, const char* defaultValue);
bool GetNodeAttribute(TXmlNode node, const char* name, bool defaultValue);
int GetNodeAttribute(TXmlNode node, const char* name, int defaultValue);
uint32_t GetNodeAttribute(TXmlNode node, const char* name, uint32_t defaultValue);
int64_t GetNodeAttribute(TXmlNode node, const char* name, int64_t defaultValue);
double GetNodeAttribute(TXmlNode node, const char* name, double defaultValue);

// Writes (or replaces) the attribute. Booleans are written "-1" and "0",
// reals in the fixed format. Raises when the node belongs to no document.
void SetNodeAttribute(TXmlNode node, const char* name, const std::string& value);
void SetNodeAttribute(TXmlNode node, const char* name, std::string_view value);
void SetNodeAttribute(TXmlNode node, const char* name, const char* value);
void SetNodeAttribute(TXmlNode node, const char* name, bool value);
void SetNodeAttribute(TXmlNode node, const char* name, int value);
void SetNodeAttribute(TXmlNode node, const char* name, uint32_t value);
void SetNodeAttribute(TXmlNode node, const char* name, int64_t value);
void SetNodeAttribute(TXmlNode node, const char* name, double value);

bool HasNodeAttribute(TXmlNode node, const char* name);

// The number of elements named Name anywhere below Node. Walked without
// recursion: a file decides how deep its elements nest.
size_t CountDescendantElements(TXmlNode node, const char* name);
// Some node lies more than Depth levels below Node (walked the same way).
bool NestedDeeperThan(TXmlNode node, size_t depth);
// The attributes of one element for a reader that takes many of them (a
// tag element carries some thirty, a configuration holds hundreds of
// thousands of tags). Their names and texts are taken once, so a lookup
// that misses scans a small table instead of walking the element through
// the parser's calls, and each lookup starts where the last one ended, so
// attributes read in the order they were written cost one comparison each.
// Order is only a matter of speed: any attribute is found wherever it
// stands. The element must not change while it is read.
class TXmlAttributes {
public:
    explicit TXmlAttributes(TXmlNode node);
    TXmlAttributes(const TXmlAttributes&) = delete;
    TXmlAttributes& operator=(const TXmlAttributes&) = delete;
    // The attribute's text; nullptr when the element or attribute is missing.
    const char* Find(const char* name);

private:
    struct TEntry {
        const char* Name;
        const char* Value;
    };
    // Enough for every element this program writes; more spill to the heap.
    static constexpr size_t kInlineEntries = 40;
    TEntry FInline[kInlineEntries];
    std::vector<TEntry> FMore;
    const TEntry* FEntries = FInline;
    size_t FCount = 0;
    size_t FHint = 0;
};

// As the readers above, from the attributes of one element.
std::string GetNodeAttribute(TXmlAttributes& attributes, const char* name, const std::string& defaultValue);
bool GetNodeAttribute(TXmlAttributes& attributes, const char* name, bool defaultValue);
int GetNodeAttribute(TXmlAttributes& attributes, const char* name, int defaultValue);
uint32_t GetNodeAttribute(TXmlAttributes& attributes, const char* name, uint32_t defaultValue);
int64_t GetNodeAttribute(TXmlAttributes& attributes, const char* name, int64_t defaultValue);
bool HasNodeAttribute(TXmlAttributes& attributes, const char* name);

// The Boolean reading of a text: "-1"/"0", any integer, true/false in any case.
bool TryTextToBool(const std::string& text, bool& value);

// The first node that Path selects below Node; a new element Path appended
// to Node when there is none.
TXmlNode ForceNodeChild(TXmlNode node, const char* path);
inline TXmlNode ForceDocChild(TXmlDocument&, TXmlNode node, const char* path) { return ForceNodeChild(node, path); }

// The text of Node's child element Name, or the default when it is missing
// or does not convert.
std::string GetChildValueAs(TXmlNode node, const char* name, const std::string& defaultValue);
int64_t GetChildValueAs(TXmlNode node, const char* name, int64_t defaultValue);

// Why the parser refused Text, in the user's words, with the byte offset
// where it stopped ("ошибка в атрибуте, смещение 1144"); text that ends
// where the parser still expected more (no tag closes after that offset)
// reads "файл обрывается".
std::string XmlParseFailure(const pugi::xml_parse_result& result, std::string_view text);

// Parses XML text; false (and an empty document) when it is no XML. Error,
// when given, then tells why (XmlParseFailure), or why the file could not
// be read (no regular file, longer than MaxSize: see ReadWholeFile).
bool LoadXMLFromString(TXmlDocument& doc, const std::string& text, std::string* error = nullptr);
bool LoadXMLFromFile(TXmlDocument& doc, const std::string& fileName, std::string* error = nullptr,
                     size_t maxSize = kDefaultMaxFileRead);
// The compact text of a document, without declaration.
std::string XMLToString(const TXmlDocument& doc);

// Writes the document as UTF-8 with a byte-order mark, one element per line
// with structural indentation (none when it nests deeper than 64 levels:
// the indentation would outgrow the document), through a temporary file
// renamed over the old one. Raises Exception when it cannot be written.
void SaveXMLToFile(const TXmlDocument& doc, const std::string& fileName);

} // namespace quarn
