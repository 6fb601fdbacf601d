/*
 * Binds the OPC server's registration routines to one scope and runs the one the command line
 * picks. The scope is fixed when the set is built, while the server's identity is asked for afresh
 * at each call.
 */
#include "app/ServerRegistration.h"

#include "foundation/AppLog.h"
#include "foundation/CommandLine.h"
#include "opc/OpcServerRegistration.h"

namespace quarn {

TServerRegistration OpcServerRegistration(bool machineScope)
{
    const TRegistryScope scope = machineScope ? TRegistryScope::Machine : TRegistryScope::User;
    return {
        [] {
            const TOpcServerIdentity server = QuarnServerIdentity();
            return IsServerRegistered(TClassesRoot(), server.ClassId, server.Executable);
        },
        [scope] { RegisterOpcServer(QuarnServerIdentity(), RegistrationPlace(scope)); },
        [scope] { UnregisterOpcServer(QuarnServerIdentity(), RegistrationPlace(scope)); },
    };
}

bool RunServerRegistration(const TServerRegistration& registration)
{
    // With both switches given, unregistering wins; with neither, the server is registered.
    const bool unregister = FindCmdLineSwitch("UNREGSERVER");
    const auto& routine = unregister ? registration.UnregisterServer : registration.RegisterServer;
    // An unset routine counts as success, so a registration-only run still exits with 0.
    if (!routine)
        return true;
    try {
        routine();
        return true;
    } catch (const std::exception& e) {
        AddAppLog(std::string(unregister ? "Ошибка удаления регистрации COM сервера: "
                                         : "Ошибка регистрации COM сервера: ") +
                  e.what());
        return false;
    }
}

} // namespace quarn
