#include "opc/OpcServerUnit.h"

#include "foundation/AppLog.h"
#include "opc/OpcError.h"
#include "platform/com/Security.h"

namespace quarn {

namespace {

TOpcServerUnit* GUnit = nullptr;

} // namespace

bool InitComSecurity(const TGUID& appId)
{
    const HRESULT hr = CoInitializeSecurity(appId);
    if (SUCCEEDED(hr))
        return true;
    // Never silent: the process runs on without the server's own settings.
    AddAppLog(std::string("Ошибка настройки безопасности COM: ") + EOpcError(hr).what());
    return false;
}

TOpcServerUnit::TOpcServerUnit(TMainThreadQueue& queue) : FItemServer(queue)
{
    const TOpcServerIdentity server = QuarnServerIdentity();
    InitComSecurity(server.ClassId);
    FFactory = CreateOpcServerFactory(server, FItemServer);
    GUnit = this;
}

TOpcServerUnit::~TOpcServerUnit()
{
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
