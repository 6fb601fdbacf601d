#include "foundation/PipeFrames.h"

#include "foundation/Xml.h"
#include "platform/TextEncoding.h"

#include <cstring>
#include <limits>

namespace quarn {

namespace {

class TFrameWriter {
public:
    explicit TFrameWriter(size_t size) { FBytes.reserve(size); }
    void U16(uint16_t v)
    {
        FBytes.push_back(static_cast<uint8_t>(v));
        FBytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        for (int shift = 0; shift < 32; shift += 8)
            FBytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    void Double(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        for (int shift = 0; shift < 64; shift += 8)
            FBytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
    // Block length (2n + 6), n code units, two zero bytes.
    void String(const std::u16string& text)
    {
        U32(static_cast<uint32_t>(BlockSize(text)));
        for (char16_t unit : text)
            U16(static_cast<uint16_t>(unit));
        U16(0);
    }
    std::vector<uint8_t> Take() { return std::move(FBytes); }

    static uint64_t BlockSize(const std::u16string& text) { return 2 * static_cast<uint64_t>(text.size()) + 6; }

private:
    std::vector<uint8_t> FBytes;
};

bool FitsFrame(uint64_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

} // namespace

std::vector<uint8_t> PrepareHelloMessage()
{
    TFrameWriter frame(10);
    frame.U32(10);
    frame.U32(pfcHello);
    frame.U16(kPipeProtocolVersion);
    return frame.Take();
}

std::vector<uint8_t> PrepareSourcesMessage(const std::string& xml)
{
    const std::u16string text = Utf8ToUtf16(xml);
    const uint64_t size = kPipeHeaderSize + TFrameWriter::BlockSize(text);
    if (!FitsFrame(size))
        return {};
    TFrameWriter frame(size);
    frame.U32(static_cast<uint32_t>(size));
    frame.U32(pfcSources);
    frame.String(text);
    return frame.Take();
}

std::vector<uint8_t> PrepareLogMessage(const ILogRecord& record)
{
    return PrepareLogMessage(record.GetLogTime(), record.GetSourceCode(), record.GetSourceName(),
                             record.GetLogString());
}

std::vector<uint8_t> PrepareLogMessage(TDateTime time, uint32_t sourceCode, const std::string& sourceName,
                                       const std::string& logString)
{
    const std::u16string source = Utf8ToUtf16(sourceName);
    const std::u16string text = Utf8ToUtf16(logString);
    const uint64_t size = 20 + TFrameWriter::BlockSize(source) + TFrameWriter::BlockSize(text);
    if (!FitsFrame(size))
        return {};
    TFrameWriter frame(size);
    frame.U32(static_cast<uint32_t>(size));
    frame.U32(pfcLogMessage);
    frame.Double(time);
    frame.U32(sourceCode);
    frame.String(source);
    frame.String(text);
    return frame.Take();
}

std::string BuildSourcesXml(const TLogSourceNames& names)
{
    auto doc = CreateDOMDocument();
    TXmlNode sources = doc->append_child("root").append_child("sources");
    TXmlNode application = sources.append_child("source");
    SetNodeAttribute(application, "caption", "Приложение");
    SetNodeAttribute(application, "name", "APPLICATION");
    auto addGroup = [&](const char* caption, const std::vector<std::string>& list) {
        TXmlNode group = sources.append_child("group");
        SetNodeAttribute(group, "caption", caption);
        for (const std::string& name : list) {
            TXmlNode source = group.append_child("source");
            SetNodeAttribute(source, "caption", name);
            SetNodeAttribute(source, "name", name);
        }
    };
    addGroup("Каналы связи", names.Channels);
    addGroup("MQTT", names.Brokers);
    return XMLToString(*doc);
}

} // namespace quarn
