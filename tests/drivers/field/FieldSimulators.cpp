/*
 * Plays the device side of three serial protocols for the tests: Answer takes one whole request
 * and returns the complete reply bytes, or an empty vector for a device that stays quiet. The DCON
 * bus and the IVTM meter share a text framing, so both unwrap requests with Command and wrap
 * replies with Line, while the VSE meter checks and builds its binary frame itself. Serve changes
 * the stored module, so a written output or a cleared counter shows in later replies. Setters and
 * Answer hold the simulator's own lock, so state may change while another thread asks.
 */
#include "tests/drivers/field/FieldSimulators.h"

#include <cstdio>
#include <cstring>

namespace quarn::test {

namespace {

// Digits is a minimum width: a larger value is printed in full, so callers mask to the width they
// want, as SumDigits does with 0xFF.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

TSimBytes Line(const std::string& text)
{
    const std::string line = text + SumDigits(text) + "\r";
    return {line.begin(), line.end()};
}

// A request line whose checksum is right, without checksum and CR; empty otherwise.
std::string Command(const TSimBytes& request)
{
    const std::string text(request.begin(), request.end());
    // The shortest accepted line is one body character, two checksum digits and CR. For "#010B4"
    // plus CR the body is "#010", whose bytes add up to 0xB4.
    if (text.size() < 4 || text.back() != '\r')
        return {};
    const std::string body = text.substr(0, text.size() - 3);
    return text.substr(text.size() - 3, 2) == SumDigits(body) ? body : std::string();
}

// Prints the bytes in memory order, so the text is little-endian only for data already laid out
// that way. The single 25.0 is 0x41C80000 and comes out as "0000C841".
std::string LittleEndianHex(const void* data, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += Hex(static_cast<const uint8_t*>(data)[i], 2);
    return text;
}

} // namespace

std::string SumDigits(const std::string& text)
{
    unsigned sum = 0;
    // The cast keeps characters above 0x7F from being added as negative numbers where char is
    // signed.
    for (char c : text)
        sum += static_cast<uint8_t>(c);
    return Hex(sum & 0xFF, 2);
}

void TDCONBusSimulator::SetModule(uint8_t address, const TModule& module)
{
    std::lock_guard lock(FLock);
    FModules[address] = module;
}

TDCONBusSimulator::TModule TDCONBusSimulator::Module(uint8_t address) const
{
    std::lock_guard lock(FLock);
    // Throws std::out_of_range for an address that was not set, where SetSilent would create a
    // default module.
    return FModules.at(address);
}

void TDCONBusSimulator::SetSilent(uint8_t address, bool silent)
{
    std::lock_guard lock(FLock);
    FModules[address].Silent = silent;
}

std::vector<std::string> TDCONBusSimulator::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

TSimBytes TDCONBusSimulator::Answer(const TSimBytes& request)
{
    std::lock_guard lock(FLock);
    // Recorded before any check, so Requests also shows damaged lines and those sent to silent or
    // absent modules.
    FRequests.emplace_back(request.begin(), request.end());
    const std::string command = Command(request);
    // The lead character and two address digits must be there before they are cut out below.
    if (command.size() < 3)
        return {};
    const auto address = static_cast<uint8_t>(std::stoi(command.substr(1, 2), nullptr, 16));
    const auto found = FModules.find(address);
    if (found == FModules.end() || found->second.Silent)
        return {};
    const std::string answer = Serve(found->second, command);
    return answer.empty() ? TSimBytes() : Line(answer);
}

// Runs under the lock that Answer already holds, so it must not take FLock itself. An empty result
// means no reply at all.
std::string TDCONBusSimulator::Serve(TModule& module, const std::string& command)
{
    const std::string address = command.substr(1, 2);
    const std::string rest = command.substr(3);
    const char kind = command[0];
    // Read one counter: "#AAN" -> "!AA" + decimal value.
    if (kind == '#' && rest.size() == 1 && module.Kind != kAnalog7017 && module.Kind != kCombo7012) {
        // The channel is one hex digit, so "#01A" asks module 01 for counter 10; a channel past
        // the end of Counters gets silence.
        const size_t channel = std::stoul(rest, nullptr, 16);
        return channel < module.Counters.size() ? "!" + address + std::to_string(module.Counters[channel]) : "";
    }
    switch (module.Kind) {
    case kAnalog7017:
        return kind == '#' && rest.empty() ? ">" + module.AnalogData : "";
    case kInputs7041:
        // Inputs of 0x1234 give "!123400": high byte, low byte, then a fixed "00".
        if (kind == '$' && rest == "6")
            return "!" + Hex(module.Inputs >> 8, 2) + Hex(module.Inputs & 0xFF, 2) + "00";
        break;
    case kOutputs7043:
        if (kind == '@' && rest.empty())
            return ">" + Hex(module.Outputs, 4);
        if (kind == '@' && rest.size() == 4) {
            module.Outputs = static_cast<uint16_t>(std::stoul(rest, nullptr, 16));
            return ">";
        }
        // Returns instead of breaking, so this kind does not reach the counter clear after the
        // switch.
        return "";
    case kInOut7050:
        // Outputs come before inputs: outputs 0x05 and inputs 0x0F give "!050F00".
        if (kind == '$' && rest == "6")
            return "!" + Hex(module.Outputs & 0xFF, 2) + Hex(module.Inputs & 0xFF, 2) + "00";
        if (kind == '@' && rest.size() == 2) {
            module.Outputs = static_cast<uint16_t>(std::stoul(rest, nullptr, 16));
            return ">";
        }
        break;
    case kCombo7012:
        if (kind == '#' && rest.empty())
            return ">" + module.AnalogData;
        // For address 01, outputs 3 and inputs 5 the reply is "!0100305".
        if (kind == '@' && rest == "DI")
            return "!" + address + "0" + Hex(module.Outputs & 3, 2) + Hex(module.Inputs & 0xFF, 2);
        if (kind == '@' && rest == "RE")
            return "!" + address + std::to_string(module.Counters.empty() ? 0 : module.Counters[0]);
        if (kind == '@' && rest == "CE") {
            // Leaves exactly one counter at zero, even if the module was set up with none.
            module.Counters.assign(1, 0);
            return "!" + address;
        }
        if (kind == '@' && rest.size() == 4 && rest.substr(0, 2) == "DO") {
            module.Outputs = static_cast<uint16_t>(std::stoul(rest.substr(2), nullptr, 16) & 3);
            return ">";
        }
        return "";
    }
    // Clear one counter: "$AACN" -> "!AA".
    if (kind == '$' && rest.size() == 2 && rest[0] == 'C') {
        const size_t channel = std::stoul(rest.substr(1), nullptr, 16);
        if (channel >= module.Counters.size())
            return "";
        module.Counters[channel] = 0;
        return "!" + address;
    }
    return "";
}

void TIVTMSimulator::SetValues(float temperature, float humidity, float voltage, uint16_t pressure)
{
    std::lock_guard lock(FLock);
    FValues[0] = temperature;
    FValues[1] = humidity;
    FValues[2] = voltage;
    FPressure = pressure;
}

void TIVTMSimulator::SetSilent(bool silent)
{
    std::lock_guard lock(FLock);
    FSilent = silent;
}

TSimBytes TIVTMSimulator::Answer(const TSimBytes& request)
{
    std::lock_guard lock(FLock);
    const std::string address = Hex(FAddress, 4);
    // Command has already stripped the checksum, so a damaged request compares as empty and gets
    // no answer.
    if (FSilent || Command(request) != "$" + address + "RR000010")
        return {};
    std::string data;
    for (float value : FValues) {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4); // the line carries the single little-endian
        data += LittleEndianHex(bytes, 4);
    }
    // The 16-bit pressure fills a four-byte group, low byte first: 758 is 0x02F6 and becomes
    // "F6020000".
    const uint8_t pressure[4] = {static_cast<uint8_t>(FPressure), static_cast<uint8_t>(FPressure >> 8), 0, 0};
    data += LittleEndianHex(pressure, 4);
    return Line("!" + address + "RR" + data);
}

