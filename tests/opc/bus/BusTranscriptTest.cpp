// Every OPC method through a proxy and back, on a private bus: what the
// client wrote, what went on the bus both ways, what the object received
// and what the client was handed, compared with a golden transcript per
// interface group. The wire form of the interfaces may change only on
// purpose; to write new golden files run with QUARN_WRITE_GOLDEN=1 and
// review the difference.
#include "opc/bus/OpcBusInterfaces.h"
#include "platform/MainThreadQueue.h"
#include "platform/dbus/ComBus.h"
#include "tests/opc/bus/TranscriptFakes.h"
#include "tests/opc/bus/TranscriptText.h"
#include "tests/support/DbusDaemon.h"

#include <gtest/gtest.h>

#include <concepts>
#include <cstdlib>
#include <map>

namespace quarn::test {
namespace {

// Runs OPC calls through proxies over a private bus and compares the text they leave with golden
// files. A test gets an interface from Proxy for one of the paths below; its calls travel from the
// client connection to Serve, which notes the request, passes it to the fake registered for the
// path and notes the reply. Back in the test, Answer adds the result and the outs as the client
// got them. The globals gHandOutNone and gNextResult steer the fakes, so they are set before the
// call they are meant for. ExpectGolden ends each test.
constexpr const char* kServerPath = "/fake/server";
constexpr const char* kGroupPath = "/fake/group";
constexpr const char* kEnumPath = "/fake/enum";
constexpr const char* kBrowserPath = "/fake/browser";
constexpr const char* kSinksPath = "/fake/sinks";

// Takes outs that are already text, for calls whose result was stored first. Where the call itself
// stands in the argument list, the overload below takes a lambda instead: C++ does not fix the
// order in which arguments are evaluated, so a text built there could read an out before the call
// had filled it. That lambda runs whatever the result is, so the outs it reads must be initialised
// even for a call that fails.
void Answer(HRESULT hr, const std::string& outs = {}) { Note("  hr " + Hex(hr) + (outs.empty() ? "" : " " + outs)); }

// The outs shown once the call has made them.
template <class Show>
requires std::invocable<Show>
void Answer(HRESULT hr, Show&& show) { Answer(hr, std::string(show())); }

// Notes just whether an object came back. A pointer value would differ from run to run and could
// not be compared with a golden file.
std::string Object(const TComPtr<IUnknown>& object) { return object ? "object" : "no object"; }

// The array does not know its own length, so count has to be the number of values the call handed
// out.
std::string Values(const Variant* values, uint32_t count)
{
    return List(values, count, [](const Variant& v) { return Text(v); });
}

// Also used with a count of 1 for a single time handed out by pointer, as GetHistorianStatus does.
std::string Stamps(const FILETIME* stamps, uint32_t count)
{
    return List(stamps, count, [](FILETIME t) { return Text(t); });
}

// Reads the strings without taking them over; the caller still frees them with FreeTexts, after
// the text has been made.
std::string Texts(const LPWSTR* texts, uint32_t count)
{
    return List(texts, count, [](LPCWSTR t) { return Text(t); });
}

// Each string is a block of its own besides the array that points to them, so the strings go
// first, while the array can still be read. A null array skips the loop whatever the count says,
// and CoTaskMemFree accepts null.
void FreeTexts(LPWSTR* texts, uint32_t count)
{
    for (uint32_t i = 0; texts && i < count; ++i)
        CoTaskMemFree(texts[i]);
    CoTaskMemFree(texts);
}

// The set's own error comes first, then its properties with their fields parted by slashes: type 5
// with ID 2 begins 5/2/. The order of the fields is part of the golden files, so changing it here
// changes those files although the wire form stays the same.
std::string SetText(const OPCITEMPROPERTIES& set)
{
    return Hex(set.hrErrorID) + List(set.pItemProperties, set.dwNumProperties, [](const OPCITEMPROPERTY& p) {
               return std::to_string(p.vtDataType) + "/" + std::to_string(p.dwPropertyID) + "/" + Text(p.szItemID) +
                   "/" + Text(p.szDescription) + "/" + Text(p.vValue) + "/" + Hex(p.hrErrorID);
           });
}

// The three arrays inside an item run in parallel and share dwCount as their length. Their lists
// follow each other without a separator, after the client handle and the aggregate.
std::string HdaItemsText(const OPCHDA_ITEM* items, uint32_t count)
{
    return List(items, count, [](const OPCHDA_ITEM& item) {
        return std::to_string(item.hClient) + "/" + std::to_string(item.haAggregate) + "/" +
            Stamps(item.pftTimeStamps, item.dwCount) + Numbers(item.pdwQualities, item.dwCount) +
            Values(item.pvDataValues, item.dwCount);
    });
}

// Makes a time given as text. The stamp is set to 1 all the same, so it would show in the
// transcript if it were carried along with the text. The cast only drops const: the text is
// neither copied nor owned, must outlive the time and must not be written through.
OPCHDA_TIME TextTime(const char16_t* text)
{
    OPCHDA_TIME time;
    time.bString = true;
    time.szTime = const_cast<LPWSTR>(text);
    time.ftTime = FILETIME::FromValue(1);
    return time;
}

// The counterpart of TextTime: the stamp holds the time and bString keeps its initial value. The
// text "ignored" is a marker that would be seen in the transcript if it went on the bus.
OPCHDA_TIME StampTime(uint64_t value)
{
    OPCHDA_TIME time;
    time.szTime = const_cast<LPWSTR>(u"ignored");
    time.ftTime = FILETIME::FromValue(value);
    return time;
}

// Gives each test a bus daemon of its own with two connections, one serving the fakes and one for
// the client's proxies, so that names, objects and pending calls of one test cannot reach the
// next.
class BusTranscriptTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. TearDown undoes neither the queue nor the
    // interface tables, so they are not set up again for each test.
    static void SetUpTestSuite()
    {
        CreateMainThreadQueue();
        RegisterOpcBusInterfaces();
    }

    // The fakes are in the map before the server connection starts to serve, and the server is
    // serving before the client connects; a call can therefore find its object from the first one
    // on.
    void SetUp() override
    {
        // The transcript is a global and would otherwise begin with the lines of the test before.
        gTranscript.clear();
        FObjects[kServerPath] = MakeFakeServer();
        FObjects[kGroupPath] = MakeFakeGroup();
        FObjects[kEnumPath] = MakeFakeItemEnum();
        FObjects[kBrowserPath] = MakeFakeHdaBrowser();
        FObjects[kSinksPath] = MakeFakeSinks();
        FDaemon = std::make_unique<TDbusDaemon>();
        FServer = std::make_unique<TBusConnection>(FDaemon->Address());
        // The prefix covers the five object paths, and Serve tells them apart by the full path.
        // The handler keeps this, so the connection must not outlive the fixture.
        FServer->Serve("/fake", [this](const TBusCall& call) { return Serve(call); });
        FClient = std::make_unique<TBusConnection>(FDaemon->Address());
        FClientBus = std::make_unique<TComBus>(*FClient);
    }

