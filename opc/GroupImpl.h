#pragma once
// A client's group: made by AddGroup, it holds the group's state. Items,
// the update timer and the data callback come with the group interfaces.
#include "platform/com/ComObject.h"
#include "platform/opc/OpcDa.h"

#include <string>

namespace quarn {

class TServerImpl;

struct TGroupState {
    std::string Name;
    bool Active = false;
    uint32_t UpdateRate = 0; // revised, ms
    OPCHANDLE ClientGroup = 0;
    OPCHANDLE ServerGroup = 0;
    int32_t TimeBias = 0; // minutes
    float PercentDeadband = 0;
    LCID Locale = 0;
};

class TGroupImpl final : public TComObject<IOPCGroupStateMgt> {
public:
    explicit TGroupImpl(TGroupState state) : FState(std::move(state)) {}

    // Announced to the item server; its end is announced then too.
    void MarkNotified() { FNotified = true; }

    const TGroupState& State() const { return FState; }
    const std::string& Name() const { return FState.Name; }
    // Removed from its server while the client still held it.
    bool Deleted() const { return FDeleted; }
    void MarkDeleted() { FDeleted = true; }

    HRESULT GetState(uint32_t* updateRate, bool* active, LPWSTR* name, int32_t* timeBias, float* percentDeadband,
                     LCID* locale, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) override;
    // Changing the state comes with the group's timer: not yet offered.
    HRESULT SetState(const uint32_t*, uint32_t*, const bool*, const int32_t*, const float*, const LCID*,
                     const OPCHANDLE*) override
    {
        return E_NOTIMPL;
    }
    HRESULT SetName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT CloneGroup(LPCWSTR, const TIID&, IUnknown**) override { return E_NOTIMPL; }

private:
    ~TGroupImpl() override;

    TGroupState FState;
    bool FDeleted = false;
    bool FNotified = false;
};

} // namespace quarn
