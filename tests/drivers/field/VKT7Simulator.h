#pragma once
// A VKT-7 heat meter for the tests, written from the protocol's frame
// description: a session on service registers (3FFFh opening and element
// lists, 3FFDh data type, 3FFEh data, 3FFCh active elements, 3FF9h device
// information, 3FF6h archive dates, 3FFBh clock). Values carry two status
// bytes. Knobs make it silent, refuse with an exception or lengthen the
// version answer. Thread-safe: a pty or TCP peer thread serves it.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quarn::test {

using TBytes = std::vector<uint8_t>;

class TVKT7Simulator {
public:
    struct TElement {
        TBytes Value; // as the meter sends it (low byte first)
        uint8_t S1 = 0xC0;
        uint8_t S2 = 0x00;
    };

    // AddrType: 0 plain, 1 FF FF before requests, 2 the extended number
    // before requests and answers.
    TVKT7Simulator(uint8_t id = 1, uint8_t extId = 1, int addrType = 0);

    std::optional<TBytes> Answer(const TBytes& request);

    void SetElement(uint8_t element, const TElement& value);
    void SetProperty(uint8_t element, uint8_t points) { Locked([&] { FProperties[element] = points; }); }
    void SetDeviceInfo(const TBytes& bytes) { Locked([&] { FDeviceInfo = bytes; }); }
    void SetDateInterval(const TBytes& bytes) { Locked([&] { FDateInterval = bytes; }); }
    void SetClock(const TBytes& bytes) { Locked([&] { FClock = bytes; }); }
    void SetSilent(bool silent) { Locked([&] { FSilent = silent; }); }
    // Every request is refused with a Modbus exception.
    void SetRefusing(bool refusing) { Locked([&] { FRefusing = refusing; }); }
    void SetVersionSize(size_t frameSize) { Locked([&] { FVersionFrameSize = frameSize; }); }
    // The answer's extended number (vatExt) differs from the request's.
    void SetAnswerExtId(uint8_t extId) { Locked([&] { FAnswerExtId = extId; }); }

    std::vector<TBytes> Requests() const;
    size_t CountRequests() const;
    // Requests whose register is Reg (function Function, 0 = any).
    size_t CountRegister(uint16_t reg, uint8_t function = 0) const;

private:
    template <class F>
    void Locked(F f)
    {
        std::lock_guard lock(FLock);
        f();
    }
    TBytes Frame(const TBytes& pdu) const;
    TBytes ReadAnswer(const TBytes& data) const;

    mutable std::mutex FLock;
    uint8_t FId;
    uint8_t FExtId;
    int FAddrType;
    std::optional<uint8_t> FAnswerExtId;
    bool FSilent = false;
    bool FRefusing = false;
    size_t FVersionFrameSize = 179;
    int FDataType = -1; // none since the session opened: the data register gives the version
    std::vector<std::pair<uint8_t, uint16_t>> FList;
    std::map<uint8_t, TElement> FElements;
    std::map<uint8_t, uint8_t> FProperties;
    TBytes FDeviceInfo = TBytes(16, 0);
    TBytes FDateInterval = TBytes(12, 0);
    TBytes FClock = TBytes(8, 0);
    std::vector<TBytes> FRequests; // without prefix
};

// CRC-16/MODBUS as the description gives it (poly A001h reflected, init FFFFh).
uint16_t VKT7TestCRC(const TBytes& bytes);

} // namespace quarn::test