    // Takes things down in the reverse order of their making: the client bus works on *FClient and
    // goes before it, both connections go before the daemon they are connected to, and the fakes
    // go once no connection can bring a call for them.
    void TearDown() override
    {
        FClientBus.reset();
        FClient.reset();
        FServer.reset();
        FDaemon.reset();
        FObjects.clear();
        // These globals outlive the fixture. ServerAndCommon, for one, ends with gHandOutNone
        // still set, and a test that stops early could leave either behind.
        gHandOutNone = false;
        gNextResult = S_OK;
    }

    // The server's side: the call as it came, the object's answer as it goes.
    TBusReply Serve(const TBusCall& call)
    {
        if (call.Interface == BusInterfaceName("IUnknown"))
            return TBusReply::Good({TBusValue::Int32(S_OK)}); // releases of proxies: not part of the transcript
        // Noted before the object is called, so the request stands above whatever the fake itself
        // notes. The reply follows below, and the client's hr line comes after that, once the
        // proxy's call has returned.
        Note("  > " + call.Member + " (" + call.Signature + ") " + RawText(call.Args));
        // find, not operator[]: an unknown path must get an error reply, while operator[] would
        // add an empty object under that path.
        const auto it = FObjects.find(call.Path);
        TBusReply reply = it == FObjects.end() ? TBusReply::Error(BusErrorUnknownObject, call.Path)
                                               : InvokeBusCall(it->second.Get(), call, {nullptr, call.Sender});
        // A good reply is shown with the signature worked out from its values, so a changed type
        // is seen even where the values print alike. An error reply has its name and text instead.
        Note("  < " +
             (reply.Ok() ? "(" + SignatureOf(reply.Values) + ") " + RawText(reply.Values)
                         : reply.ErrorName + " " + reply.ErrorText));
        return reply;
    }

    // Imports the object by the server connection's unique name, its path and the interface's IID,
    // then asks the proxy for that interface. Several interfaces can be had from one path;
    // kServerPath serves most of the tests this way.
    template <class I>
    TComPtr<I> Proxy(const char* path)
    {
        TComPtr<IUnknown> proxy = FClientBus->Import(FServer->UniqueName(), path, I::IID, 30000);
        return proxy.As<I>();
    }

    // Has to be the last step of a test, since lines noted later would not be compared. When new
    // files are written, the text is stored first and then read back, so the comparison also
    // checks that it survived the round trip. The name becomes the file name, so two tests with
    // one name would overwrite each other's file.
    void ExpectGolden(const std::string& name)
    {
        const std::string golden = std::string(QUARN_GOLDEN_DIR) + "/" + name + ".txt";
        if (std::getenv("QUARN_WRITE_GOLDEN"))
            WriteFile(golden, gTranscript);
        EXPECT_EQ(gTranscript, ReadFile(golden));
    }

    // Holds a reference to each fake for the length of the test; Serve passes on a bare pointer
    // taken from here.
    std::map<std::string, TComPtr<IUnknown>> FObjects;
    // The members from here on are declared in the order they are made, so that even without
    // TearDown they would be destroyed the right way round: client bus, connections, then daemon,
    // with the fakes last.
    std::unique_ptr<TDbusDaemon> FDaemon;
    std::unique_ptr<TBusConnection> FServer;
    std::unique_ptr<TBusConnection> FClient;
    std::unique_ptr<TComBus> FClientBus;
};

// IOPCServer and IOPCCommon are asked for at the same path, so both proxies lead to one fake.
TEST_F(BusTranscriptTest, ServerAndCommon)
{
    const TComPtr<IOPCServer> server = Proxy<IOPCServer>(kServerPath);
    {
        Note("AddGroup with a time bias and a deadband");
        OPCHANDLE handle = 0;
        uint32_t revised = 0;
        TComPtr<IUnknown> group;
        // Bias and deadband are passed by pointer because they are optional; the next block leaves
        // both out with null. 12.5 has an exact binary form, so no rounding shows in the text.
        const int32_t bias = -60;
        const float deadband = 12.5f;
        const HRESULT hr = server->AddGroup(u"группа", true, 1000, 3, &bias, &deadband, 1049, &handle, &revised,
                                            IOPCGroupStateMgt::IID, group.Put());
        Answer(hr, std::to_string(handle) + " " + std::to_string(revised) + " " + Object(group));
    }
    {
        Note("AddGroup without bias and deadband, refused by the object");
        // The outs start at 1, not 0, so the transcript tells a refused call that clears them from
        // one that leaves them alone.
        OPCHANDLE handle = 1;
        uint32_t revised = 1;
        TComPtr<IUnknown> group;
        gNextResult = E_OUTOFMEMORY;
        const HRESULT hr = server->AddGroup(nullptr, false, 0, 0, nullptr, nullptr, 0, &handle, &revised,
                                            IOPCItemMgt::IID, group.Put());
        Answer(hr, std::to_string(handle) + " " + std::to_string(revised) + " " + Object(group));
    }
    {
        Note("AddGroup without a place for the handle");
        TComPtr<IUnknown> group;
        uint32_t revised = 0;
        // With no place for the handle there is nothing to show but the result. Whether a request
        // line stands above it tells if the call got as far as the object.
        Answer(
            server->AddGroup(u"g", true, 1, 1, nullptr, nullptr, 0, nullptr, &revised, IOPCItemMgt::IID, group.Put()));
    }
    {
        Note("GetErrorString");
        LPWSTR text = nullptr;
        const HRESULT hr = server->GetErrorString(OPC_E_BADTYPE, 1049, &text);
        Answer(hr, Text(text));
        CoTaskMemFree(text);
    }
    {
        Note("GetGroupByName");
        TComPtr<IUnknown> group;
        gNextResult = E_INVALIDARG;
        Answer(server->GetGroupByName(u"нет", IOPCItemMgt::IID, group.Put()), [&] { return Object(group); });
    }
    {
        Note("GetStatus");
        OPCSERVERSTATUS* status = nullptr;
        const HRESULT hr = server->GetStatus(&status);
        // The fields are read only if a record came back; the word null in the transcript stands
        // for none.
        Answer(hr,
               status ? Text(status->ftStartTime) + " " + Text(status->ftCurrentTime) + " " +
                       Text(status->ftLastUpdateTime) + " " + std::to_string(status->dwServerState) + " " +
                       std::to_string(status->dwGroupCount) + " " + std::to_string(status->dwBandWidth) + " " +
                       std::to_string(status->wMajorVersion) + "." + std::to_string(status->wMinorVersion) + "." +
                       std::to_string(status->wBuildNumber) + " " + std::to_string(status->wReserved) + " " +
                       Text(status->szVendorInfo)
                      : "null");
        FreeServerStatus(status);
    }
    {
        Note("GetStatus refused");
        OPCSERVERSTATUS* status = nullptr;
        gNextResult = E_FAIL;
        // Shows whether a refused call hands out a record all the same. Both words are literals,
        // which Answer turns into a string.
        Answer(server->GetStatus(&status), [&] { return status ? "record" : "null"; });
        FreeServerStatus(status);
    }
    {
        Note("RemoveGroup and CreateGroupEnumerator");
        Answer(server->RemoveGroup(77, true));
        TComPtr<IUnknown> enumerator;
        Answer(server->CreateGroupEnumerator(OPC_ENUM_ALL, IEnumString::IID, enumerator.Put()),
               [&] { return Object(enumerator); });
    }

    const TComPtr<IOPCCommon> common = Proxy<IOPCCommon>(kServerPath);
    {
        Note("SetLocaleID, GetLocaleID and SetClientName");
        Answer(common->SetLocaleID(2048));
        LCID locale = 0;
        Answer(common->GetLocaleID(&locale), [&] { return std::to_string(locale); });
        Answer(common->SetClientName(u"клиент"));
        // The null name follows a real one so that the transcript holds both forms of the same
        // argument.
        Answer(common->SetClientName(nullptr));
    }
    // The same call twice, with entries and without. The count starts at 9, so a 0 in the
    // transcript has to come from the call and not from the variable.
    for (const bool none : {false, true}) {
        Note(none ? "QueryAvailableLocaleIDs, none" : "QueryAvailableLocaleIDs");
        gHandOutNone = none;
        uint32_t count = 9;
        LCID* locales = nullptr;
        const HRESULT hr = common->QueryAvailableLocaleIDs(&count, &locales);
        Answer(hr, std::to_string(count) + " " + Numbers(locales, count));
        CoTaskMemFree(locales);
    }
    {
        // The loop above ends with gHandOutNone set and nothing resets it here, so this call runs
        // under it as well. Moving the block above the loop would change the conditions of the
        // call.
        Note("IOPCCommon.GetErrorString of an empty text");
        LPWSTR text = nullptr;
        const HRESULT hr = common->GetErrorString(E_FAIL, &text);
        Answer(hr, Text(text));
        CoTaskMemFree(text);
    }
    ExpectGolden("ServerAndCommon");
}

// Four interfaces of the server fake one after another. They write to one transcript, so the order
// of the blocks is part of the golden file.
TEST_F(BusTranscriptTest, BrowsingPropertiesAndItemIO)
{
    const TComPtr<IOPCBrowseServerAddressSpace> space = Proxy<IOPCBrowseServerAddressSpace>(kServerPath);
    {
        Note("address space");
        OPCNAMESPACETYPE type{};
        Answer(space->QueryOrganization(&type), [&] { return std::to_string(type); });
        Answer(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"ветка"));
        TComPtr<IEnumString> names;
        // S_FALSE is a success code in COM, while the E_NOTIMPL further down is a failure. Both
        // calls show whether the client is handed an enumerator, so the two cases can be compared.
        gNextResult = S_FALSE;
        Answer(space->BrowseOPCItemIDs(OPC_FLAT, u"*", VT_R8, OPC_WRITEABLE, names.Put()),
               [&] { return names ? "object" : "null"; });
        LPWSTR id = nullptr;
        Answer(space->GetItemID(u"тег", &id), [&] { return Text(id); });
        CoTaskMemFree(id);
        TComPtr<IEnumString> paths;
        gNextResult = E_NOTIMPL;
        Answer(space->BrowseAccessPaths(u"dev.тег", paths.Put()), [&] { return paths ? "object" : "null"; });
    }

