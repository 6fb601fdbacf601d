#pragma once
// The brokers of a configuration (owning) or a list that only refers to
// them, with their unique names, lookup by name or identity, the stored
// "mqttbrokers" element, and the polling thread's start, loop and stop.
#include "engine/MQTTBrokersStore.h"
#include "foundation/ObjLists.h"
#include "mqtt/MQTTBroker.h"
#include "platform/Guid.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

class TMQTTBrokersList : public IMQTTBrokersStore {
public:
    explicit TMQTTBrokersList(bool ownObjects) : FBrokers(ownObjects) {}
    ~TMQTTBrokersList() override { Clear(); }
    TMQTTBrokersList(const TMQTTBrokersList&) = delete;
    TMQTTBrokersList& operator=(const TMQTTBrokersList&) = delete;

    // Adds the broker under a name no other broker has: its own name, or
    // "Брокер" when it has none; a name already taken becomes "Брокер №n"
    // with the smallest free n from 1. The broker takes the final name.
    // Returns the index.
    int AddBroker(TMQTTBroker* broker);
    // Removes the broker itself (freed when owning); a broker not in the
    // list, even one with the GUID of a listed broker, changes nothing.
    void RemoveBroker(TMQTTBroker* broker);
    // Out of range is ignored.
    void DeleteBroker(int index);
    // Exact, case-sensitive; -1 when none.
    int FindBrokerByName(std::string_view name) const override { return FBrokers.FindByKey(name); }
    int FindBrokerByUID(const TGUID& guid) const override;
    // False when no broker has the name.
    bool GetGuidByName(const std::string& name, TGUID& guid) const;
    // nullptr out of range.
    TMQTTBroker* GetItem(int index) const { return FBrokers.GetItem(index); }
    int Count() const override { return FBrokers.Count(); }
    void Clear() override;
    void ClearTopics() override;
    void SetDevices(const TDevicesList* devices) override;

    IMQTTBroker* GetBroker(int index) const override { return GetItem(index); }
    IMQTTBrokerBinding* GetBinding(int index) const override { return GetItem(index); }

    // Reading makes new brokers: for an owning list.
    void LoadSettings(TXmlNode node) override;
    void SaveSettings(TXmlNode node) const override;

    // Every broker in list order; an error of one broker is logged and the
    // others go on.
    void Start() override;
    void Loop() override;
    // The earliest loop a broker in use needs by the clock.
    uint64_t NextLoopTime(uint64_t now) const override;
    void Stop() override;
    void FlushPublished() override;
    void HoldPublishes() override;
    void ReleasePublishes() override;

private:
    template <class TStep>
    void ForEachGuarded(const char* what, TStep&& step);

    TAssociatedObjList<TMQTTBroker> FBrokers;
    // The GUID of the broker at the same index, compared as binary while
    // topics are bound (one look-up for every published tag).
    std::vector<TGUID> FGuids;
};

} // namespace quarn
