// Pictures of the channels and MQTT brokers editors for the screenshot
// program: each kind's panel, a mixed selection, a red entry, the chooser.
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/ChannelsForm.h"
#include "gui/devices/MQTTBrokersForm.h"
#include "tests/gui/devices/ScreenshotSaving.h"

#include <QApplication>
#include <QTreeWidget>
#include <cstdio>
#include <pugixml.hpp>

namespace quarn {

// The editors keep their own size in the pictures (no fit to contents).
void SaveListEditorScreenshots(const std::string& folder)
{
    TChannelsList channels(true);
    // The order of adding is the order of rows in the editor, which the picture names below rely
    // on.
    auto* serial = new TSerialChannel;
    serial->SetName("Котельная RS-485");
    serial->SetPortName("ttyUSB0");
    channels.Add(serial);
    auto* tcp = new TEthernetChannel;
    tcp->SetName("Шлюз TCP");
    tcp->SetHost("192.168.10.21");
    channels.Add(tcp);
    auto* server = new TEthernetServerChannel;
    server->SetName("Модемы GPRS");
    server->SetPort(4001);
    channels.Add(server);
    auto* snmp = new TSNMPChannel;
    snmp->SetName("Коммутатор");
    snmp->SetHost("10.0.0.2");
    snmp->SetPort(161);
    snmp->SetVersion(3);
    snmp->SetUser("monitor");
    snmp->SetPassword("secret12");
    channels.Add(snmp);
    {
        // The block destroys this editor before the chooser is made.
        TChannelsForm form(channels, {"ttyS0", "ttyUSB0"});
        const char* names[] = {"channels-serial", "channels-tcp-client", "channels-tcp-server", "channels-snmp-v3"};
        QTreeWidget* list = form.ChannelsView();
        // Row and picture name share the index, so another channel needs a name in its place and a
        // higher bound here.
        for (int row = 0; row < 4; ++row) {
            list->setCurrentItem(list->topLevelItem(row));
            SaveScreenshot(form, folder, names[row], false);
        }
        // The first call selects the serial channel alone. The second passes Select, which adds
        // the TCP client's row and does not replace the selection, so the panel has two different
        // kinds to show.
        list->setCurrentItem(list->topLevelItem(0)); // with the TCP client
        list->setCurrentItem(list->topLevelItem(1), 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        SaveScreenshot(form, folder, "channels-mixed", false);
        // Back to a single row, so that the entries go to the TCP client. 70000 is above 65535,
        // the highest port number, and turns the field red.
        list->setCurrentItem(list->topLevelItem(1));
        form.Model().Form().EnterText("PortEdit", "70000");
        form.Model().Form().EnterText("NameEdit", "не используется");
        SaveScreenshot(form, folder, "channels-red", false);
    }
    {
        TCreateChannelForm chooser;
        SaveScreenshot(chooser, folder, "channels-create", false);
    }

    TMQTTBrokersList brokers(true);
    pugi::xml_document doc;
    // The first broker fills the will fields; the second has only a name, host and port.
    doc.load_string("<mqttbrokers><broker name=\"Локальный брокер\" host=\"127.0.0.1\" port=\"1883\" user=\"quarn\" "
                    "willname=\"plant/state\" willvalue=\"offline\" willqos=\"1\" willretain=\"-1\"/>"
                    "<broker name=\"Облако\" host=\"mqtt.example.org\" port=\"8883\"/></mqttbrokers>");
    brokers.LoadSettings(doc.child("mqttbrokers"));
    // Set after loading, when the broker exists, because the XML holds no password.
    brokers.GetItem(0)->SetPassword("secret");
    {
        TMQTTForm form(&brokers);
        SaveScreenshot(form, folder, "mqtt-brokers", false);
        form.Model().Form().EnterText("PortEdit", "abc");
        SaveScreenshot(form, folder, "mqtt-brokers-red-port", false);
        // Selects both rows for the last picture; the red port has been saved by then.
        form.BrokersListView()->selectAll();
        SaveScreenshot(form, folder, "mqtt-brokers-two-selected", false);
    }
}

} // namespace quarn
