// The "mqttbrokers" element of configuration files: every broker is read,
// named uniquely, written back and read again with the same settings.
#include "mqtt/MQTTBrokersList.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// Loads one list from the parsed input, saves it to a fresh document, loads a second list from
// that and compares the two by position; input that does not parse ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quarn;
    TXmlDocument doc;
    if (!LoadXMLFromString(doc, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    TMQTTBrokersList brokers(true);
    brokers.LoadSettings(doc.document_element());
    TXmlDocument out;
    brokers.SaveSettings(out.append_child("mqttbrokers"));
    TMQTTBrokersList again(true);
    again.LoadSettings(out.child("mqttbrokers"));
    // Equal counts come first because the loop uses one index for both lists.
    if (again.Count() != brokers.Count())
        abort();
    for (int i = 0; i < brokers.Count(); ++i) {
        const TMQTTBroker* a = brokers.GetItem(i);
        const TMQTTBroker* b = again.GetItem(i);
        // Lookup by name must return the broker's own index, so two brokers sharing a name would
        // abort here.
        if (brokers.FindBrokerByName(a->Name()) != i || a->Name() != b->Name() || a->Host() != b->Host() ||
            a->Port() != b->Port() || a->Password() != b->Password() || a->ReconnectPeriod() != b->ReconnectPeriod() ||
            a->WillValue() != b->WillValue() || a->PublishPeriod() != b->PublishPeriod())
            abort();
        a->ShortInfo();
    }
    return 0;
}
