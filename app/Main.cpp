// Quarnhost: the one executable of the server. It runs as the service
// (started by systemd or without a display, or to install or remove the
// service) or as the windowed program.
#include "app/ServiceRunner.h"
#include "app/WindowedModule.h"
#include "drivers/electricity/RegisterElectricityDrivers.h"
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/modbus/ModbusDriver.h"
#include "drivers/spbus/RegisterSpBusDriver.h"
#include "foundation/AppLog.h"
#include "foundation/CommandLine.h"
#include "mqtt/MQTTLibrary.h"
#include "opc/OpcServerUnit.h"
#include "platform/MainThreadQueue.h"
#include "platform/Process.h"
#include "platform/Session.h"

#include <iostream>

int main(int argc, char** argv)
{
    using namespace quarn;
    SetCommandLine(argc, argv);
    // What the starter left open is ours to use, not our children's.
    CloseInheritedOnExec();
    // Before any configuration exists: it makes its broker list through the library.
    InitMQTTLibrary();
    RegisterModbusDriver();
    RegisterElectricityDrivers();
    RegisterSpBusDriver();
    RegisterFieldDrivers();
    TMainThreadQueue& queue = CreateMainThreadQueue();
    queue.SetErrorHandler([](const std::string& text) { AddAppLog(text); });
    int exitCode = 1;
    {
        // Every run: the security, the item server and the class factory;
        // the mode decides whether clients are served.
        TOpcServerUnit opcServer(queue);
        TAppState state(queue);
        SetAppState(&state);
        std::unique_ptr<TAppRunner> runner;
        try {
            if (TServiceRunner::IsCommandForSCM() || IsNonInteractiveSession()) {
                auto service = std::make_unique<TServiceRunner>(state);
                service->SetServerRegistration(OpcServerRegistration(true));
                runner = std::move(service);
            } else {
                runner = CreateGUIRunner(state, OpcServerRegistration(false));
            }
            exitCode = runner->Run();
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка: ") + e.what());
            std::cerr << "Quarn: " << e.what() << std::endl;
        }
        runner.reset();
        SetAppState(nullptr);
    }
    DoneMQTTLibrary();
    return exitCode;
}
