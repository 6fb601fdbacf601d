// Saves a PNG of every field-device frame and tag editor into the folder
// named on the command line, for checking them by eye (run by
// scripts/screenshots under Xvfb). Not a test.
#include "drivers/field/RegisterFieldDrivers.h"
#include "drivers/field/dcon/DCONModules.h"
#include "drivers/field/dlms/DLMSDevice.h"
#include "drivers/field/ivtm/IVTM7Device.h"
#include "drivers/field/pulsar/PulsarModbusCounter.h"
#include "drivers/field/pulsar/PulsarModels.h"
#include "drivers/field/rt2010/RT2010Device.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "drivers/field/snmp/SNMPTag.h"
#include "drivers/field/vkt7/VKT7Device.h"
#include "drivers/field/vse/VSEDevice.h"
#include "engine/Configuration.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "gui/devices/DeviceForm.h"
#include "gui/devices/DeviceKinds.h"
#include "gui/devices/TagEditorForm.h"
#include "mqtt/MQTTLibrary.h"
#include "tests/gui/devices/ScreenshotSaving.h"

#include <QApplication>
#include <QTabWidget>
#include <cstdio>
#include <string>

namespace quarn {
namespace {

// Set by main from the first argument before Run starts; the saving calls below all write into it.
std::string gFolder;

// Builds one configuration holding a channel of each sort, then saves three groups of pictures:
// device frames, refused and read-only variants, and tag editors. The forms share the
// configuration, but each picture set starts from a new form, so nothing typed for one shows up in
// another.
int Run()
{
    InitMQTTLibrary();
    RegisterFieldDrivers();
    TConfiguration config;
    auto* serial = new TSerialChannel;
    serial->SetName("COM1");
    config.Channels().Add(serial);
    auto* tcp = new TEthernetChannel;
    tcp->SetName("Шлюз TCP");
    config.Channels().Add(tcp);
    auto* snmp = new TSNMPChannel;
    snmp->SetName("Сеть SNMP");
    config.Channels().Add(snmp);

    // File is the base name of the pictures. Channel is one of the three made above, so a frame is
    // drawn with a channel actually selected rather than an empty box.
    const struct {
        TDeviceType Kind;
        const char* File;
        TChannel* Channel;
    } frames[] = {
        {dtI7017, "i7017-device", serial},     {dtI7041, "i7041-device", serial},
        {dtI7043, "i7043-device", serial},     {dtI7012, "i7012-device", serial},
        {dtI7050, "i7050-device", serial},     {dtIVTM7M, "ivtm7m-device", serial},
        {dtPulsarPulseCounter, "pulsar-counter-device", serial},
        {dtPulsarV4, "pulsar-v4-device", serial},
        {dtPulsarModbusCounter, "pulsar-modbus-device", tcp},
        {dtVKT7, "vkt7-device", serial},       {dtRT2010, "rt2010-device", serial},
        {dtVSE, "vse-device", tcp},            {dtSNMP, "snmp-device", snmp},
        {dtDLMS, "dlms-device", tcp},
    };
    for (const auto& frame : frames) {
        TDeviceForm form(frame.Kind, config);
        // Name, description and channel go into the form's device before LoadForm, because loading
        // is what puts the stored values into the fields.
        form.Device().SetName("Узел учёта 1");
        form.Device().SetDescription("Котельная, щит 2");
        form.Device().SetChannel(0, frame.Channel);
        form.LoadForm();
        SavePageScreenshots(form, gFolder, frame.File);
    }
    {
        // Refused entries: red with a yellow font.
        TDeviceForm form(dtI7017, config);
        // Load first, type second: the other way round the stored values would replace the typed
        // ones.
        form.LoadForm();
        form.Form().EnterText("IDEdit", "300");
        form.Form().EnterText("DeviceNameEdit", "a.b");
        SaveScreenshot(form, gFolder, "i7017-device-refused");
    }
    {
        TDeviceForm form(dtI7041, config);
        // Set before loading, so the fields are shown locked from the start. The picture is of the
        // second page, as tabs count from 0.
        form.SetOnlyForRead(true);
        form.LoadForm();
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
        SaveScreenshot(form, gFolder, "i7041-device-read-only");
    }

    TEditContext context;
    context.Brokers = config.MQTTBrokers();
    const struct {
        TDeviceType Kind;
        const char* File;
    } editors[] = {
        {dtPulsarV4, "pulsar-tag"},
        {dtPulsarModbusCounter, "pulsar-modbus-tag"},
        {dtVKT7, "vkt7-tag"},
        {dtRT2010, "rt2010-tag"},
        {dtSNMP, "snmp-tag"},
    };
    for (const auto& editor : editors) {
        // The editor is given a reference to this device, so the device is declared first and is
        // destroyed after the editor.
        auto device = config.CreateDevice(editor.Kind);
        auto form = TTagEditorForm::Create(NewTagEditorFor(editor.Kind), *device, context);
        form->Tag().SetName("Тег1");
        // The cast gives null for the other kinds, so only the SNMP tag gets an address. Type 4 is
        // the one listed as OCTET STRING, which suits the sysName object at this OID.
        if (auto* tag = dynamic_cast<TSNMPTag*>(&form->Tag())) {
            tag->SetOID("1.3.6.1.2.1.1.5.0");
            tag->SetASNType(4);
        }
        form->LoadForm();
        SavePageScreenshots(*form, gFolder, editor.File);
        // The longest parameter of a catalogue, at the size the dialog takes by itself.
        if (form->Form().Find("GroupsBox") && form->Form().Find("ParamsBox")) {
            // Selected explicitly, so the picture does not depend on which page was left open
            // before.
            form->findChild<QTabWidget*>("PageControl")->setCurrentIndex(0);
            SelectLongestItem(*form, {"GroupsBox", "ParamsBox"});
            SaveScreenshot(*form, gFolder, std::string(editor.File) + "-longest", false);
        }
    }
    {
        auto device = config.CreateDevice(dtSNMP);
        auto form = TTagEditorForm::Create(TTagEditorKind::SNMPTag, *device, context);
        form->Tag().SetName("Время");
        form->LoadForm();
        // Entered after LoadForm, like the refused period below, so that the picture shows them
        // instead of the stored values.
        form->Form().SelectIndex("DataTypeBox", 5); // TIMETICKS: its decode list shows
        form->Form().EnterText("PeriodEdit", "-1");
        SaveScreenshot(*form, gFolder, "snmp-tag-timeticks-refused");
    }
    return 0;
}

} // namespace
} // namespace quarn

int main(int argc, char** argv)
{
    // Checked before any Qt object exists, so the usage text appears even without a display.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    // Read before QApplication is built, because its constructor removes the arguments it
    // recognises from argv. The folder therefore has to be the first argument, ahead of any Qt
    // option.
    quarn::gFolder = argv[1];
    QApplication application(argc, argv);
    return quarn::Run();
}
