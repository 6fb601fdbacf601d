/*
 * Keeps the brokers and a parallel vector of their GUIDs, so that an index found by name, by GUID
 * or by pointer means the same broker in both. Adding and deleting therefore change the two
 * together. Loading feeds each stored element through the same add step that makes names unique,
 * and the polling calls walk the list with one broker's exception kept from the rest.
 */
#include "mqtt/MQTTBrokersList.h"

#include "foundation/AppLog.h"

#include <algorithm>
#include <memory>

namespace quarn {

int TMQTTBrokersList::AddBroker(TMQTTBroker* broker)
{
    std::string name = broker->Name().empty() ? std::string("Брокер") : broker->Name();
    // With "A" and "Брокер №1" listed, a second "A" tries №1, finds it taken and ends as "Брокер
    // №2".
    for (int n = 1; FindBrokerByName(name) >= 0; ++n)
        name = "Брокер №" + std::to_string(n);
    broker->SetName(name);
    FGuids.reserve(FGuids.size() + 1); // so that nothing can fail once the broker is in
    const int index = FBrokers.Add(name, broker);
    // The GUID is copied here only; a lookup doesn't see a later change of the broker's own.
    FGuids.push_back(broker->UniqueNumber());
    return index;
}

void TMQTTBrokersList::RemoveBroker(TMQTTBroker* broker) { DeleteBroker(FBrokers.IndexOf(broker)); }

void TMQTTBrokersList::DeleteBroker(int index)
{
    // Also absorbs a negative index from IndexOf.
    if (index < 0 || index >= Count())
        return;
    FGuids.erase(FGuids.begin() + index);
    FBrokers.Delete(index);
}

int TMQTTBrokersList::FindBrokerByUID(const TGUID& guid) const
{
    // Adding doesn't refuse a repeated GUID; the lowest index wins.
    for (size_t i = 0; i < FGuids.size(); ++i)
        if (FGuids[i] == guid)
            return static_cast<int>(i);
    return -1;
}

bool TMQTTBrokersList::GetGuidByName(const std::string& name, TGUID& guid) const
{
    const int index = FindBrokerByName(name);
    // On failure the caller's guid stays untouched.
    if (index < 0)
        return false;
    guid = FGuids[static_cast<size_t>(index)];
    return true;
}

void TMQTTBrokersList::Clear()
{
    FGuids.clear();
    FBrokers.Clear();
}

void TMQTTBrokersList::ClearTopics()
{
    for (int i = 0; i < Count(); ++i) {
        GetItem(i)->Topics().Clear();
        GetItem(i)->SetInUse(false);
    }
}

void TMQTTBrokersList::SetDevices(const TDevicesList* devices)
{
    for (int i = 0; i < Count(); ++i)
        GetItem(i)->SetDevices(devices);
}

void TMQTTBrokersList::LoadSettings(TXmlNode node)
{
    // Adds to what the list already holds, and takes any child element whatever its tag.
    for (TXmlNode child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        try {
            auto broker = std::make_unique<TMQTTBroker>();
            broker->LoadSettings(child);
            const std::string stored = broker->Name();
            TMQTTBroker* added = broker.get();
            AddBroker(added);
            // Given up only after the add succeeded: if loading or adding throws, the pointer
            // still frees the broker, and the next element is read.
            broker.release();
            // A name taken already: tags bound by that name keep the first.
            if (!stored.empty() && added->Name() != stored)
                AddAppLog("MQTT брокер \"" + stored + "\" назван так же, как брокер перед ним, и переименован в \"" +
                          added->Name() + "\": теги с брокером \"" + stored + "\" публикуются через первый");
        } catch (const std::exception& e) {
            AddAppLog(std::string("Ошибка чтения настроек MQTT брокера: ") + e.what());
        }
    }
}

void TMQTTBrokersList::SaveSettings(TXmlNode node) const
{
    // Appends without removing earlier children, so saving twice into one node stores every broker
    // twice.
    for (int i = 0; i < Count(); ++i)
        GetItem(i)->SaveSettings(node.append_child("broker"));
}

template <class TStep>
void TMQTTBrokersList::ForEachGuarded(const char* what, TStep&& step)
{
    for (int i = 0; i < Count(); ++i) {
        TMQTTBroker* broker = GetItem(i);
        try {
            step(*broker);
        } catch (const std::exception& e) {
            AddAppLog("MQTTBroker " + broker->Name() + " " + what + " Exception: " + e.what());
        } catch (...) {
            AddAppLog("MQTTBroker " + broker->Name() + " " + what + " Exception");
        }
    }
}

void TMQTTBrokersList::Start()
{
    ForEachGuarded("Start", [](TMQTTBroker& broker) { broker.Start(); });
}

void TMQTTBrokersList::Loop()
{
    ForEachGuarded("Loop", [](TMQTTBroker& broker) { broker.Loop(); });
}

uint64_t TMQTTBrokersList::NextLoopTime(uint64_t now) const
{
    // An empty list returns this maximum; brokers answering 500 and 300 give 300.
    uint64_t next = UINT64_MAX;
    for (int i = 0; i < Count(); ++i)
        next = std::min(next, GetItem(i)->NextLoopTime(now));
    return next;
}

void TMQTTBrokersList::FlushPublished()
{
    ForEachGuarded("FlushPublished", [](TMQTTBroker& broker) { broker.FlushPublished(); });
}

// Static calls: they don't go through this list's brokers, so an empty list passes them on too.
void TMQTTBrokersList::HoldPublishes() { TMQTTClient::HoldPublishes(); }

void TMQTTBrokersList::ReleasePublishes() { TMQTTClient::ReleasePublishes(); }

void TMQTTBrokersList::Stop()
{
    ForEachGuarded("Stop", [](TMQTTBroker& broker) { broker.Stop(); });
}

} // namespace quarn