    const TComPtr<IOPCItemProperties> properties = Proxy<IOPCItemProperties>(kServerPath);
    // The IDs, descriptions and types are parallel arrays under one count. Numbers are freed as
    // one block each, while the descriptions need FreeTexts for the strings behind the array.
    for (const bool none : {false, true}) {
        Note(none ? "QueryAvailableProperties, none" : "QueryAvailableProperties");
        gHandOutNone = none;
        uint32_t count = 9;
        uint32_t* ids = nullptr;
        LPWSTR* descriptions = nullptr;
        VARTYPE* types = nullptr;
        const HRESULT hr = properties->QueryAvailableProperties(u"dev.тег", &count, &ids, &descriptions, &types);
        Answer(hr,
               std::to_string(count) + " " + Numbers(ids, count) + " " + Texts(descriptions, count) + " " +
                   Numbers(types, count));
        CoTaskMemFree(ids);
        FreeTexts(descriptions, count);
        CoTaskMemFree(types);
    }
    // The loop leaves the flag set; without this the calls that follow would be answered as if
    // there were nothing to hand out.
    gHandOutNone = false;
    {
        Note("GetItemProperties and LookupItemIDs");
        const uint32_t ids[] = {1, 2, 3, 5000};
        Variant* values = nullptr;
        HRESULT* errors = nullptr;
        HRESULT hr = properties->GetItemProperties(u"dev.тег", 4, ids, &values, &errors);
        Answer(hr, Values(values, 4) + " " + Numbers(errors, 4));
        // A variant can own memory of its own, such as a string, which a bare CoTaskMemFree of the
        // array would leave behind. The plain error codes need no more than that.
        FreeTaskMemRecords(values, 4);
        CoTaskMemFree(errors);
        LPWSTR* newIds = nullptr;
        // Sends the first three of the four IDs, so 5000 is not asked for here. The errors pointer
        // is used again, which is why the first array was freed just before.
        hr = properties->LookupItemIDs(u"dev.тег", 3, ids, &newIds, &errors);
        Answer(hr, Texts(newIds, 3) + " " + Numbers(errors, 3));
        FreeTexts(newIds, 3);
        CoTaskMemFree(errors);
        Note("GetItemProperties of no property");
        // Only the result is shown: values and errors may still hold the addresses freed above, so
        // nothing may be read or freed through them here.
        Answer(properties->GetItemProperties(u"dev.тег", 0, ids, &values, &errors));
    }

