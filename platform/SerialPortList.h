#pragma once
// The serial ports present on the machine, from the kernel's list of
// terminals (/sys/class/tty): every entry backed by a device.
#include <string>
#include <vector>

namespace quarn {

struct TSerialPortInfo {
    std::string Name;         // the port name a channel takes ("ttyUSB0")
    std::string FriendlyName; // "FT232R USB UART (ttyUSB0)": product or driver, then the name
    std::string Description;  // the product, else the driver; empty when neither is known
};

constexpr const char* kSysClassTty = "/sys/class/tty";

// In name order, numbers compared as numbers (ttyS2 before ttyS10). Entries
// without a device link (virtual consoles, ptys) are left out, and so are
// UART slots that the kernel reserves without a chip behind them. A root
// that cannot be read gives an empty list.
std::vector<TSerialPortInfo> ListSerialPorts(const std::string& sysClassTty = kSysClassTty);

} // namespace quarn
