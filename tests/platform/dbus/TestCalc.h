#pragma once
// A small interface for the bus tests, served by a test server process and
// called by the tests through proxies: plain values, strings, variants,
// GUIDs and times, a counted array, a child object, a sink on a connection
// point, and forced disconnection.
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

namespace quarn::test {

class ITestSink : public IUnknown {
public:
    static constexpr TIID IID{0x3F1C2A77, 0x51D0, 0x4E55, {0x8B, 0x12, 0x6A, 0x0E, 0x93, 0x4D, 0x21, 0xC8}};
    virtual HRESULT Notify(LPCWSTR text) = 0;

protected:
    ~ITestSink() = default;
};

class ITestCalc : public IUnknown {
public:
    static constexpr TIID IID{0x9A4E0B13, 0x2C6F, 0x4A81, {0xB5, 0x70, 0x1D, 0x3C, 0x88, 0x0F, 0x52, 0xE4}};
    virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
    virtual HRESULT Echo(LPCWSTR text, LPWSTR* copy) = 0;
    virtual HRESULT EchoValue(const Variant& value, Variant* copy) = 0;
    virtual HRESULT EchoStamp(const TGUID& id, FILETIME time, TGUID* idCopy, FILETIME* timeCopy) = 0;
    virtual HRESULT Sum(uint32_t count, const int32_t* items, int64_t* total) = 0;
    virtual HRESULT MakeChild(ITestCalc** child) = 0;
    // Calls every advised sink of every object of the server, one after another.
    virtual HRESULT NotifyAll(LPCWSTR text, uint32_t* delivered, uint32_t* failed) = 0;
    // Disconnects this object by force.
    virtual HRESULT CutOff() = 0;

protected:
    ~ITestCalc() = default;
};

// The test server's class.
inline constexpr TCLSID TestCalcClass{0x6B2D9F40, 0x0A1E, 0x4C3B, {0x9D, 0x57, 0x33, 0x71, 0xE2, 0x8A, 0x4F, 0x06}};
inline constexpr const char* TestCalcBusName = "org.quarn.Test.Calc";
// The most elements Sum takes.
inline constexpr uint32_t MaxSumItems = 1u << 20;

// Adds both tables to the process's interface tables.
void RegisterTestInterfaces();

// The server's object: one per activation and one per MakeChild.
TComPtr<IClassFactory> MakeTestCalcFactory();

} // namespace quarn::test
