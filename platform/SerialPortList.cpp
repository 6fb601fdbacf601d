#include "platform/SerialPortList.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace quarn {

namespace {

namespace fs = std::filesystem;

// The first line of a small attribute file; empty when it cannot be read.
std::string ReadAttribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

std::string LinkName(const fs::path& link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// What names the port: the product of the device or of the nearest device
// above it (a USB adapter names itself on the USB device, not on its
// interface), else the nearest driver that is not the kernel's generic
// serial-port layer.
std::string DescribeDevice(const fs::path& device)
{
    std::error_code ec;
    fs::path dir = fs::canonical(device, ec);
    if (ec)
        return {};
    std::string driver;
    for (int level = 0; level < 4 && dir.has_relative_path(); ++level, dir = dir.parent_path()) {
        if (const std::string product = ReadAttribute(dir / "product"); !product.empty())
            return product;
        if (const std::string interface = ReadAttribute(dir / "interface"); !interface.empty())
            return interface;
        if (driver.empty() && LinkName(dir / "subsystem") != "serial-base")
            driver = LinkName(dir / "driver");
    }
    return driver;
}

// Splits "ttyS10" into "ttyS" and 10 for the order.
std::pair<std::string, unsigned long> SortKey(const std::string& name)
{
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    const std::string number = name.substr(digits);
    if (number.empty() || number.size() > 9)
        return {name, 0};
    return {name.substr(0, digits), std::stoul(number)};
}

} // namespace

std::vector<TSerialPortInfo> ListSerialPorts(const std::string& sysClassTty)
{
    std::vector<TSerialPortInfo> ports;
    std::error_code ec;
    for (fs::directory_iterator it(sysClassTty, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const fs::path device = entry / "device";
        std::error_code linkError;
        if (!fs::exists(device, linkError))
            continue;
        // Legacy UART slots are listed with a device but with type 0 (no chip).
        if (ReadAttribute(entry / "type") == "0")
            continue;
        TSerialPortInfo info;
        info.Name = entry.filename().string();
        info.Description = DescribeDevice(device);
        info.FriendlyName = (info.Description.empty() ? std::string("Последовательный порт") : info.Description) +
                            " (" + info.Name + ")";
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(),
              [](const TSerialPortInfo& a, const TSerialPortInfo& b) { return SortKey(a.Name) < SortKey(b.Name); });
    return ports;
}

} // namespace quarn
