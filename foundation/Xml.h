#pragma once
// XML routines on pugixml. Every stored object reads its attributes with a
// default, so a missing or unreadable attribute always gives the default.
#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>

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

// Parses XML text; false (and an empty document) when it is no XML. Error,
// when given, then tells why: the parser's own description and the byte
// offset where it stopped, or that the file could not be read.
bool LoadXMLFromString(TXmlDocument& doc, const std::string& text, std::string* error = nullptr);
bool LoadXMLFromFile(TXmlDocument& doc, const std::string& fileName, std::string* error = nullptr);
// The compact text of a document, without declaration.
std::string XMLToString(const TXmlDocument& doc);

// Writes the document as UTF-8 with a byte-order mark, one element per line
// with structural indentation (none when it nests deeper than 64 levels:
// the indentation would outgrow the document), through a temporary file
// renamed over the old one. Raises Exception when it cannot be written.
void SaveXMLToFile(const TXmlDocument& doc, const std::string& fileName);

} // namespace quarn
