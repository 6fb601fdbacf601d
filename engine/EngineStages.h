#pragma once
// What the engine's staged start and stop ask of the loaded configuration.
// Each start operation that fails half-way may leave part of its work done;
// its undo operation must then take back whatever part was done, and undo
// operations must do nothing for work that was never done.
#include "foundation/AuxilThread.h"

#include <memory>

namespace quarn {

class IEngineStages {
public:
    virtual ~IEngineStages() = default;

    // One channel-settings device per channel visible to OPC / their removal.
    virtual void AddChannelsDevices() = 0;
    virtual void RemoveChannelsDevices() = 0;
    // The global tag list built from all devices / emptied.
    virtual void UpdateGlobalTagsList() = 0;
    virtual void ClearGlobalTagsList() = 0;
    // The full names of every device's tags computed again.
    virtual void UpdateTagsNames() = 0;
    // The MQTT topics and the list of published tags (kept until the next start).
    virtual void PrepareMQTTTopics() = 0;
    // The channels bound to a device opened / closed.
    virtual void StartChannels() = 0;
    virtual void StopChannels() = 0;
    // Every device started (Manual: every tag counts as referenced) /
    // stopped, with its pending write tasks failed.
    virtual void StartDevices(bool manual) = 0;
    virtual void StopDevices() = 0;
    // The one polling thread, made but not started.
    virtual std::unique_ptr<TAuxilThread> CreateProcessThread() = 0;
};

} // namespace quarn
