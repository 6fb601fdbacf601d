/*
 * Gives the tests two interfaces and one object, TCounter, that implements both, so a test can ask
 * the same object for either. The object reports its lifetime through a counter owned by the test,
 * which must outlive it.
 */
#pragma once
// Small interfaces and objects the COM tests are built from.
#include "platform/com/ComObject.h"

#include <atomic>

namespace quarn::test {

class ICounter : public IUnknown {
public:
    static constexpr TIID IID{0x6E1B7A30, 0x11C2, 0x4F0B, {0x8A, 0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
    virtual HRESULT Increment(int32_t* value) = 0;

protected:
    // Protected, so a holder of the interface cannot delete the object and has to go through
    // Release.
    ~ICounter() = default;
};

class INamed : public IUnknown {
public:
    static constexpr TIID IID{0x6E1B7A31, 0x11C2, 0x4F0B, {0x8A, 0x55, 0x01, 0x02, 0x03, 0x04, 0x05, 0x07}};
    virtual HRESULT Name(const char** name) = 0;

protected:
    ~INamed() = default;
};

// Counts its live instances so tests can see exactly when it ends.
class TCounter final : public TComObject<ICounter, INamed> {
public:
    explicit TCounter(std::atomic<int>* alive = nullptr) : FAlive(alive)
    {
        if (FAlive)
            ++*FAlive;
    }

    HRESULT Increment(int32_t* value) override
    {
        // Checked first, so a disconnected object changes neither its own count nor the caller's
        // output.
        if (const HRESULT hr = CheckConnected(); FAILED(hr))
            return hr;
        *value = ++FValue;
        return S_OK;
    }
    HRESULT Name(const char** name) override
    {
        if (const HRESULT hr = CheckConnected(); FAILED(hr))
            return hr;
        *name = "counter";
        return S_OK;
    }

    int DisconnectEvents = 0;

protected:
    ~TCounter() override
    {
        if (FAlive)
            --*FAlive;
    }
    // Counts the calls, so a test can tell one disconnection from several.
    void OnDisconnect() override { ++DisconnectEvents; }

private:
    std::atomic<int>* FAlive;
    std::atomic<int32_t> FValue{0};
};

} // namespace quarn::test
