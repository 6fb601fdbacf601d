#include "foundation/Xml.h"

#include "platform/Formats.h"
#include "platform/Exception.h"
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>

namespace quarn {

namespace {

const char* AttributeText(TXmlNode node, const char* name)
{
    if (!node)
        return nullptr;
    const pugi::xml_attribute attribute = node.attribute(name);
    return attribute ? attribute.value() : nullptr;
}

// A text of at most 18 decimal digits, the form this program writes, read
// here; any other text (signs, blanks, hex, long numbers) goes the general
// way. False when the text is not of that form.
bool ShortDecimal(const char* text, int64_t& value)
{
    int64_t result = 0;
    int digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        if (digits == 18)
            return false;
        result = result * 10 + (text[digits] - '0');
    }
    if (digits == 0 || text[digits] != '\0')
        return false;
    value = result;
    return true;
}

template <class Int>
Int IntegerFromText(const char* text, Int defaultValue)
{
    int64_t value = 0;
    if (!text || (!ShortDecimal(text, value) && !TryStrToInt64(text, value)) || value < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
        (value > 0 && static_cast<uint64_t>(value) > static_cast<uint64_t>(std::numeric_limits<Int>::max())))
        return defaultValue;
    return static_cast<Int>(value);
}

// A parse that gave no document element is a failure too.
bool Parsed(TXmlDocument& doc, const pugi::xml_parse_result& result, std::string_view text, std::string* error)
{
    if (result && doc.document_element())
        return true;
    if (error) {
        pugi::xml_parse_result failure = result;
        if (result)
            failure.status = pugi::status_no_document_element;
        *error = XmlParseFailure(failure, text);
    }
    doc.reset();
    return false;
}

pugi::xml_attribute ForceAttribute(TXmlNode node, const char* name)
{
    if (!node || node.root().type() != pugi::node_document)
        throw Exception(std::string("Cannot set attribute ") + name + ": the node belongs to no document");
    pugi::xml_attribute attribute = node.attribute(name);
    return attribute ? attribute : node.append_attribute(name);
}

} // namespace

std::string XmlParseFailure(const pugi::xml_parse_result& result, std::string_view text)
{
    const char* what = "ошибка разбора";
    switch (result.status) {
    case pugi::status_ok: what = "ошибки нет"; break;
    case pugi::status_file_not_found: what = "файл не найден"; break;
    case pugi::status_io_error: what = "ошибка чтения"; break;
    case pugi::status_out_of_memory: what = "не хватает памяти"; break;
    case pugi::status_internal_error: what = "внутренняя ошибка разбора"; break;
    case pugi::status_unrecognized_tag: what = "непонятный тег"; break;
    case pugi::status_bad_pi: what = "ошибка в объявлении документа"; break;
    case pugi::status_bad_comment: what = "ошибка в комментарии"; break;
    case pugi::status_bad_cdata: what = "ошибка в разделе CDATA"; break;
    case pugi::status_bad_doctype: what = "ошибка в объявлении типа документа"; break;
    case pugi::status_bad_pcdata: what = "ошибка в тексте"; break;
    case pugi::status_bad_start_element: what = "ошибка в открывающем теге"; break;
    case pugi::status_bad_attribute: what = "ошибка в атрибуте"; break;
    case pugi::status_bad_end_element: what = "ошибка в закрывающем теге"; break;
    case pugi::status_end_element_mismatch: what = "закрывающий тег не соответствует открывающему"; break;
    case pugi::status_append_invalid_root: what = "ошибка разбора"; break;
    case pugi::status_no_document_element: what = "в файле нет ни одного элемента"; break;
    }
    // An element, attribute, comment or tag still open when the bytes end:
    // the parser stops at the last byte, or where the open part began (an
    // attribute's value), and no tag closes after it. The file was cut.
    const bool structural = result.status >= pugi::status_unrecognized_tag &&
                            result.status <= pugi::status_end_element_mismatch;
    const size_t at = result.offset < 0 ? text.size() : static_cast<size_t>(result.offset);
    if (structural && (at + 1 >= text.size() || text.find('>', at) == std::string_view::npos))
        what = "файл обрывается";
    return std::string(what) + ", смещение " + std::to_string(result.offset);
}

std::unique_ptr<TXmlDocument> CreateDOMDocument() { return std::make_unique<TXmlDocument>(); }

std::string GetNodeAttribute(TXmlNode node, const char* name, const std::string& defaultValue)
{
    const char* text = AttributeText(node, name);
    return text ? std::string(text) : defaultValue;
}

std::string GetNodeAttribute(TXmlNode node, const char* name, const char* defaultValue)
{
    return GetNodeAttribute(node, name, std::string(defaultValue));
}

