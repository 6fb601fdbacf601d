#pragma once
// The OPC server's share of the program's start-up, made once on the main
// thread before either mode runs: the process's COM security from the
// server's AppID, the one item server, the class factory and the bus tables
// of the OPC interfaces. The mode that
// serves clients offers the class object; the bus transport carries the
// activations of other processes to it.
#include "opc/BaseOpcServer.h"
#include "opc/OpcServerFactory.h"

#include <cstdint>
#include <string>

namespace quarn {

// Sets the process's COM security from AppId. On failure the process goes
// on with the bus's own access rules, and the text for the log is returned
// (empty on success).
std::string InitComSecurity(const TGUID& appId);

class TOpcServerUnit {
public:
    explicit TOpcServerUnit(TMainThreadQueue& queue);
    ~TOpcServerUnit();
    TOpcServerUnit(const TOpcServerUnit&) = delete;
    TOpcServerUnit& operator=(const TOpcServerUnit&) = delete;

    // Registers the class object for activation by CLSID and ProgID; a
    // second call does nothing. A failure is logged.
    void OfferClassObject();
    void WithdrawClassObject();
    bool ClassObjectOffered() const { return FCookie != 0; }

    // Why the security could not be set at start, for the log once it
    // runs (the unit is made before logging starts); empty when it was set.
    const std::string& SecurityProblem() const { return FSecurityProblem; }

    TBaseOpcServer& ItemServer() { return FItemServer; }
    TOpcServerFactory& Factory() { return *FFactory; }

private:
    std::string FSecurityProblem;
    TBaseOpcServer FItemServer;
    TComPtr<TOpcServerFactory> FFactory;
    uint32_t FCookie = 0;
};

// The program's unit, or nullptr where none was made (tests of the host).
TOpcServerUnit* FindOpcServerUnit();

} // namespace quarn