    const TComPtr<IOPCBrowse> browse = Proxy<IOPCBrowse>(kServerPath);
    {
        Note("GetProperties");
        // A one-letter ID, a Cyrillic one and an empty one, so each kind of text crosses the bus
        // within a single array.
        LPCWSTR items[] = {u"a", u"бэ", u""};
        const uint32_t ids[] = {1, 5000};
        OPCITEMPROPERTIES* sets = nullptr;
        const HRESULT hr = browse->GetProperties(3, items, true, 2, ids, &sets);
        Answer(hr, List(sets, 3, SetText));
        FreeItemPropertySets(sets, 3);
        Note("GetProperties without property IDs or values");
        // Cleared because the lambda reads sets whatever the call returns, and the old address has
        // been freed.
        sets = nullptr;
        Answer(browse->GetProperties(1, items, false, 0, nullptr, &sets), [&] { return List(sets, 1, SetText); });
        FreeItemPropertySets(sets, 1);
    }
    for (const bool none : {false, true}) {
        Note(none ? "Browse, nothing found" : "Browse");
        gHandOutNone = none;
        // The continuation point goes in and comes back through the same pointer. By COM's rule
        // for such arguments the callee may free the text and put another in its place, so it must
        // be task memory and not a literal. The second pass starts from null.
        LPWSTR point = none ? nullptr : TaskMemWideString(std::string_view("с места"));
        bool more = false;
        uint32_t count = 9;
        OPCBROWSEELEMENT* elements = nullptr;
        const uint32_t ids[] = {7};
        const HRESULT hr = browse->Browse(u"dev", &point, 10, OPC_BROWSE_FILTER_ITEMS, u"*", nullptr, true, true, 1,
                                          ids, &more, &count, &elements);
        // Each element carries a property set of its own, written by SetText as in GetProperties,
        // so both methods show properties in the same form.
        Answer(hr,
               Text(point) + " " + std::to_string(more) + " " + std::to_string(count) + " " +
                   List(elements, count, [](const OPCBROWSEELEMENT& e) {
                       return Text(e.szName) + "/" + Text(e.szItemID) + "/" + std::to_string(e.dwFlagValue) + "/" +
                           SetText(e.ItemProperties);
                   }));
        // Frees whatever text stands there after the call, be it the one passed in or a new one.
        CoTaskMemFree(point);
        FreeBrowseElements(elements, count);
    }
    gHandOutNone = false;

    const TComPtr<IOPCItemIO> io = Proxy<IOPCItemIO>(kServerPath);
    {
        Note("ItemIO Read without ages");
        LPCWSTR items[] = {u"a", u"b", u"c", u"d"};
        Variant* values = nullptr;
        uint16_t* qualities = nullptr;
        FILETIME* stamps = nullptr;
        HRESULT* errors = nullptr;
        // Null for the ages is a case of its own, apart from the array passed in the second read.
        HRESULT hr = io->Read(4, items, nullptr, &values, &qualities, &stamps, &errors);
        Answer(hr,
               Values(values, 4) + " " + Numbers(qualities, 4) + " " + Stamps(stamps, 4) + " " + Numbers(errors, 4));
        FreeTaskMemRecords(values, 4);
        CoTaskMemFree(qualities);
        CoTaskMemFree(stamps);
        CoTaskMemFree(errors);
        Note("ItemIO Read with ages");
        const uint32_t ages[] = {0, 1000};
        // Uses the first two of the four item IDs. The four out pointers may be reused because
        // each array of the first read has been freed.
        hr = io->Read(2, items, ages, &values, &qualities, &stamps, &errors);
        // The qualities and stamps are left out on the client's side here; the reply line noted by
        // Serve still has them.
        Answer(hr, Values(values, 2) + " " + Numbers(errors, 2));
        FreeTaskMemRecords(values, 2);
        CoTaskMemFree(qualities);
        CoTaskMemFree(stamps);
        CoTaskMemFree(errors);
        Note("ItemIO WriteVQT");
        // One value has its quality marked as specified and the other its time stamp, so each flag
        // is seen both set and unset, next to a number in one case and a text in the other.
        OPCITEMVQT vqts[2];
        vqts[0].vDataValue = Variant(3.25);
        vqts[0].bQualitySpecified = true;
        vqts[0].wQuality = 0xC0;
        vqts[1].vDataValue = Variant("да");
        vqts[1].bTimeStampSpecified = true;
        vqts[1].ftTimeStamp = FILETIME::FromValue(123456789);
        hr = io->WriteVQT(2, items, vqts, &errors);
        Answer(hr, Numbers(errors, 2));
        CoTaskMemFree(errors);
    }
    ExpectGolden("BrowsingPropertiesAndItemIO");
}

