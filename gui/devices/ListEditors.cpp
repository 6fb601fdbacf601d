/*
 * Runs the two list dialogs and swaps their results into the live configuration. Each hook builds
 * its form from the configuration, waits for it to close, then hands the form's model to its
 * take-over function, which clears the old list, adds the edited objects and rebinds last.
 */
#include "gui/devices/ListEditors.h"

#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/channels/DeviceClasses.h"
#include "gui/devices/ChannelsForm.h"
#include "gui/devices/MQTTBrokersForm.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/DialogsControl.h"

namespace quarn {

void TakeOverChannels(TConfiguration& config, TChannelsModel& edited)
{
    TChannelsList& channels = config.Channels();
    channels.Clear();
    for (TChannel* channel : edited.TakeChannels())
        channels.Add(channel);
    // Devices look their channels up by GUID, so this has to wait until the new ones are in the
    // list.
    config.Devices().AssignChannels();
}

void TakeOverBrokers(TConfiguration& config, TMQTTBrokersModel& edited)
{
    auto* brokers = dynamic_cast<TMQTTBrokersList*>(config.MQTTBrokers());
    // TakeBrokers has not run yet, so the model still owns its brokers and frees them.
    if (!brokers)
        return;
    brokers->Clear();
    for (TMQTTBroker* broker : edited.TakeBrokers())
        brokers->AddBroker(broker);
    config.AssignMQTT(false);
}

void RegisterListEditors(TConfiguration& config, TAppState& state)
{
    TConfigEditors& hooks = ConfigEditors();
    // The hook outlives this call and holds references, so config and state must live as long as
    // it can be called.
    hooks.EditChannels = [&config, &state](QWidget* parent) {
        TClassesList classes;
        TChannelsForm form(config.Channels(), ListComPorts(classes), parent);
        // Running is asked after the dialog has closed, because polling may have started while it
        // was open.
        if (ExecRegistered(form) != QDialog::Accepted || state.Running())
            return false;
        TakeOverChannels(config, form.Model());
        return true;
    };
    hooks.EditBrokers = [&config, &state](QWidget* parent) {
        TMQTTForm form(dynamic_cast<const TMQTTBrokersList*>(config.MQTTBrokers()), parent);
        if (ExecRegistered(form) != QDialog::Accepted || state.Running())
            return false;
        TakeOverBrokers(config, form.Model());
        return true;
    };
}

} // namespace quarn
