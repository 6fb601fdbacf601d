#pragma once
// The channels and MQTT brokers editors behind the main window's commands,
// and the take-over of their results into the configuration.
namespace quarn {

class TAppState;
class TChannelsModel;
class TConfiguration;
class TMQTTBrokersModel;

// The configuration's channels are freed and the edited ones take their
// place in the editor's order (an unnamed one gets the first free default
// name); every device binds its channels again by GUID.
void TakeOverChannels(TConfiguration& config, TChannelsModel& edited);
// The configuration's brokers are freed and the edited ones take their
// place (names made unique again); tags and MQTT devices bind again by
// broker GUID. Nothing happens without an MQTT client.
void TakeOverBrokers(TConfiguration& config, TMQTTBrokersModel& edited);

// Fills the main window's hooks of the two editors for the rest of the run:
// each opens its dialog registered with the dialogs controller and takes
// its result over only when it ends with OK while polling is stopped.
void RegisterListEditors(TConfiguration& config, TAppState& state);

} // namespace quarn
