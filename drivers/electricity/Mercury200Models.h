/*
 * Three thin device classes over TMercury20x. They differ in the kind set by the constructor, the
 * displayed type name and the dictionary that Table() hands to the base class.
 */
#pragma once
// The three Mercury 200-family models: the driver with each model's
// dictionary ("mercury200", "mercury203", "mercury206").
#include "drivers/electricity/Mercury20x.h"

namespace quarn {

inline constexpr TDeviceKindId dtMercury200{46, "mercury200"};
inline constexpr TDeviceKindId dtMercury203{47, "mercury203"};
inline constexpr TDeviceKindId dtMercury206{48, "mercury206"};

class TMercury200 : public TMercury20x {
public:
    TMercury200() { SetDeviceType(dtMercury200); }
    std::string GetDeviceTypeString() const override { return "Меркурий 200"; }
    // Names the concrete class, so that the copy keeps this model's Table() and type name.
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TMercury200>(); }

protected:
    // Virtual, so this override is not yet in effect while the TMercury20x constructor runs; the
    // base can reach the dictionary only after construction.
    const TMerc200Table& Table() const override;
};

class TMercury203 : public TMercury20x {
public:
    TMercury203() { SetDeviceType(dtMercury203); }
    std::string GetDeviceTypeString() const override { return "Меркурий 203"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TMercury203>(); }

protected:
    const TMerc200Table& Table() const override;
};

class TMercury206 : public TMercury20x {
public:
    TMercury206() { SetDeviceType(dtMercury206); }
    std::string GetDeviceTypeString() const override { return "Меркурий 206"; }
    std::unique_ptr<TDevice> CloneSelf() const override { return CloneAs<TMercury206>(); }

protected:
    const TMerc200Table& Table() const override;
};

// Registers the three kinds with the device factory.
void RegisterMercury20xDrivers();

} // namespace quarn
