#pragma once
// A stored object identified by a GUID made at its creation (channels, MQTT
// brokers). Bindings hold the GUID, so renaming the object keeps them.
#include "platform/Guid.h"

#include <memory>

namespace quarn {

class TUniqueObject {
public:
    TUniqueObject() : FUniqueNumber(CreateGUID()) {}
    virtual ~TUniqueObject() = default;
    TUniqueObject(const TUniqueObject&) = delete;
    TUniqueObject& operator=(const TUniqueObject&) = delete;

    const TGUID& UniqueNumber() const { return FUniqueNumber; }
    void SetUniqueNumber(const TGUID& guid) { FUniqueNumber = guid; }

    // Copies the GUID; subclasses add their settings.
    virtual void Assign(const TUniqueObject& source) { FUniqueNumber = source.FUniqueNumber; }
    // A new object of the same class with its constructor defaults.
    virtual std::unique_ptr<TUniqueObject> CreateSameKind() const = 0;
    // A copy of this object; with NewUniqueNumber it gets a GUID of its own.
    virtual std::unique_ptr<TUniqueObject> CloneSelf(bool newUniqueNumber) const
    {
        std::unique_ptr<TUniqueObject> clone = CreateSameKind();
        clone->Assign(*this);
        if (newUniqueNumber)
            clone->FUniqueNumber = CreateGUID();
        return clone;
    }

private:
    TGUID FUniqueNumber;
};

} // namespace quarn
