#pragma once
// An RT-2010 heating regulator for the tests, written from the link's frame
// description: WAKE frames (FEND C0h, address, command, N, data, CRC-8 with
// initial DEh over the frame with the address's bit 7 cleared, DBh escapes)
// and the regulator's records, which it keeps, hands out on reads and
// replaces on writes. Thread-safe: a pty or TCP peer thread serves it.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TRT2010Simulator {
public:
    // The records in their wire layout (16-bit fields low byte first); the
    // clock in binary (it travels as packed BCD).
    struct TRegulator {
        std::array<uint8_t, 28> State{};
        std::array<uint8_t, 11> Rele{};
        std::array<std::array<uint8_t, 30>, 9> SetPoints{};
        std::array<uint8_t, 37> Settings{};
        std::array<uint8_t, 102> Graph{};
    };
    struct TImage {
        std::array<TRegulator, 2> Regulators{};
        std::array<uint8_t, 7> Clock{};
        std::array<std::array<uint8_t, 7>, 9> Sensors{};
        std::array<uint8_t, 32> Holidays{};
        uint16_t Serial = 0;
        std::array<uint8_t, 32> Comment{};
        std::string Info = "RT-2010 v1.0";
    };
    // One request as the regulator took it.
    struct TRequest {
        uint8_t Address;
        uint8_t Cmd;
        TBytes Data;
    };

    explicit TRT2010Simulator(uint8_t id = 1);

    std::optional<TBytes> Answer(const TBytes& request);

    // Every record filled with distinct bytes.
    void FillPattern(uint8_t seed);
    TImage Image() const;
    void SetImage(const TImage& image);
    void SetSilent(bool silent);
    // State answers carry one byte too few.
    void SetShortState(bool value);
    std::vector<TRequest> Requests() const;
    // The requests of one command.
    std::vector<TRequest> RequestsOf(uint8_t cmd) const;

private:
    std::optional<TBytes> Serve(uint8_t cmd, const TBytes& data);

    mutable std::mutex FLock;
    uint8_t FId;
    bool FSilent = false;
    bool FShortState = false;
    TImage FImage;
    std::vector<TRequest> FRequests;
};

// Every record of an image as bytes, to compare before and after a write.
TBytes RT2010TestRecords(const TRT2010Simulator::TImage& image);
// A 16-bit field, low byte first.
int16_t RT2010TestInt16(const uint8_t* bytes, size_t at);
template <class Record>
int16_t RT2010TestInt16(const Record& record, size_t at)
{
    return RT2010TestInt16(record.data(), at);
}

// The link's CRC-8 as described: Dallas/Maxim, reflected, initial DEh.
uint8_t RT2010TestCRC(const TBytes& bytes);
// A whole stuffed frame from the address (bit 7 as given), command and data.
TBytes RT2010TestFrame(uint8_t address, uint8_t cmd, const TBytes& data);

} // namespace quarn::test