void TVSESimulator::SetValues(float expense, uint32_t volume, float running)
{
    std::lock_guard lock(FLock);
    FExpense = expense;
    FVolume = volume;
    FRunning = running;
}

void TVSESimulator::SetSilent(bool silent)
{
    std::lock_guard lock(FLock);
    FSilent = silent;
}

std::vector<TSimBytes> TVSESimulator::Requests() const
{
    std::lock_guard lock(FLock);
    return FRequests;
}

TSimBytes TVSESimulator::Answer(const TSimBytes& request)
{
    std::lock_guard lock(FLock);
    FRequests.push_back(request);
    unsigned sum = 0;
    // Written as i + 1 < size so that an empty request does not wrap the unsigned bound.
    for (size_t i = 0; i + 1 < request.size(); ++i)
        sum += request[i];
    const TSimBytes expected{0x06, 0xE6, static_cast<uint8_t>(FID), static_cast<uint8_t>(FID >> 8), 0x06};
    // The size test comes before the comparison and the read of byte 5, which both need six bytes.
    // With the check byte added the sum must be 0 modulo 256: for id 1 the first five give 0xF3,
    // so the check byte is 0x0D.
    if (FSilent || request.size() != 6 || !std::equal(expected.begin(), expected.end(), request.begin()) ||
        static_cast<uint8_t>(sum + request[5]) != 0)
        return {};
    // The fifth byte, 12, equals the size of the three four-byte values appended below; with the
    // check byte the reply has 18 bytes.
    TSimBytes reply{0x06, 0xE6, expected[2], expected[3], 12};
    auto put = [&](const void* value) {
        const auto* bytes = static_cast<const uint8_t*>(value);
        reply.insert(reply.end(), bytes, bytes + 4);
    };
    put(&FExpense);
    put(&FVolume);
    put(&FRunning);
    unsigned replySum = 0;
    for (uint8_t b : reply)
        replySum += b;
    // When the low byte of the sum is 0 this is 0x100, which the cast turns into the wanted 0.
    reply.push_back(static_cast<uint8_t>(0x100 - (replySum & 0xFF)));
    return reply;
}

} // namespace quarn::test
