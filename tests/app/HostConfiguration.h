#pragma once
// A configuration file for the real program, made and saved by the engine
// as a user's would be: the channels the test added to Config, the MQTT
// broker "Цех" on the loopback port, and the devices of the XML "device"
// elements (each loaded by a device of its "type").
#include "engine/Configuration.h"
#include "tests/app/HostProcess.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarn::test {

void SaveHostConfiguration(TConfiguration& config, uint16_t brokerPort, const std::string& clientId,
                           const std::string& devices, const std::string& path);

// A serial line at 9600 baud, no delay before requests.
void AddSerialChannel(TConfiguration& config, const std::string& name, const std::string& port, int timeoutMs,
                      int intervalMs);
// A TCP channel to a loopback port, reconnecting after 100 ms.
void AddTcpChannel(TConfiguration& config, const std::string& name, uint16_t port, int timeoutMs, int intervalMs);

// Starts the real program as a service on ConfigPath, with its run-time
// folders below Root, and waits for it to tell it is ready.
std::unique_ptr<THostProcess> StartServiceHost(const TempDir& root, const std::string& dataFolder,
                                               TNotifyListener& notify, const std::string& configPath, int waitMs);

} // namespace quarn::test
