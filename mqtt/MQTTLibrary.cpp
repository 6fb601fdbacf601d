#include "mqtt/MQTTLibrary.h"

#include "engine/DeviceFactory.h"
#include "engine/MQTTBrokersStore.h"
#include "mqtt/MQTTDevice.h"
#include "mqtt/MQTTBrokersList.h"

#include <mosquitto.h>
#include <mutex>

namespace quarn {

namespace {

std::mutex gLock;
bool gStarted = false;

} // namespace

void InitMQTTLibrary()
{
    std::lock_guard guard(gLock);
    if (gStarted)
        return;
    mosquitto_lib_init();
    SetMQTTBrokersFactory([] { return std::make_unique<TMQTTBrokersList>(true); });
    RegisterDeviceClass<TMQTTDevice>(dtMQTT);
    gStarted = true;
}

void DoneMQTTLibrary()
{
    std::lock_guard guard(gLock);
    if (!gStarted)
        return;
    SetMQTTBrokersFactory(nullptr);
    UnregisterDeviceKind(dtMQTT);
    mosquitto_lib_cleanup();
    gStarted = false;
}

std::string MQTTErrorText(int code)
{
    // A broker that fell silent (also one that never answered CONNECT):
    // this version of the library has no text of its own for it.
    if (code == MOSQ_ERR_KEEPALIVE)
        return "Keepalive timeout";
    return mosquitto_strerror(code);
}

std::string MQTTConnackText(int code) { return mosquitto_connack_string(code); }

} // namespace quarn
