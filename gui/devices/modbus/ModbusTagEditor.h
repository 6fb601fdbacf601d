#pragma once
// The editor of a Modbus register tag: its tables (value types, data
// spaces, byte orders) and the form declaration over the editor's own tag.
#include "drivers/modbus/ModbusFormat.h"
#include "gui/devices/Frames.h"
#include "platform/Variant.h"

#include <string>
#include <vector>

namespace quarn {

class TModbusRegister;

// One item of "Тип данных": what choosing it sets.
struct TModbusTypeItem {
    const char* Text;
    VARTYPE Type;
    bool UnixTime = false;                    // dates only
    TModbusStringType StringType = mstASCII; // strings only
};
const std::vector<TModbusTypeItem>& ModbusTagTypes();
// The item that shows a tag's type (item 0 for a type not in the list).
int ModbusTypeItemOf(const TModbusRegister& tag);
void ApplyModbusTypeItem(TModbusRegister& tag, int item);

// "Команда чтения": the spaces a tag of that type may lie in, by item.
struct TSpaceItem {
    const char* Text;
    TModbusSpaceType Space;
};
std::vector<TSpaceItem> ModbusSpaceItems(bool isBool);

// "Формат данных": the byte orders of a value of that many registers (a
// string offers the 16-bit ones), and the order chosen for a tag whose
// stored order is not among them.
std::vector<TModbusFormat> ModbusByteOrders(int registers);
TModbusFormat DefaultByteOrder(int registers);
// The registers that decide a tag's byte orders.
int ByteOrderRegisters(const TModbusRegister& tag);

// The longest text a tag holds, in registers (one request's worth).
constexpr int kMaxStringRegisters = 125;

void BuildModbusTagEditor(TFormModel& form, TTag& tag, const TEditContext& context);

} // namespace quarn
