#pragma once
// Simulated field devices for the tests, written from the frame
// descriptions: a DCON bus with one responder per module family (output
// and counter states kept), an IVTM-7M hygrometer and a VSE flow meter.
// Each answers a whole request with the bytes to send back, or with
// nothing when the device stays silent. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quarn::test {

using TSimBytes = std::vector<uint8_t>;

// Two upper-case hex digits of the byte sum of Text.
std::string SumDigits(const std::string& text);

class TDCONBusSimulator {
public:
    enum TKind { kAnalog7017, kInputs7041, kOutputs7043, kInOut7050, kCombo7012 };
    struct TModule {
        TKind Kind = kAnalog7017;
        std::string AnalogData;            // the text after ">" (7017) or the value (7012)
        uint16_t Inputs = 0;               // input bits (7041: bit 0 = DI01; 7050; 7012)
        uint16_t Outputs = 0;              // output bits (7043, 7050, 7012)
        std::vector<uint16_t> Counters;    // one per channel
        bool Silent = false;
    };

    void SetModule(uint8_t address, const TModule& module);
    TModule Module(uint8_t address) const;
    void SetSilent(uint8_t address, bool silent);
    // The answer line (with checksum and CR) to one request line.
    TSimBytes Answer(const TSimBytes& request);
    std::vector<std::string> Requests() const;

private:
    std::string Serve(TModule& module, const std::string& command);

    mutable std::mutex FLock;
    std::map<uint8_t, TModule> FModules;
    std::vector<std::string> FRequests;
};

// "$" + four hex address digits + "RR000010" + sum + CR; answered with
// "!", the address, "RR", and four groups of eight hex digits.
class TIVTMSimulator {
public:
    explicit TIVTMSimulator(uint16_t address) : FAddress(address) {}
    void SetValues(float temperature, float humidity, float voltage, uint16_t pressure);
    void SetSilent(bool silent);
    TSimBytes Answer(const TSimBytes& request);

private:
    mutable std::mutex FLock;
    uint16_t FAddress;
    float FValues[3] = {};
    uint16_t FPressure = 0;
    bool FSilent = false;
};

// 06 E6 id-low id-high 06 check; answered with 18 bytes.
class TVSESimulator {
public:
    explicit TVSESimulator(uint16_t id) : FID(id) {}
    void SetValues(float expense, uint32_t volume, float running);
    void SetSilent(bool silent);
    TSimBytes Answer(const TSimBytes& request);
    std::vector<TSimBytes> Requests() const;

private:
    mutable std::mutex FLock;
    uint16_t FID;
    float FExpense = 0;
    uint32_t FVolume = 0;
    float FRunning = 0;
    bool FSilent = false;
    std::vector<TSimBytes> FRequests;
};

} // namespace quarn::test
