#pragma once
// A configuration file for the real program, made and saved by the engine
// as a user's would be: the channels the test added to Config, the MQTT
// broker "Цех" on the loopback port, and the devices of the XML "device"
// elements (each loaded by a device of its "type").
#include "engine/Configuration.h"

#include <cstdint>
#include <string>

namespace quarn::test {

void SaveHostConfiguration(TConfiguration& config, uint16_t brokerPort, const std::string& clientId,
                           const std::string& devices, const std::string& path);

} // namespace quarn::test
