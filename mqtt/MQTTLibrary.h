#pragma once
// The MQTT client library as a whole: started once for the process, ended at
// program end, and the texts of its codes.
#include <string>

namespace quarn {

// Program start (any number of calls, one start): starts libmosquitto and
// registers the broker list with the engine (CreateMQTTBrokers) and the MQTT
// device with the device factory.
void InitMQTTLibrary();
// Program end, after every broker has stopped: ends libmosquitto and takes
// the registration back.
void DoneMQTTLibrary();

// The library's text of one of its error codes.
std::string MQTTErrorText(int code);
// The text of an MQTT 3.1.1 CONNACK return code.
std::string MQTTConnackText(int code);

} // namespace quarn