bool TryTextToBool(const std::string& text, bool& value)
{
    const std::string trimmed = LowerCaseAscii(Trim(text));
    if (trimmed == "true") {
        value = true;
        return true;
    }
    if (trimmed == "false") {
        value = false;
        return true;
    }
    int64_t number = 0;
    if (!TryStrToInt64(trimmed, number))
        return false;
    value = number != 0;
    return true;
}

namespace {

bool BoolFromText(const char* text, bool defaultValue)
{
    if (!text)
        return defaultValue;
    // The two texts this program writes, without the general reading.
    if (std::strcmp(text, "-1") == 0)
        return true;
    if (std::strcmp(text, "0") == 0)
        return false;
    bool value = false;
    return TryTextToBool(text, value) ? value : defaultValue;
}

} // namespace

bool GetNodeAttribute(TXmlNode node, const char* name, bool defaultValue)
{
    return BoolFromText(AttributeText(node, name), defaultValue);
}

int GetNodeAttribute(TXmlNode node, const char* name, int defaultValue)
{
    return IntegerFromText<int>(AttributeText(node, name), defaultValue);
}

uint32_t GetNodeAttribute(TXmlNode node, const char* name, uint32_t defaultValue)
{
    return IntegerFromText<uint32_t>(AttributeText(node, name), defaultValue);
}

int64_t GetNodeAttribute(TXmlNode node, const char* name, int64_t defaultValue)
{
    return IntegerFromText<int64_t>(AttributeText(node, name), defaultValue);
}

double GetNodeAttribute(TXmlNode node, const char* name, double defaultValue)
{
    const char* text = AttributeText(node, name);
    double value = 0;
    return text && TryStrToFloat(text, value) ? value : defaultValue;
}

void SetNodeAttribute(TXmlNode node, const char* name, const std::string& value)
{
    ForceAttribute(node, name).set_value(value.c_str());
}

void SetNodeAttribute(TXmlNode node, const char* name, std::string_view value)
{
    SetNodeAttribute(node, name, std::string(value));
}

void SetNodeAttribute(TXmlNode node, const char* name, const char* value)
{
    ForceAttribute(node, name).set_value(value);
}

void SetNodeAttribute(TXmlNode node, const char* name, bool value)
{
    ForceAttribute(node, name).set_value(value ? "-1" : "0");
}

void SetNodeAttribute(TXmlNode node, const char* name, int value)
{
    ForceAttribute(node, name).set_value(std::to_string(value).c_str());
}

void SetNodeAttribute(TXmlNode node, const char* name, uint32_t value)
{
    ForceAttribute(node, name).set_value(std::to_string(value).c_str());
}

void SetNodeAttribute(TXmlNode node, const char* name, int64_t value)
{
    ForceAttribute(node, name).set_value(std::to_string(value).c_str());
}

void SetNodeAttribute(TXmlNode node, const char* name, double value)
{
    ForceAttribute(node, name).set_value(FloatToStr(value).c_str());
}

bool HasNodeAttribute(TXmlNode node, const char* name) { return AttributeText(node, name) != nullptr; }

bool NestedDeeperThan(TXmlNode node, size_t depth)
{
    size_t level = 0;
    TXmlNode current = node ? node.first_child() : TXmlNode();
    while (current) {
        if (TXmlNode child = current.first_child()) {
            if (++level > depth)
                return true;
            current = child;
            continue;
        }
        while (current != node && !current.next_sibling()) {
            current = current.parent();
            --level;
        }
        current = current == node ? TXmlNode() : current.next_sibling();
    }
    return false;
}

size_t CountDescendantElements(TXmlNode node, const char* name)
{
    size_t count = 0;
    TXmlNode current = node ? node.first_child() : TXmlNode();
    while (current) {
        if (current.type() == pugi::node_element && std::strcmp(current.name(), name) == 0)
            ++count;
        if (TXmlNode child = current.first_child()) {
            current = child;
            continue;
        }
        // Up until a node with a next sibling, never above Node.
        while (current != node && !current.next_sibling())
            current = current.parent();
        current = current == node ? TXmlNode() : current.next_sibling();
    }
    return count;
}

TXmlAttributes::TXmlAttributes(TXmlNode node)
{
    for (pugi::xml_attribute attribute = node ? node.first_attribute() : pugi::xml_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const TEntry entry{attribute.name(), attribute.value()};
        if (FCount < kInlineEntries) {
            FInline[FCount++] = entry;
            continue;
        }
        if (FMore.empty())
            FMore.assign(FInline, FInline + kInlineEntries);
        FMore.push_back(entry);
        ++FCount;
    }
    if (!FMore.empty())
        FEntries = FMore.data();
}

namespace {

bool NameIs(const char* own, const char* name) { return own[0] == name[0] && std::strcmp(own, name) == 0; }

} // namespace

