/*
 * Ties the OPC server into the process: one unit sets COM security, builds the item server and its
 * class factory, and can offer that factory for activation. FCookie is zero while nothing is
 * offered, so offering and withdrawing can each be repeated. The constructor publishes the unit
 * through GUnit, where FindOpcServerUnit finds it.
 */
#include "opc/OpcServerUnit.h"

#include "foundation/AppLog.h"
#include "opc/OpcError.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "platform/com/Security.h"

namespace quarn {

namespace {

TOpcServerUnit* GUnit = nullptr;

} // namespace

std::string InitComSecurity(const TGUID& appId)
{
    const HRESULT hr = CoInitializeSecurity(appId);
    return SUCCEEDED(hr) ? std::string() : std::string("Ошибка настройки безопасности COM: ") + EOpcError(hr).what();
}

// FSecurityProblem is declared first, so security is set before the item server is built.
TOpcServerUnit::TOpcServerUnit(TMainThreadQueue& queue)
    : FSecurityProblem(InitComSecurity(QuarnServerIdentity().ClassId)), FItemServer(queue)
{
    const TOpcServerIdentity server = QuarnServerIdentity();
    FFactory = CreateOpcServerFactory(server, FItemServer);
    // Before any bus carries a call to the server's objects.
    RegisterOpcBusInterfaces();
    GUnit = this;
}

TOpcServerUnit::~TOpcServerUnit()
{
    // Withdrawn while the members still exist, as the factory was made over FItemServer.
    WithdrawClassObject();
    if (GUnit == this)
        GUnit = nullptr;
}

void TOpcServerUnit::OfferClassObject()
{
    if (FCookie != 0)
        return;
    const HRESULT hr = CoRegisterClassObject(FFactory->Server().ClassId, ProgID(FFactory->Server()), FFactory.Get(),
                                             &FCookie);
    if (FAILED(hr)) {
        FCookie = 0;
        AddAppLog(std::string("Ошибка регистрации фабрики класса OPC сервера: ") + EOpcError(hr).what());
    }
}

void TOpcServerUnit::WithdrawClassObject()
{
    if (FCookie != 0)
        CoRevokeClassObject(std::exchange(FCookie, 0));
}

TOpcServerUnit* FindOpcServerUnit() { return GUnit; }

} // namespace quarn
