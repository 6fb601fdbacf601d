#pragma once
// Simulators of the point-numbered flow computer and of the PR6100
// converter, written from their protocol descriptions: they take a
// request's unit id and PDU and give the answer's, so that a pty peer or a
// TCP peer can carry them in either framing.
//
// The flow computer keeps its data by points; a point of a range holds
// Size registers. In point mode a read or write counts points; in Modicon
// mode the address is the point minus 1 and the quantity counts registers,
// taken point after point.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TPointDeviceSimulator {
public:
    struct TRange {
        uint16_t First;
        uint16_t Count;
        uint16_t Size;
    };

    TPointDeviceSimulator(std::vector<TRange> ranges, bool modicon);

    void SetPoint(uint16_t point, const std::vector<uint16_t>& registers);
    std::vector<uint16_t> Point(uint16_t point) const;
    bool Coil(uint16_t point) const;
    // Requests touching Point get this exception code.
    void SetException(uint16_t point, uint8_t code);
    // Requests for unit Requested are answered as Answered (a misaddressed device).
    void AnswerAs(uint8_t requested, uint8_t answered);

    // Unit id and PDU of the answer; empty for a unit that is not there.
    TBytes Answer(const TBytes& request);
    // Every request's unit id and PDU, in order.
    std::vector<TBytes> Requests() const;

private:
    const TRange* RangeOf(uint32_t point) const;
    uint16_t& Register(uint16_t point, uint16_t index);

    std::vector<TRange> FRanges;
    bool FModicon;
    mutable std::mutex FLock;
    std::map<uint16_t, std::vector<uint16_t>> FPoints;
    std::set<uint16_t> FCoils;
    std::map<uint16_t, uint8_t> FExceptions;
    std::map<uint8_t, uint8_t> FUnits{{1, 1}};
    std::vector<TBytes> FRequests;
};

// The PR6100 converter: 16-bit registers, reads answered with the data one
// byte later than plain Modbus, writes of function 16 echoed.
class TConverterSimulator {
public:
    void SetRegister(uint16_t address, uint16_t value);
    uint16_t Register(uint16_t address) const;
    // Stops answering at all.
    void SetSilent(bool silent);
    TBytes Answer(const TBytes& request);
    std::vector<TBytes> Requests() const;

private:
    mutable std::mutex FLock;
    std::map<uint16_t, uint16_t> FRegisters;
    bool FSilent = false;
    std::vector<TBytes> FRequests;
};

} // namespace quarn::test
