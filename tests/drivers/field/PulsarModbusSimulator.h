#pragma once
// A Pulsar counter over Modbus for the tests, written from its register
// map: the clock in registers 0..2 (a byte per field, year since 2000
// first), channel values as big-endian floats from 20h, coils, and the
// archives: a command written to registers 3..9 (start, end, type 1 hour /
// 2 day / 3 month, channel) fills the floats from 100h with the archived
// values of start..end. An archived value is channel x 100000 plus the
// number of periods since 1.1.2026 (hours, days or months). RTU or TCP
// framing. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TPulsarModbusSimulator {
public:
    TPulsarModbusSimulator(uint8_t unit, bool tcp);

    std::optional<TBytes> Answer(const TBytes& request);

    // Year (full), month, day, hour, minute, second.
    void SetClock(int year, int month, int day, int hour, int minute, int second);
    void SetFloat(uint16_t reg, float value);
    void SetCoil(uint16_t coil, bool value);
    // This archive entry reads as NaN.
    void SetNaN(int type, int channel, int year, int month, int day, int hour);
    void SetSilent(bool silent);
    // The archive command is answered with exception Code (0: none).
    void SetCommandException(uint8_t code);

    // The archive commands received: registers 3..9 as written.
    std::vector<std::vector<uint16_t>> Commands() const;
    // The register counts of the reads from 100h.
    std::vector<uint16_t> ValueReads() const;
    size_t CountRequests(uint8_t function) const;

private:
    std::optional<TBytes> Serve(uint8_t function, const TBytes& pdu);
    void FillArchive();

    mutable std::mutex FLock;
    uint8_t FUnit;
    bool FTcp;
    bool FSilent = false;
    uint8_t FCommandException = 0;
    std::map<uint16_t, uint16_t> FRegs;
    std::map<uint16_t, bool> FCoils;
    std::set<std::tuple<int, int, int, int, int, int>> FNaN;
    std::vector<std::vector<uint16_t>> FCommands;
    std::vector<uint16_t> FValueReads;
    std::map<uint8_t, size_t> FCounts;
};

} // namespace quarn::test
