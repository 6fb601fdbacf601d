#pragma once
// Task memory for what OPC methods hand to clients, and an item's access
// rights in the server's form and the interfaces' form.
#include "opc/interfaces/OpcDa.h"
#include "platform/com/TaskMem.h"

#include <cstddef>
#include <cstdint>

namespace quarn {

// EOpcError E_OUTOFMEMORY when no memory is given.
void* TaskMemAlloc(size_t size);
// The same, cleared to zero.
void* TaskMemAllocZero(size_t size);
// Frees the memory when Memory is set and clears it.
template <class T>
void TaskMemFree(T*& memory) noexcept
{
    CoTaskMemFree(const_cast<void*>(static_cast<const void*>(memory)));
    memory = nullptr;
}

// The set of iaRead (OPC_READABLE) and iaWrite (OPC_WRITEABLE). Both
// conversions keep the low byte as it is, unknown bits included.
struct TAccessRights {
    uint8_t Bits = 0;

    bool Read() const { return (Bits & OPC_READABLE) != 0; }
    bool Write() const { return (Bits & OPC_WRITEABLE) != 0; }
    friend bool operator==(TAccessRights, TAccessRights) = default;
};

constexpr TAccessRights iaRead{OPC_READABLE};
constexpr TAccessRights iaWrite{OPC_WRITEABLE};
constexpr TAccessRights operator|(TAccessRights a, TAccessRights b) { return {static_cast<uint8_t>(a.Bits | b.Bits)}; }

inline uint32_t AccessRightsToOpc(TAccessRights rights) { return rights.Bits; }
inline TAccessRights OpcToAccessRights(uint32_t rights) { return {static_cast<uint8_t>(rights & 0xFF)}; }

} // namespace quarn
