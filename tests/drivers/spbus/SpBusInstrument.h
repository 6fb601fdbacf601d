#pragma once
// A flow computer that speaks SPBus, for the driver's tests: it takes a
// request frame (either form), keeps parameter values by channel, number
// and element, answers reads of parameters (1Dh) and of array elements
// (0Ch), stores writes (03h, 14h) and acknowledges them with 7Fh. Knobs
// make it answer badly. Written from the protocol description alone: it
// shares no code with the driver.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace quarn::test {

using TSpBytes = std::vector<uint8_t>;

// CRC-16/XMODEM over Bytes from offset From on.
uint16_t SpXmodem(const TSpBytes& bytes, size_t from = 2);
// A whole frame: raw parts stuffed (addresses and function exempt), CRC appended.
// SelfID -1: point-to-point; else DAD, SAD and a five-byte head are sent.
TSpBytes SpFrame(int dad, int sad, uint8_t function, const TSpBytes& data, bool pointToPoint);
// Groups of fields: each inner vector is one group "HT f1 HT f2 ... FF".
TSpBytes SpGroups(const std::vector<std::vector<std::string>>& groups);

class TSpBusInstrument {
public:
    enum TFault {
        fNone,
        fSilent,          // no answer
        fBadCRC,          // the CRC's low byte flipped
        fOtherSender,     // answers as instrument ID+1
        fUnknownFunction, // function 55h
        fAcknowledgeRead, // 7Fh to a read
        fFFPrefix,        // three FFh bytes in front
        fLoneDLE,         // a frame whose stuffed body ends in DLE (CRC valid)
        fExtraElement,    // one value group more than asked
        fFewerElements,   // one value group fewer than asked
        fUnit,            // a unit field after every value
    };

    explicit TSpBusInstrument(uint8_t id = 1) : FID(id) {}

    void SetValue(int channel, int param, int index, const std::string& value);
    std::string Value(int channel, int param, int index = -1) const;
    bool HasValue(int channel, int param, int index = -1) const;
    void SetFault(TFault fault);
    void SetID(uint8_t id);
    // The next request is answered with these bytes, whatever it asks.
    void AnswerNextWith(const TSpBytes& answer);

    // The answer to one request frame; empty for silence or a request it
    // could not read (logged in Rejected()).
    TSpBytes Answer(const TSpBytes& request);
    // Requests seen, and whether each came point-to-point.
    struct TSeen {
        TSpBytes Frame;
        bool PointToPoint = false;
        uint8_t Function = 0;
    };
    std::vector<TSeen> Seen() const;
    int Rejected() const;

private:
    using TKey = std::tuple<int, int, int>;
    mutable std::mutex FLock;
    uint8_t FID;
    TFault FFault = fNone;
    std::map<TKey, std::string> FValues;
    std::vector<TSeen> FSeen;
    std::vector<TSpBytes> FNext;
    int FRejected = 0;
};

} // namespace quarn::test
