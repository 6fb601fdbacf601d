#pragma once
// A small copy of the kernel's list of terminals for the port-list tests:
// a USB adapter, a CDC modem, three UARTs, a reserved UART slot without a
// chip, a virtual console and an entry whose device has gone.
#include <filesystem>
#include <fstream>
#include <string>

namespace quarn::test {

// Builds the tree under Root; returns the folder that plays /sys/class/tty.
inline std::string MakeFakeTtyTree(const std::string& root)
{
    namespace fs = std::filesystem;
    const fs::path base(root);
    auto dir = [&](const fs::path& path) { fs::create_directories(base / path); };
    auto file = [&](const fs::path& path, const std::string& text) { std::ofstream(base / path) << text << "\n"; };
    auto link = [&](const fs::path& target, const fs::path& at) { fs::create_directory_symlink(target, base / at); };

    dir("bus/usb-serial/drivers/ftdi_sio");
    dir("bus/usb/drivers/cdc_acm");
    dir("bus/pnp/drivers/serial");
    dir("bus/serial-base/drivers/port");
    dir("class/tty");

    // USB adapter: the product is named on the USB device, the tty hangs below its interface.
    dir("devices/usb1/1-1/1-1:1.0/ttyUSB0");
    file("devices/usb1/1-1/product", "FT232R USB UART");
    link("../../../../../bus/usb-serial/drivers/ftdi_sio", "devices/usb1/1-1/1-1:1.0/ttyUSB0/driver");
    dir("class/tty/ttyUSB0");
    link("../../../devices/usb1/1-1/1-1:1.0/ttyUSB0", "class/tty/ttyUSB0/device");

    // CDC modem with a driver and no product text.
    dir("devices/usb2/2-1:1.0");
    link("../../../bus/usb/drivers/cdc_acm", "devices/usb2/2-1:1.0/driver");
    dir("class/tty/ttyACM0");
    link("../../../devices/usb2/2-1:1.0", "class/tty/ttyACM0/device");

    // UARTs behind the kernel's generic serial-port layer.
    for (const char* name : {"ttyS0", "ttyS2", "ttyS10", "ttyS1"}) {
        const std::string n = name;
        const fs::path chip = "devices/pnp0/" + n;
        const fs::path port = chip / "port";
        dir(port);
        link("../../../bus/pnp/drivers/serial", chip / "driver");
        link("../../../../bus/serial-base/drivers/port", port / "driver");
        link("../../../../bus/serial-base", port / "subsystem");
        dir("class/tty/" + n);
        link("../../../" + port.string(), "class/tty/" + n + "/device");
        file("class/tty/" + n + "/type", n == "ttyS1" ? "0" : "4");
    }

    dir("class/tty/tty0");                                              // a virtual console: no device
    dir("class/tty/ttyGone");
    link("../../../devices/unplugged", "class/tty/ttyGone/device");    // the device has gone
    return (base / "class/tty").string();
}

} // namespace quarn::test
