/*
 * Prepares the folder and the configuration file that a service under test is started on. The
 * broker's port is known only at run time, so both writers put it into the file and return the
 * path to hand to StartService.
 */
#include "tests/app/ServiceHostFixture.h"

#include "mqtt/MQTTLibrary.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::test {

TServiceHostFixture::TServiceHostFixture()
{
    InitMQTTLibrary();
    std::filesystem::create_directories(FRoot.File("xdg"));
    // create_directories leaves the mode to the umask; this makes the folder owner-only whatever
    // the umask is.
    chmod(FRoot.File("xdg").c_str(), 0700);
}

std::string TServiceHostFixture::SaveWithBroker(TConfiguration& config, const std::string& clientPrefix,
                                                const std::string& devices, const std::string& fileName)
{
    const std::string path = FRoot.File(fileName);
    SaveHostConfiguration(config, Broker.Port(), clientPrefix + std::to_string(getpid()), devices, path);
    return path;
}

std::string TServiceHostFixture::WriteWithBroker(const std::string& channels, const std::string& clientPrefix,
                                                 const std::string& devices, const std::string& fileName)
{
    const std::string path = FRoot.File(fileName);
    // Channels and devices go in unescaped and must be well-formed XML. The temporary stream
    // closes at the end of the statement, so the file is complete before its path is returned.
    std::ofstream(path) << "<?xml version=\"1.0\"?><root><channels>" << channels
                        << "</channels><mqttbrokers><broker name=\"Цех\" host=\"127.0.0.1\" port=\"" << Broker.Port()
                        << "\" id=\"" << clientPrefix << getpid()
                        << "\" reconect_period=\"100\"/></mqttbrokers><groups/><devices>" << devices
                        << "</devices></root>";
    return path;
}

std::unique_ptr<THostProcess> TServiceHostFixture::StartService(const std::string& configPath)
{
    return StartServiceHost(FRoot, Data(), Notify, configPath, kServiceStartMs);
}

} // namespace quarn::test
