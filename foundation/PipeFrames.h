#pragma once
// The frames of the log stream. Every integer is little-endian, every string
// UTF-16LE. A frame starts with its length (header included) and its code.
#include "foundation/LogRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

enum TPipeFrameCode : uint32_t {
    pfcHello = 1,
    pfcSources = 2,
    pfcLogMessage = 3,
};

constexpr size_t kPipeHeaderSize = 8;
constexpr uint16_t kPipeProtocolVersion = 0x0100;

// The 10-byte greeting: 0A 00 00 00 01 00 00 00 00 01.
std::vector<uint8_t> PrepareHelloMessage();
// The list of sources: header, then the XML text as one string block.
// Empty when the frame cannot be built (too large).
std::vector<uint8_t> PrepareSourcesMessage(const std::string& xml);
// A log record: header, time (double), source code, then the source name
// and the text as string blocks. Empty when the frame cannot be built.
std::vector<uint8_t> PrepareLogMessage(const ILogRecord& record);
std::vector<uint8_t> PrepareLogMessage(TDateTime time, uint32_t sourceCode, const std::string& sourceName,
                                       const std::string& logString);

// The names listed in the sources frame besides the application.
struct TLogSourceNames {
    std::vector<std::string> Channels; // configuration order
    std::vector<std::string> Brokers;  // brokers' list order
};
// <root><sources><source caption="Приложение" name="APPLICATION"/>
// <group caption="Каналы связи">...</group><group caption="MQTT">...</group>
// </sources></root>, without declaration.
std::string BuildSourcesXml(const TLogSourceNames& names);

} // namespace quarn
