#pragma once
// What the OPC server asks of the windowed program to run the engine for
// its clients. The windowed program's main window implements it and sets
// itself as the host while it exists; the service sets none (its engine
// runs the whole time), and then clients are only logged and counted.
// Both calls come on the main thread.
namespace quarn {

class IEngineHost {
public:
    // The guarded start of polling: nothing while polling runs or a start
    // or stop is under way. Manual false marks a start on demand (the
    // first OPC client). A failure is logged and passed on.
    virtual void StartPolling(bool manual) = 0;
    // The guarded stop: stops only an engine that was started on demand
    // and only while no OPC client is connected (ConnectedClientsCount of
    // opc/BaseOpcServer.h);
    // otherwise nothing.
    virtual void StopPolling() = 0;

protected:
    ~IEngineHost() = default;
};

// The host, or nullptr (service, observer, before the window exists).
IEngineHost* EngineHost();
void SetEngineHost(IEngineHost* host);

} // namespace quarn
