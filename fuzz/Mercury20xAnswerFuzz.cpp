// Answers of Mercury 200-family meters as they come off a line, and write
// requests composed on a stored answer of any bytes.
//
// Input: the row (2 bytes, high first, into the 206's dictionary), one
// byte of settings (bits 0-2 the kind of the written value, bit 3 a
// read-only tag, bits 4-7 the tag type), the expected address (4 bytes,
// high first), then the answer, which is also the stored answer of writes.
#include "drivers/electricity/Mercury200Tables.h"
#include "drivers/electricity/Mercury20xFrame.h"
#include "drivers/modbus/ModbusCRC.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace quarn;

const VARTYPE kTagTypes[] = {VT_UI1, VT_UI2, VT_UI4, VT_R8, VT_DATE, VT_BOOL, VT_BSTR, VT_I4};

Variant WrittenValue(uint8_t kind, std::span<const uint8_t> bytes)
{
    const int64_t raw = bytes.size() >= 2 ? (bytes[0] << 8 | bytes[1]) - 0x4000 : 0;
    switch (kind) {
    case 0: return Variant(static_cast<int>(raw));
    case 1: return Variant(static_cast<double>(raw) / 7.0);
    case 2: return Variant(raw % 2 == 0);
    case 3: return Variant::FromDateTime(static_cast<double>(raw) * 3.3);
    case 4: return Variant(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 8)));
    case 5: return Variant::Null();
    case 6: return Variant(1e300);
    default: return Variant(static_cast<unsigned int>(raw));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    const TMerc200Table& table = Mercury206Table();
    const TMerc200Row& row = table.Rows[static_cast<size_t>(data[0] << 8 | data[1]) % table.Rows.size()];
    const uint8_t settings = data[2];
    const uint32_t address = static_cast<uint32_t>(data[3]) << 24 | static_cast<uint32_t>(data[4]) << 16 |
                             static_cast<uint32_t>(data[5]) << 8 | data[6];
    const std::span<const uint8_t> received(data + 7, size - 7);

    const TMerc200Answer answer = Merc200CheckAnswer(received, address, row.ReadCmd);
    if (answer.Result != mcCRC) {
        // The frame lies inside what was received and holds address and echo.
        if (answer.Frame.size() < 5 || answer.Frame.data() < received.data() ||
            answer.Frame.data() + answer.Frame.size() + 2 > received.data() + received.size())
            std::abort();
        // And its CRC follows it.
        if (!CheckCRC16(std::span<const uint8_t>(answer.Frame.data(), answer.Frame.size() + 2)))
            std::abort();
    }
    if (answer.Result == mcOk) {
        // Every row of the same command takes its value from the frame, or none.
        for (const TMerc200Row& each : table.Rows) {
            if (each.ReadCmd != row.ReadCmd)
                continue;
            Variant value;
            Merc200DecodeValue(each, answer.Frame, kTagTypes[settings >> 4 & 7], (settings & 8) != 0, value);
        }
    }

    if (row.WriteCmd != 0) {
        std::vector<TMerc200WriteItem> items;
        items.push_back({&row, WrittenValue(settings & 7, received)});
        // A second row of the same write block where there is one.
        for (const TMerc200Row& each : table.Rows)
            if (&each != &row && each.WriteBlock == row.WriteBlock && each.WriteBlock >= 0) {
                items.push_back({&each, WrittenValue((settings + 3) & 7, received.subspan(received.size() / 2))});
                break;
            }
        std::vector<uint8_t> request;
        std::string fault;
        const TMerc200Compose result = Merc200WriteRequest(address, row.WriteCmd, received, items, request, fault);
        if (result == mwRequest && (request.size() < 8 || request.size() > 40 || !CheckCRC16(request)))
            std::abort();
        if (result != mwRequest && !request.empty())
            std::abort();
    }
    return 0;
}
