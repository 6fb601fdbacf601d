// An OPC client in its own process for the end-to-end test of browsing,
// item properties and item reads and writes: connects to the running
// server on the message bus, walks the address space down to the tags of
// DEVICE (group "G": "Fixed" read-only, "Level" writable), reads "Level"
// until it holds EXPECTED, writes it NEW and writes the read-only tag, and
// writes what it got to FILE, one line each.
//   opc_items_client FILE DEVICE EXPECTED NEW
#include "opc/OpcServerRegistration.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcIds.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/dbus/ComBus.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quarn;

namespace {

std::ofstream gOut;

// The flush after each line leaves every finished step in FILE even if the process later hangs or
// dies.
void Line(const std::string& text) { gOut << text << std::endl; }

// The cast to an unsigned type keeps a failing (negative) HRESULT at eight digits, so E_INVALIDARG
// gives "80070057".
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// Takes one name per call until Next returns something other than S_OK, and frees each string once
// it is copied. A null enumerator gives an empty text, so a refused browse can still be logged.
std::string Joined(IEnumString* names)
{
    std::string all;
    LPWSTR text = nullptr;
    uint32_t fetched = 0;
    while (names && names->Next(1, &text, &fetched) == S_OK && fetched == 1) {
        all += (all.empty() ? "" : ",") + WideStringToUtf8(text);
        CoTaskMemFree(text);
    }
    return all;
}

// The empty pattern, VT_EMPTY and 0 switch off the filters by name, type and access rights. The
// list depends on the browse position that Run has set on the same object beforehand.
std::string BrowseList(IOPCBrowseServerAddressSpace& space, OPCBROWSETYPE type)
{
    TComPtr<IEnumString> names;
    const HRESULT hr = space.BrowseOPCItemIDs(type, u"", VT_EMPTY, 0, names.Put());
    return Hex(hr) + " " + Joined(names.Get());
}

// One value of an item read by IOPCItemIO: value text, quality and error.
std::string ReadOne(IOPCItemIO& io, const std::u16string& id, uint16_t& quality, std::string& value)
{
    LPCWSTR ids[] = {id.c_str()};
    // A maximum age of 0 asks for a fresh value from the device rather than a cached one.
    const uint32_t ages[] = {0};
    Variant* values = nullptr;
    uint16_t* qualities = nullptr;
    FILETIME* stamps = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = io.Read(1, ids, ages, &values, &qualities, &stamps, &errors);
    std::string result = Hex(hr);
    // The arrays are read only after a successful call. S_FALSE counts as success too, so the
    // item's own error is added to the result. If the call fails, value and quality keep what the
    // caller had in them.
    if (SUCCEEDED(hr)) {
        value = values[0].IsNull() || values[0].IsEmpty() ? std::string() : VarToStr(values[0]);
        quality = qualities[0];
        result += " " + Hex(errors[0]);
        FreeTaskMemRecords(values, 1);
        CoTaskMemFree(qualities);
        CoTaskMemFree(stamps);
        CoTaskMemFree(errors);
    }
    return result;
}

// Apart from a failed activation, which returns 3, a failing HRESULT is logged and does not choose
// the exit code: the test judges the lines. The steps build on each other, since the browse
// position lives in the server object and the item ID found while browsing serves the later
// property, read and write calls.
int Run(const std::string& device, const std::string& expected, int newValue)
{
    CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    TComPtr<IOPCServer> server;
    const HRESULT activated =
        bus.CreateInstance(kOpcServerBusName, CLSID_QuarnServer, IOPCServer::IID, reinterpret_cast<void**>(server.Put()));
    Line("activate " + Hex(activated));
    if (FAILED(activated))
        return 3;

    const TComPtr<IOPCBrowseServerAddressSpace> space = server.As<IOPCBrowseServerAddressSpace>();
    // By the OPC standard 1 means a hierarchical address space, the kind in which the moves down
    // below make sense.
    OPCNAMESPACETYPE organization{};
    const HRESULT organized = space->QueryOrganization(&organization);
    Line("organization " + Hex(organized) + " " + std::to_string(organization));
    Line("root branches " + BrowseList(*space, OPC_BRANCH));
    // Moves the position from the root to the device; the next lists are relative to it, so they
    // show the device's children.
    Line("down " + Hex(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, Utf8ToUtf16(device).c_str())));
    Line("device branches " + BrowseList(*space, OPC_BRANCH));
    Line("down G " + Hex(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"G")));
    Line("leaves " + BrowseList(*space, OPC_LEAF));
    {
        TComPtr<IEnumString> writable;
        // A flat browse gives full item IDs instead of names. The pattern has to match the ".L" in
        // "PLC.G.Level" despite its lower-case letter, and OPC_WRITEABLE leaves out the read-only
        // tags.
        space->BrowseOPCItemIDs(OPC_FLAT, u"*.l*", VT_EMPTY, OPC_WRITEABLE, writable.Put());
        Line("flat writable " + Joined(writable.Get()));
    }
    LPWSTR itemId = nullptr;
    // Resolves the bare name against the current position: "Level" below PLC and G becomes
    // "PLC.G.Level".
    const HRESULT found = space->GetItemID(u"Level", &itemId);
    Line("item id " + Hex(found) + " " + WideStringToUtf8(itemId));
    // Copied before the server's string is freed, because the ID is needed until the end of the
    // run.
    const std::u16string level(WideStringView(itemId));
    CoTaskMemFree(itemId);
    // Level is a leaf, so there is nothing to go down into and the server has to refuse the move.
    Line("up at leaf level " + Hex(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"Level")));

    // Browse (DA 3.0) one element at a time, with the leaf's properties.
    const TComPtr<IOPCBrowse> browse = server.As<IOPCBrowse>();
    // Browse takes the full ID of the branch and does not use the position set above.
    const std::u16string group = Utf8ToUtf16(device) + u".G";
    LPWSTR point = nullptr;
    // A null point starts at the beginning; each call replaces it with the place to go on from,
    // which the next round hands back. Three tags at one element a page take three rounds, and the
    // limit of four stops a server that keeps returning a point.
    for (int page = 0; page < 4; ++page) {
        bool more = true;
        uint32_t count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        // In the OPC standard property 1 is the data type and 5 the access rights.
        const uint32_t ids[] = {1, 5};
        // The flags false and true ask for just the listed properties, but with their values.
        const HRESULT hr = browse->Browse(group.c_str(), &point, 1, OPC_BROWSE_FILTER_ALL, u"", u"", false, true, 2, ids,
                                          &more, &count, &elements);
        std::string text = "browse " + Hex(hr) + " " + std::to_string(count);
        for (uint32_t i = 0; i < count; ++i) {
            text += " " + WideStringToUtf8(elements[i].szItemID) + " flags " + std::to_string(elements[i].dwFlagValue);
            for (uint32_t p = 0; p < elements[i].ItemProperties.dwNumProperties; ++p)
                text += " p" + std::to_string(elements[i].ItemProperties.pItemProperties[p].dwPropertyID) + "=" +
                        VarToStr(elements[i].ItemProperties.pItemProperties[p].vValue);
        }
        Line(text + " next '" + WideStringToUtf8(point) + "'");
        FreeBrowseElements(elements, count);
        if (WideStringView(point).empty())
            break;
    }
    CoTaskMemFree(point);
    // A point the server did not issue has to be refused. It is allocated as task memory because
    // the parameter is in and out: the callee may replace it, and the caller frees what is left.
    point = TaskMemWideString(std::u16string_view(u"first"));
    {
        bool more = false;
        uint32_t count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        Line("browse bad point " + Hex(browse->Browse(group.c_str(), &point, 0, OPC_BROWSE_FILTER_ALL, u"", u"", false,
                                                      false, 0, nullptr, &more, &count, &elements)));
        FreeBrowseElements(elements, count);
    }
    CoTaskMemFree(point);

    const TComPtr<IOPCItemProperties> properties = server.As<IOPCItemProperties>();
    {
        uint32_t count = 0;
        uint32_t* ids = nullptr;
        LPWSTR* descriptions = nullptr;
        VARTYPE* types = nullptr;
        const HRESULT hr = properties->QueryAvailableProperties(level.c_str(), &count, &ids, &descriptions, &types);
        std::string text = "available " + Hex(hr);
        for (uint32_t i = 0; i < count; ++i) {
            text += " " + std::to_string(ids[i]) + ":" + std::to_string(types[i]);
            // Each description is its own allocation, so the strings go first and the array that
            // holds them after the loop.
            CoTaskMemFree(descriptions[i]);
        }
        Line(text);
        CoTaskMemFree(ids);
        CoTaskMemFree(descriptions);
        CoTaskMemFree(types);
    }
    {
        // 99 is an ID the tag does not have. It makes the whole call S_FALSE and sets an error in
        // its own slot, while the other three values still arrive.
        const uint32_t ids[] = {1, 5, 6, 99};
        Variant* values = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = properties->GetItemProperties(level.c_str(), 4, ids, &values, &errors);
        std::string text = "properties " + Hex(hr);
        for (uint32_t i = 0; SUCCEEDED(hr) && i < 4; ++i)
            text += " " + (values[i].IsEmpty() ? std::string("-") : VarToStr(values[i])) + "/" + Hex(errors[i]);
        Line(text);
        FreeTaskMemRecords(values, SUCCEEDED(hr) ? 4u : 0u);
        CoTaskMemFree(errors);
    }

    // The polled value, once the device has answered.
    const TComPtr<IOPCItemIO> io = server.As<IOPCItemIO>();
    // Tries up to 400 times with 50 ms between, about 20 seconds plus the calls, until the quality
    // is 0xC0 (192, good) and the text matches. Running out of tries is no error here: the last
    // result is logged and the comparison in the test fails.
    const auto readUntil = [&](const std::string& wanted, const std::string& label) {
        uint16_t quality = 0;
        std::string value, result;
        for (int i = 0; i < 400; ++i) {
            result = ReadOne(*io, level, quality, value);
            if (quality == 0xC0 && value == wanted)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Line(label + " " + result + " " + value + " quality " + std::to_string(quality));
    };
    readUntil(expected, "read");

    const std::u16string fixed = group + u".Fixed";
    // One request mixes a writable tag, a read-only one and an unknown ID, to show that each gets
    // its own error and the refused ones do not block the first.
    LPCWSTR ids[] = {level.c_str(), fixed.c_str(), u"No.Such.Tag"};
    OPCITEMVQT vqts[3];
    vqts[0].vDataValue = Variant(newValue);
    vqts[1].vDataValue = Variant(newValue);
    vqts[2].vDataValue = Variant(newValue);
    HRESULT* errors = nullptr;
    const HRESULT written = io->WriteVQT(3, ids, vqts, &errors);
    Line("write " + Hex(written) + (errors ? " " + Hex(errors[0]) + " " + Hex(errors[1]) + " " + Hex(errors[2]) : ""));
    CoTaskMemFree(errors);
    // Waits for the new value to come back before the next request, which would otherwise
    // overwrite it unseen.
    readUntil(std::to_string(newValue), "read after write");

    // One request of 33 writes of the tag: the device takes 32, the last is refused.
    std::vector<LPCWSTR> many(33, level.c_str());
    std::vector<OPCITEMVQT> values(33);
    for (OPCITEMVQT& vqt : values)
        vqt.vDataValue = Variant(newValue + 1);
    // The value is one higher than in the first write, so the two can be told apart in the device.
    const HRESULT flooded = io->WriteVQT(33, many.data(), values.data(), &errors);
    // Slots 0, 31 and 32 are the first write, the last accepted one and the refused one.
    Line("write 33 " + Hex(flooded) + (errors ? " " + Hex(errors[0]) + " " + Hex(errors[31]) + " " + Hex(errors[32]) : ""));
    CoTaskMemFree(errors);
    Line("done");
    return 0;
}

} // namespace

// Exit codes: 2 for wrong arguments, 1 for an exception, otherwise what Run returns. The output
// file is opened before the try block so that the catch can log to it, for instance when NEW is
// not a number.
int main(int argc, char** argv)
{
    RegisterOpcBusInterfaces();
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE DEVICE EXPECTED NEW\n", argv[0]);
        return 2;
    }
    gOut.open(argv[1], std::ios::app);
    try {
        return Run(argv[2], argv[3], std::stoi(argv[4]));
    } catch (const std::exception& e) {
        Line(std::string("failed ") + e.what());
        return 1;
    }
}