// Five interfaces of the group fake, all at kGroupPath, from the group's state down to its
// asynchronous calls.
TEST_F(BusTranscriptTest, Group)
{
    const TComPtr<IOPCGroupStateMgt2> state = Proxy<IOPCGroupStateMgt2>(kGroupPath);
    {
        Note("GetState");
        uint32_t rate = 0, locale = 0, client = 0, server = 0;
        bool active = false;
        LPWSTR name = nullptr;
        int32_t bias = 0;
        float deadband = 0;
        const HRESULT hr = state->GetState(&rate, &active, &name, &bias, &deadband, &locale, &client, &server);
        Answer(hr,
               std::to_string(rate) + " " + std::to_string(active) + " " + Text(name) + " " + std::to_string(bias) +
                   " " + Text(deadband) + " " + std::to_string(locale) + " " + std::to_string(client) + " " +
                   std::to_string(server));
        CoTaskMemFree(name);
    }
    {
        Note("SetState, all given");
        // Each input goes by pointer, so a given value differs from one left out even if it is
        // false: here active points to false, while the next call passes null for it. The revised
        // rate is an out standing among the inputs.
        const uint32_t rate = 500, locale = 1033, client = 4;
        const bool active = false;
        const int32_t bias = 30;
        const float deadband = 0.5f;
        uint32_t revised = 0;
        Answer(state->SetState(&rate, &revised, &active, &bias, &deadband, &locale, &client),
               [&] { return std::to_string(revised); });
        Note("SetState, nothing given");
        Answer(state->SetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        Note("SetName, CloneGroup, keep-alive");
        Answer(state->SetName(u"новое"));
        TComPtr<IUnknown> clone;
        Answer(state->CloneGroup(u"копия", IOPCItemMgt::IID, clone.Put()), [&] { return Object(clone); });
        uint32_t keep = 0;
        Answer(state->SetKeepAlive(1000, &keep), [&] { return std::to_string(keep); });
        Answer(state->GetKeepAlive(&keep), [&] { return std::to_string(keep); });
    }

    const TComPtr<IOPCItemMgt> items = Proxy<IOPCItemMgt>(kGroupPath);
    // Shared by the blocks below, which send the first one, two or three of these as their counts
    // say.
    const OPCHANDLE handles[] = {1020, 1021, 1022};
    {
        Note("AddItems and ValidateItems");
        // The first definition is filled in and the second has little more than its client handle,
        // so unset fields are covered too. The access path is a marker: its text would be seen in
        // the transcript if it went on the bus.
        OPCITEMDEF defs[2];
        defs[0].szItemID = const_cast<LPWSTR>(u"dev.тег");
        defs[0].szAccessPath = const_cast<LPWSTR>(u"not carried");
        defs[0].bActive = true;
        defs[0].hClient = 20;
        defs[0].vtRequestedDataType = VT_R4;
        defs[1].hClient = 21;
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        // A success code other than S_OK, so it has to reach the client unchanged together with
        // the results and the errors for each item.
        gNextResult = S_FALSE;
        HRESULT hr = items->AddItems(2, defs, &results, &errors);
        Answer(hr,
               List(results, 2,
                    [](const OPCITEMRESULT& r) {
                        return std::to_string(r.hServer) + "/" + std::to_string(r.vtCanonicalDataType) + "/" +
                            std::to_string(r.wReserved) + "/" + std::to_string(r.dwAccessRights) + "/" +
                            std::to_string(r.dwBlobSize);
                    }) +
                   " " + Numbers(errors, 2));
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        hr = items->ValidateItems(1, defs, true, &results, &errors);
        Answer(hr, std::to_string(results[0].hServer) + " " + Numbers(errors, 1));
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        Note("AddItems of no item");
        // Both pointers were freed above and are cleared, so the call for no item does not start
        // from old addresses.
        results = nullptr;
        errors = nullptr;
        Answer(items->AddItems(0, defs, &results, &errors));
    }
    {
        Note("per-item calls");
        HRESULT* errors = nullptr;
        // The errors are shown inside Answer and freed right after, before the next call puts a
        // new array into the same pointer. The calls below follow this pattern.
        Answer(items->RemoveItems(3, handles, &errors), [&] { return Numbers(errors, 3); });
        CoTaskMemFree(errors);
        Answer(items->SetActiveState(2, handles, true, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        const OPCHANDLE clients[] = {5, 6};
        Answer(items->SetClientHandles(2, handles, clients, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        const VARTYPE types[] = {VT_BSTR, VT_I2};
        Answer(items->SetDatatypes(2, handles, types, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        gNextResult = E_FAIL;
        // The lambda reads errors after a failure too. Cleared first, it shows what the refused
        // call left there and not an array already freed.
        errors = nullptr;
        Answer(items->RemoveItems(1, handles, &errors), [&] { return Numbers(errors, 1); });
        Note("RemoveItems without handles");
        // Two handles are announced but no array is given. Only the result is shown, as there need
        // not be any errors to read.
        Answer(items->RemoveItems(2, nullptr, &errors));
        TComPtr<IUnknown> enumerator;
        Answer(items->CreateEnumerator(IEnumOPCItemAttributes::IID, enumerator.Put()),
               [&] { return Object(enumerator); });
    }

    const TComPtr<IOPCItemDeadbandMgt> deadbands = Proxy<IOPCItemDeadbandMgt>(kGroupPath);
    {
        Note("deadbands");
        // Both percentages have an exact binary form, so their text is the same after the trip as
        // before it.
        const float percents[] = {1.5f, 99.25f};
        HRESULT* errors = nullptr;
        Answer(deadbands->SetItemDeadband(2, handles, percents, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        float* got = nullptr;
        Answer(deadbands->GetItemDeadband(3, handles, &got, &errors),
               [&] { return Numbers(got, 3) + " " + Numbers(errors, 3); });
        // Floats own nothing, so freeing the block is enough here, unlike with arrays of variants.
        CoTaskMemFree(got);
        CoTaskMemFree(errors);
        Answer(deadbands->ClearItemDeadband(1, handles, &errors), [&] { return Numbers(errors, 1); });
        CoTaskMemFree(errors);
    }

    const TComPtr<IOPCSyncIO2> sync = Proxy<IOPCSyncIO2>(kGroupPath);
    {
        Note("SyncIO Read");
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        HRESULT hr = sync->Read(OPC_DS_DEVICE, 2, handles, &states, &errors);
        Answer(hr,
               List(states, 2,
                    [](const OPCITEMSTATE& s) {
                        return std::to_string(s.hClient) + "/" + Text(s.ftTimeStamp) + "/" +
                            std::to_string(s.wQuality) + "/" + std::to_string(s.wReserved) + "/" + Text(s.vDataValue);
                    }) +
                   " " + Numbers(errors, 2));
        // A state holds a variant, which may own memory, so the records are released as records
        // and not as a bare block.
        FreeTaskMemRecords(states, 2);
        CoTaskMemFree(errors);
        Note("SyncIO Write");
        // A number, a null and an array whose elements are variants of different types. The array
        // needs a variant inside a variant, so it covers nesting that simple values do not.
        const Variant values[] = {Variant(1), Variant::Null(),
                                  Variant::Array(VT_VARIANT, {Variant("a"), Variant(2.0)})};
        hr = sync->Write(3, handles, values, &errors);
        Answer(hr, Numbers(errors, 3));
        CoTaskMemFree(errors);
        Note("SyncIO2 ReadMaxAge and WriteVQT");
        // The two ends of the unsigned 32-bit range. Carried as a signed number the second would
        // read -1 instead of 4294967295.
        const uint32_t ages[] = {0, 0xFFFFFFFF};
        Variant* got = nullptr;
        uint16_t* qualities = nullptr;
        FILETIME* stamps = nullptr;
        hr = sync->ReadMaxAge(2, handles, ages, &got, &qualities, &stamps, &errors);
        Answer(hr, Values(got, 2) + " " + Numbers(qualities, 2) + " " + Stamps(stamps, 2) + " " + Numbers(errors, 2));
        FreeTaskMemRecords(got, 2);
        CoTaskMemFree(qualities);
        CoTaskMemFree(stamps);
        CoTaskMemFree(errors);
        OPCITEMVQT vqt;
        // The cast picks the variant's type: a plain 7 would make an int and so a different type
        // on the wire.
        vqt.vDataValue = Variant(static_cast<unsigned short>(7));
        vqt.bQualitySpecified = true;
        vqt.wQuality = 0x40;
        hr = sync->WriteVQT(1, handles, &vqt, &errors);
        Answer(hr, Numbers(errors, 1));
        CoTaskMemFree(errors);
    }

    const TComPtr<IOPCAsyncIO3> async = Proxy<IOPCAsyncIO3>(kGroupPath);
    {
        Note("AsyncIO2 and AsyncIO3");
        // These methods return at once with a cancel ID and the errors for each item. What an
        // object later sends back is another set of calls, covered by ClientSinks.
        uint32_t cancel = 0;
        HRESULT* errors = nullptr;
        Answer(async->Read(2, handles, 11, &cancel, &errors),
               [&] { return std::to_string(cancel) + " " + Numbers(errors, 2); });
        CoTaskMemFree(errors);
        const Variant values[] = {Variant(true), Variant(-5)};
        Answer(async->Write(2, handles, values, 12, &cancel, &errors),
               [&] { return std::to_string(cancel) + " " + Numbers(errors, 2); });
        CoTaskMemFree(errors);
        Answer(async->Refresh2(OPC_DS_CACHE, 13, &cancel), [&] { return std::to_string(cancel); });
        Answer(async->Cancel2(42));
        Answer(async->SetEnable(false));
        bool enabled = false;
        Answer(async->GetEnable(&enabled), [&] { return std::to_string(enabled); });
        const uint32_t ages[] = {10, 20};
        Answer(async->ReadMaxAge(2, handles, ages, 14, &cancel, &errors),
               [&] { return std::to_string(cancel) + " " + Numbers(errors, 2); });
        CoTaskMemFree(errors);
        // The first entry has just a value, the second just a time stamp with its variant left
        // empty, so neither part is taken for granted in the other's place.
        OPCITEMVQT vqts[2];
        vqts[0].vDataValue = Variant("x");
        vqts[1].bTimeStampSpecified = true;
        vqts[1].ftTimeStamp = FILETIME::FromValue(77);
        Answer(async->WriteVQT(2, handles, vqts, 15, &cancel, &errors),
               [&] { return std::to_string(cancel) + " " + Numbers(errors, 2); });
        CoTaskMemFree(errors);
        Answer(async->RefreshMaxAge(100, 16, &cancel), [&] { return std::to_string(cancel); });
        Note("AsyncIO2 Read without a place for the cancel ID");
        // The place for the cancel ID is null. The errors array was freed above, so the outs are
        // not shown.
        Answer(async->Read(2, handles, 11, nullptr, &errors));
    }
    ExpectGolden("Group");
}

TEST_F(BusTranscriptTest, ItemEnumeratorAndHdaBrowser)
{
    const TComPtr<IEnumOPCItemAttributes> items = Proxy<IEnumOPCItemAttributes>(kEnumPath);
    // Used for each batch of the loop below, so records from different calls are written in the
    // same form.
    const auto show = [](const OPCITEMATTRIBUTES& r) {
        return Text(r.szAccessPath) + "/" + Text(r.szItemID) + "/" + std::to_string(r.bActive) + "/" +
            std::to_string(r.hClient) + "/" + std::to_string(r.hServer) + "/" + std::to_string(r.dwAccessRights) + "/" +
            std::to_string(r.vtRequestedDataType) + "/" + std::to_string(r.vtCanonicalDataType) + "/" +
            std::to_string(r.dwEUType) + "/" + Text(r.vEUInfo);
    };
    // Asks for several records and then for one. The number handed out may be less than the number
    // asked for, so both the text and the freeing go by fetched, which starts at 9 to show that
    // the call set it.
    for (const uint32_t count : {5u, 1u}) {
        Note("Next " + std::to_string(count));
        OPCITEMATTRIBUTES* records = nullptr;
        uint32_t fetched = 9;
        const HRESULT hr = items->Next(count, &records, &fetched);
        Answer(hr, std::to_string(fetched) + " " + List(records, fetched, show));
        FreeItemAttributes(records, fetched);
    }
    {
        Note("Next without fetched, none left");
        gHandOutNone = true;
        OPCITEMATTRIBUTES* records = nullptr;
        // Without a fetched count the client has no length to go by, so only the presence of an
        // array is noted, and the freeing below is given a count of 0.
        Answer(items->Next(3, &records, nullptr), [&] { return records ? "records" : "null"; });
        FreeItemAttributes(records, 0);
        // Put back before Skip, Reset and Clone, so that those run with the fake in its usual
        // state.
        gHandOutNone = false;
        Answer(items->Skip(2));
        Answer(items->Reset());
        TComPtr<IEnumOPCItemAttributes> copy;
        Answer(items->Clone(copy.Put()), [&] { return copy ? "object" : "null"; });
    }

    const TComPtr<IOPCHDA_Browser> browser = Proxy<IOPCHDA_Browser>(kBrowserPath);
    {
        Note("HDA browser");
        TComPtr<IEnumString> names;
        Answer(browser->GetEnum(OPCHDA_ITEMS, names.Put()), [&] { return names ? "object" : "null"; });
        Answer(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, u"корень.ветка"));
        LPWSTR text = nullptr;
        Answer(browser->GetItemID(u"лист", &text), [&] { return Text(text); });
        CoTaskMemFree(text);
        text = nullptr;
        Answer(browser->GetBranchPosition(&text), [&] { return Text(text); });
        CoTaskMemFree(text);
        gNextResult = E_FAIL;
        // Cleared after the free above, because the lambda turns text into a string even though
        // the call is refused.
        text = nullptr;
        Answer(browser->GetBranchPosition(&text), [&] { return Text(text); });
    }
    ExpectGolden("ItemEnumeratorAndHdaBrowser");
}

TEST_F(BusTranscriptTest, HdaServerAndReads)
{
    const TComPtr<IOPCHDA_Server> server = Proxy<IOPCHDA_Server>(kServerPath);
    // Each round makes two calls that reuse the same pointers, so the first call's arrays are
    // freed before the second. The flag holds for both, giving four answers in all.
    for (const bool none : {false, true}) {
        Note(none ? "attributes and aggregates, none" : "attributes and aggregates");
        gHandOutNone = none;
        uint32_t count = 9;
        uint32_t* ids = nullptr;
        LPWSTR *names = nullptr, *descriptions = nullptr;
        VARTYPE* types = nullptr;
        HRESULT hr = server->GetItemAttributes(&count, &ids, &names, &descriptions, &types);
        Answer(hr,
               std::to_string(count) + " " + Numbers(ids, count) + " " + Texts(names, count) + " " +
                   Texts(descriptions, count) + " " + Numbers(types, count));
        CoTaskMemFree(ids);
        FreeTexts(names, count);
        FreeTexts(descriptions, count);
        CoTaskMemFree(types);
        // Set back to 9, since otherwise the first call's count could pass for the answer of the
        // second.
        count = 9;
        hr = server->GetAggregates(&count, &ids, &names, &descriptions);
        Answer(hr,
               std::to_string(count) + " " + Numbers(ids, count) + " " + Texts(names, count) + " " +
                   Texts(descriptions, count));
        CoTaskMemFree(ids);
        FreeTexts(names, count);
        FreeTexts(descriptions, count);
    }
    gHandOutNone = false;
    {
        Note("GetHistorianStatus");
        OPCHDA_SERVERSTATUS status{};
        FILETIME *now = nullptr, *start = nullptr;
        uint16_t major = 0, minor = 0, build = 0;
        uint32_t maxValues = 9;
        LPWSTR text = nullptr, vendor = nullptr;
        const HRESULT hr =
            server->GetHistorianStatus(&status, &now, &start, &major, &minor, &build, &maxValues, &text, &vendor);
        // The two times are handed out as single allocated values and shown as lists of one.
        // Together with the two texts that makes four blocks, each freed by itself below.
        Answer(hr,
               std::to_string(status) + " " + Stamps(now, 1) + " " + Stamps(start, 1) + " " + std::to_string(major) +
                   "." + std::to_string(minor) + "." + std::to_string(build) + " " + std::to_string(maxValues) + " " +
                   Text(text) + " " + Text(vendor));
        CoTaskMemFree(now);
        CoTaskMemFree(start);
        CoTaskMemFree(text);
        CoTaskMemFree(vendor);
    }
    {
        Note("item handles");
        // The method wants writable string pointers. The casts only satisfy the type; the literals
        // behind them must not be changed.
        LPWSTR ids[] = {const_cast<LPWSTR>(u"dev.энергия"), const_cast<LPWSTR>(u"x")};
        OPCHANDLE clients[] = {1, 2};
        OPCHANDLE* handles = nullptr;
        HRESULT* errors = nullptr;
        Answer(server->GetItemHandles(2, ids, clients, &handles, &errors),
               [&] { return Numbers(handles, 2) + " " + Numbers(errors, 2); });
        CoTaskMemFree(handles);
        CoTaskMemFree(errors);
        Note("item handles of no item");
        // Cleared because the lambda passes both pointers on, and the arrays they pointed to are
        // gone.
        handles = nullptr;
        errors = nullptr;
        Answer(server->GetItemHandles(0, nullptr, nullptr, &handles, &errors),
               [&] { return Numbers(handles, 0) + " " + Numbers(errors, 0); });
        CoTaskMemFree(handles);
        CoTaskMemFree(errors);
        OPCHANDLE own[] = {500, 501, 502};
        Answer(server->ReleaseItemHandles(3, own, &errors), [&] { return Numbers(errors, 3); });
        CoTaskMemFree(errors);
        Answer(server->ValidateItemIDs(2, ids, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        // Filter i is made of entry i of each array: data type equal to 5, and item ID not equal
        // to dev*. The three arrays must stay the same length, which is the count given to
        // CreateBrowse.
        uint32_t attributes[] = {OPCHDA_DATA_TYPE, OPCHDA_ITEMID};
        OPCHDA_OPERATORCODES operators[] = {OPCHDA_EQUAL, OPCHDA_NOTEQUAL};
        Variant filters[] = {Variant(static_cast<short>(5)), Variant("dev*")};
        TComPtr<IOPCHDA_Browser> browser;
        Answer(server->CreateBrowse(2, attributes, operators, filters, browser.Put(), &errors),
               [&] { return std::string(browser ? "object" : "null") + " " + Numbers(errors, 2); });
        CoTaskMemFree(errors);
    }

    const TComPtr<IOPCHDA_SyncRead> reader = Proxy<IOPCHDA_SyncRead>(kServerPath);
    OPCHANDLE handles[] = {500, 501, 502, 503};
    {
        Note("ReadRaw");
        // One bound is a text and the other a stamp, so a single call carries both kinds of time.
        OPCHDA_TIME start = TextTime(u"NOW-1H"), end = StampTime(2000);
        OPCHDA_ITEM* items = nullptr;
        HRESULT* errors = nullptr;
        HRESULT hr = reader->ReadRaw(&start, &end, 100, true, 4, handles, &items, &errors);
        Answer(hr, HdaItemsText(items, 4) + " " + Numbers(errors, 4));
        FreeHdaItems(items, 4);
        CoTaskMemFree(errors);
        Note("ReadRaw without a start");
        // A null start is passed with a valid end, which differs from a start whose fields are
        // empty.
        hr = reader->ReadRaw(nullptr, &end, 0, false, 1, handles, &items, &errors);
        Answer(hr, HdaItemsText(items, 1) + " " + Numbers(errors, 1));
        FreeHdaItems(items, 1);
        CoTaskMemFree(errors);
        Note("ReadProcessed");
        uint32_t aggregates[] = {1, 2};
        // FILETIME counts in steps of 100 ns, so 600000000 is an interval of one minute. Each
        // handle has the aggregate of the same index.
        hr = reader->ReadProcessed(&start, &end, FILETIME::FromValue(600000000), 2, handles, aggregates, &items,
                                   &errors);
        Answer(hr, HdaItemsText(items, 2) + " " + Numbers(errors, 2));
        FreeHdaItems(items, 2);
        CoTaskMemFree(errors);
        Note("ReadAtTime and ReadModified");
        FILETIME stamps[] = {FILETIME::FromValue(1), FILETIME::FromValue(2)};
        hr = reader->ReadAtTime(2, stamps, 1, handles, &items, &errors);
        Answer(hr, std::string(items ? "items" : "null") + " " + (errors ? "errors" : "null"));
        hr = reader->ReadModified(&start, &end, 5, 2, handles, &errors);
        Answer(hr, errors ? "errors" : "null");
        Note("ReadAttribute");
        uint32_t ids[] = {OPCHDA_DATA_TYPE, OPCHDA_DESCRIPTION, OPCHDA_ITEMID};
        OPCHDA_ATTRIBUTE* attributes = nullptr;
        // The end is null here, the reverse of the ReadRaw above. One item handle is asked for
        // three attributes, so the results are counted by attribute and not by item.
        hr = reader->ReadAttribute(&start, nullptr, 500, 3, ids, &attributes, &errors);
        Answer(hr,
               List(attributes, 3,
                    [](const OPCHDA_ATTRIBUTE& a) {
                        // The stamps and the values of an attribute share dwNumValues, as those of
                        // an item share dwCount.
                        return std::to_string(a.hClient) + "/" + std::to_string(a.dwAttributeID) + "/" +
                            Stamps(a.ftTimeStamps, a.dwNumValues) + Values(a.vAttributeValues, a.dwNumValues);
                    }) +
                   " " + Numbers(errors, 3));
        FreeHdaAttributes(attributes, 3);
        CoTaskMemFree(errors);
        Note("ReadRaw refused");
        gNextResult = E_FAIL;
        // Both pointers are cleared so that the lambda notes what the refused call handed out, not
        // what earlier reads left behind.
        items = nullptr;
        errors = nullptr;
        Answer(reader->ReadRaw(&start, &end, 1, false, 2, handles, &items, &errors),
               [&] { return std::string(items ? "items" : "null") + " " + (errors ? "errors" : "null"); });
    }
    ExpectGolden("HdaServerAndReads");
}

TEST_F(BusTranscriptTest, HdaUpdatesAndAsyncReads)
{
    const TComPtr<IOPCHDA_SyncUpdate> updater = Proxy<IOPCHDA_SyncUpdate>(kServerPath);
    // These arrays run in parallel and serve both halves of the test. A call with a count of 1,
    // such as Replace, sends just the first entry of each.
    OPCHANDLE handles[] = {500, 501};
    FILETIME stamps[] = {FILETIME::FromValue(10), FILETIME::FromValue(20)};
    Variant values[] = {Variant(1.5), Variant("два")};
    uint32_t qualities[] = {0xC0, 0x40};
    OPCHDA_TIME start = TextTime(u"NOW-1D"), end = StampTime(99);
    {
        Note("updates");
        uint32_t capabilities = 0;
        Answer(updater->QueryCapabilities(&capabilities), [&] { return std::to_string(capabilities); });
        HRESULT* errors = nullptr;
        Answer(updater->Insert(2, handles, stamps, values, qualities, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        Answer(updater->Replace(1, handles, stamps, values, qualities, &errors), [&] { return Numbers(errors, 1); });
        CoTaskMemFree(errors);
        Answer(updater->InsertReplace(2, handles, stamps, values, qualities, &errors),
               [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        Answer(updater->DeleteRaw(&start, &end, 2, handles, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        Answer(updater->DeleteAtTime(2, handles, stamps, &errors), [&] { return Numbers(errors, 2); });
        CoTaskMemFree(errors);
        Note("Insert without values");
        // The values are null while the count says 2. The errors array has already been freed, so
        // only the result is noted.
        Answer(updater->Insert(2, handles, stamps, nullptr, qualities, &errors));
    }

    const TComPtr<IOPCHDA_AsyncRead> reader = Proxy<IOPCHDA_AsyncRead>(kServerPath);
    {
        Note("asynchronous reads");
        uint32_t cancel = 0;
        HRESULT* errors = nullptr;
        // The call is made as the argument for hr, so it has finished, and cancel and errors are
        // filled, before the body reads them. The count must be the number of errors the call
        // gives, by item or by attribute. Setting errors to null along with the free lets the next
        // call start from null; cancel keeps its last value.
        const auto done = [&](HRESULT hr, uint32_t count) {
            Answer(hr, std::to_string(cancel) + " " + Numbers(errors, count));
            CoTaskMemFree(std::exchange(errors, nullptr));
        };
        done(reader->ReadRaw(1, &start, &end, 10, true, 2, handles, &cancel, &errors), 2);
        // 50000000 steps of 100 ns are five seconds.
        done(reader->AdviseRaw(2, &start, FILETIME::FromValue(50000000), 1, handles, &cancel, &errors), 1);
        uint32_t aggregates[] = {3, 4};
        // This read has no end, and the AdviseProcessed after it has no start, so either bound is
        // seen left out.
        done(
            reader->ReadProcessed(3, &start, nullptr, FILETIME::FromValue(7), 2, handles, aggregates, &cancel, &errors),
            2);
        done(reader->AdviseProcessed(4, nullptr, FILETIME::FromValue(8), 2, handles, aggregates, 6, &cancel, &errors),
             2);
        done(reader->ReadAtTime(5, 2, stamps, 2, handles, &cancel, &errors), 2);
        done(reader->ReadModified(6, &start, &end, 3, 1, handles, &cancel, &errors), 1);
        uint32_t ids[] = {OPCHDA_DATA_TYPE};
        // The count given to done is the number of attributes, as the call names one item and a
        // list of attribute IDs.
        done(reader->ReadAttribute(7, &start, &end, 500, 1, ids, &cancel, &errors), 1);
        // Has neither a cancel ID nor errors to hand out, so it bypasses done.
        Answer(reader->Cancel(5));
        Note("ReadRaw of no item");
        // No handles and a count of 0, so the errors are shown as a list of no elements.
        done(reader->ReadRaw(8, &start, &end, 10, false, 0, nullptr, &cancel, &errors), 0);
    }
    ExpectGolden("HdaUpdatesAndAsyncReads");
}

// The parts are turned round: these interfaces are implemented by clients, so the fakes stand for
// the client's sinks and the test calls them as a server would. On the bus the calls still go from
// FClient to FServer.
TEST_F(BusTranscriptTest, ClientSinks)
{
    const TComPtr<IOPCShutdown> shutdown = Proxy<IOPCShutdown>(kSinksPath);
    Note("ShutdownRequest");
    Answer(shutdown->ShutdownRequest(u"Сервер останавливается"));

    const TComPtr<IOPCDataCallback> da = Proxy<IOPCDataCallback>(kSinksPath);
    {
        Note("DA callbacks");
        // Six parallel entries, one for each kind of value: integer, text, empty, null, array and
        // float. Adding an entry means adding one to each array below and raising the count passed
        // to OnDataChange.
        const OPCHANDLE items[] = {1, 2, 3, 4, 5, 6};
        const Variant values[] = {Variant(7),
                                  Variant("тэкст"),
                                  Variant(),
                                  Variant::Null(),
                                  Variant::Array(VT_I4, {Variant(1), Variant(2)}, 3),
                                  Variant(2.5f)};
        const uint16_t qualities[] = {0xC0, 0x18, 0x40, 0xC0, 0xC0, 0x00};
        const FILETIME stamps[] = {FILETIME::FromValue(1), FILETIME::FromValue(2), FILETIME::FromValue(3),
                                   FILETIME::FromValue(4), FILETIME::FromValue(5), FILETIME::FromValue(6)};
        const HRESULT errors[] = {S_OK, E_FAIL, S_OK, S_OK, S_OK, OPC_E_BADRIGHTS};
        Answer(da->OnDataChange(0, 8, S_FALSE, S_FALSE, 6, items, values, qualities, stamps, errors));
        // No items, so each array may be null; the call after the next block's note differs in
        // that it announces one item and still has no values.
        Answer(da->OnReadComplete(9, 8, S_OK, S_OK, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
        // Sends just the first two entries, so the errors that arrive are S_OK and E_FAIL.
        Answer(da->OnWriteComplete(10, 8, S_FALSE, 2, items, errors));
        Answer(da->OnCancelComplete(11, 8));
        Note("OnDataChange without values");
        Answer(da->OnDataChange(0, 8, S_OK, S_OK, 1, items, nullptr, qualities, stamps, errors));
    }

    const TComPtr<IOPCHDA_DataCallback> hda = Proxy<IOPCHDA_DataCallback>(kSinksPath);
    {
        Note("HDA callbacks");
        FILETIME stamps[] = {FILETIME::FromValue(100), FILETIME::FromValue(200)};
        uint32_t qualities[] = {0xC0, OPCHDA_NOBOUND};
        Variant values[] = {Variant(1.25), Variant("два")};
        OPCHDA_ITEM items[3];
        // The first item has two values, the second none and null arrays, and the third points one
        // entry into the same arrays: its single value has stamp 200. The memory belongs to the
        // test's own arrays, so these items must not be freed like those a call hands out.
        items[0] = {1, 0, 2, stamps, qualities, values};
        items[1] = {2, 0, 0, nullptr, nullptr, nullptr};
        items[2] = {3, 5, 1, stamps + 1, qualities + 1, values + 1};
        HRESULT errors[] = {S_OK, OPC_S_NODATA, S_OK};
        Answer(hda->OnDataChange(21, S_OK, 3, items, errors));
        // Starting one entry in, this sends only the item without values, together with its error
        // OPC_S_NODATA.
        Answer(hda->OnReadComplete(22, OPC_S_MOREDATA, 1, items + 1, errors + 1));
        OPCHDA_ATTRIBUTE attributes[2];
        // One value, taken from the start of the shared arrays: 1.25 at stamp 100. The second
        // attribute has none.
        attributes[0] = {4, 1, OPCHDA_DATA_TYPE, stamps, values};
        attributes[1] = {4, 0, OPCHDA_ITEMID, nullptr, nullptr};
        // Two attributes are announced, so the third entry of errors is not sent.
        Answer(hda->OnReadAttributeComplete(23, S_FALSE, 4, 2, attributes, errors));
        Answer(hda->OnCancelComplete(24));
        Note("HDA OnReadComplete of no item");
        Answer(hda->OnReadComplete(25, S_OK, 0, nullptr, nullptr));
    }
    ExpectGolden("ClientSinks");
}

} // namespace
} // namespace quarn::test
