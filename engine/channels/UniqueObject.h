#pragma once
// A stored object identified by a GUID made at its creation (channels, MQTT
// brokers). Bindings hold the GUID, so renaming the object keeps them.
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace quarn {

class TUniqueObject {
public:
    TUniqueObject() : FUniqueNumber(CreateGUID()) {}
    virtual ~TUniqueObject() = default;
    TUniqueObject(const TUniqueObject&) = delete;
    TUniqueObject& operator=(const TUniqueObject&) = delete;

    const TGUID& UniqueNumber() const { return FUniqueNumber; }
    void SetUniqueNumber(const TGUID& guid) { ChangeUniqueNumber(guid); }

    // Copies the GUID; subclasses add their settings.
    virtual void Assign(const TUniqueObject& source) { ChangeUniqueNumber(source.FUniqueNumber); }
    // A new object of the same class with its constructor defaults.
    virtual std::unique_ptr<TUniqueObject> CreateSameKind() const = 0;
    // A copy of this object; with NewUniqueNumber it gets a GUID of its own.
    virtual std::unique_ptr<TUniqueObject> CloneSelf(bool newUniqueNumber) const
    {
        std::unique_ptr<TUniqueObject> clone = CreateSameKind();
        clone->Assign(*this);
        if (newUniqueNumber)
            clone->ChangeUniqueNumber(CreateGUID());
        return clone;
    }

    // Counts the changes of any object's GUID after its creation, so that
    // an index by GUID knows when it may be stale.
    static uint64_t GuidChanges() { return FGuidChanges.load(std::memory_order_acquire); }

private:
    void ChangeUniqueNumber(const TGUID& guid)
    {
        if (guid == FUniqueNumber)
            return;
        FUniqueNumber = guid;
        FGuidChanges.fetch_add(1, std::memory_order_acq_rel);
    }

    TGUID FUniqueNumber;
    static inline std::atomic<uint64_t> FGuidChanges{0};
};

} // namespace quarn