const char* TXmlAttributes::Find(const char* name)
{
    for (size_t i = FHint; i < FCount; ++i)
        if (NameIs(FEntries[i].Name, name)) {
            FHint = i + 1;
            return FEntries[i].Value;
        }
    for (size_t i = 0; i < FHint && i < FCount; ++i)
        if (NameIs(FEntries[i].Name, name)) {
            FHint = i + 1;
            return FEntries[i].Value;
        }
    return nullptr;
}

std::string GetNodeAttribute(TXmlAttributes& attributes, const char* name, const std::string& defaultValue)
{
    const char* text = attributes.Find(name);
    return text ? std::string(text) : defaultValue;
}

bool GetNodeAttribute(TXmlAttributes& attributes, const char* name, bool defaultValue)
{
    return BoolFromText(attributes.Find(name), defaultValue);
}

int GetNodeAttribute(TXmlAttributes& attributes, const char* name, int defaultValue)
{
    return IntegerFromText<int>(attributes.Find(name), defaultValue);
}

uint32_t GetNodeAttribute(TXmlAttributes& attributes, const char* name, uint32_t defaultValue)
{
    return IntegerFromText<uint32_t>(attributes.Find(name), defaultValue);
}

int64_t GetNodeAttribute(TXmlAttributes& attributes, const char* name, int64_t defaultValue)
{
    return IntegerFromText<int64_t>(attributes.Find(name), defaultValue);
}

bool HasNodeAttribute(TXmlAttributes& attributes, const char* name) { return attributes.Find(name) != nullptr; }

TXmlNode ForceNodeChild(TXmlNode node, const char* path)
{
    if (!node)
        return TXmlNode();
    try {
        if (const pugi::xpath_node found = node.select_node(path); found.node())
            return found.node();
    } catch (const pugi::xpath_exception&) {
        // Not a path pugixml understands: fall back to a plain child name.
    }
    if (TXmlNode child = node.child(path))
        return child;
    return node.append_child(path);
}

std::string GetChildValueAs(TXmlNode node, const char* name, const std::string& defaultValue)
{
    const TXmlNode child = node ? node.child(name) : TXmlNode();
    return child ? std::string(child.text().get()) : defaultValue;
}

int64_t GetChildValueAs(TXmlNode node, const char* name, int64_t defaultValue)
{
    const TXmlNode child = node ? node.child(name) : TXmlNode();
    int64_t value = 0;
    return child && TryStrToInt64(child.text().get(), value) ? value : defaultValue;
}

bool LoadXMLFromString(TXmlDocument& doc, const std::string& text, std::string* error)
{
    return Parsed(doc, doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8), text,
                  error);
}

bool LoadXMLFromFile(TXmlDocument& doc, const std::string& fileName, std::string* error, size_t maxSize)
{
    // Read as a stream: the parser's own file reading takes the size from a
    // seek, which a folder answers with a size no allocation can meet.
    char* bytes = nullptr;
    size_t size = 0;
    std::string reason;
    if (!ReadWholeFile(fileName, pugi::get_memory_allocation_function(), pugi::get_memory_deallocation_function(),
                       bytes, size, maxSize, &reason)) {
        // A file refused for what it is says so; one that cannot be opened is simply not read.
        const bool refused = errno == EFBIG || errno == EINVAL;
        doc.reset();
        if (error)
            *error = refused ? reason : "файл не прочитан";
        return false;
    }
    // A file that starts with the UTF-8 byte-order mark (every file this
    // program saves) is parsed where it was read: a copy of a large
    // configuration costs a good part of its parse. With its terminator the
    // parser sees exactly what its own copy would hold, so results and error
    // offsets stay the same. Any other file goes the general way, where the
    // parser first guesses the encoding.
    constexpr unsigned char kBom[] = {0xEF, 0xBB, 0xBF};
    if (size >= sizeof kBom && std::memcmp(bytes, kBom, sizeof kBom) == 0)
        // The bytes stay the document's until Parsed has told why it failed.
        return Parsed(doc, doc.load_buffer_inplace_own(bytes, size + 1, pugi::parse_default, pugi::encoding_utf8),
                      std::string_view(bytes, size), error);
    const pugi::xml_parse_result result = doc.load_buffer(bytes, size);
    const bool parsed = Parsed(doc, result, std::string_view(bytes, size), error);
    pugi::get_memory_deallocation_function()(bytes);
    return parsed;
}

std::string XMLToString(const TXmlDocument& doc)
{
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(out).str();
}

void SaveXMLToFile(const TXmlDocument& doc, const std::string& fileName)
{
    // Indentation repeats on every line as deep as the line is, so a deeply
    // nested document would grow with the square of its depth: one nested
    // past the limit gets its line breaks without it.
    constexpr size_t kIndentedDepth = 64;
    std::ostringstream out;
    doc.save(out, NestedDeeperThan(doc, kIndentedDepth) ? "" : "  ", pugi::format_indent | pugi::format_write_bom,
             pugi::encoding_utf8);
    SaveFileAtomically(fileName, out.str());
}

} // namespace quarn
