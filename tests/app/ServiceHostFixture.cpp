#include "tests/app/ServiceHostFixture.h"

#include "mqtt/MQTTLibrary.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::test {

TServiceHostFixture::TServiceHostFixture()
{
    InitMQTTLibrary();
    std::filesystem::create_directories(FRoot.File("xdg"));
    chmod(FRoot.File("xdg").c_str(), 0700);
}

std::string TServiceHostFixture::SaveWithBroker(TConfiguration& config, const std::string& clientPrefix,
                                                const std::string& devices, const std::string& fileName)
{
    const std::string path = FRoot.File(fileName);
    SaveHostConfiguration(config, Broker.Port(), clientPrefix + std::to_string(getpid()), devices, path);
    return path;
}

std::unique_ptr<THostProcess> TServiceHostFixture::StartService(const std::string& configPath)
{
    return StartServiceHost(FRoot, Data(), Notify, configPath, kServiceStartMs);
}

} // namespace quarn::test
