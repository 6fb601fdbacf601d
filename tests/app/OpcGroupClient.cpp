// An OPC client in its own process that subscribes to items: it activates
// the server by ProgID, then runs the commands the test appends to
// COMMANDS, one a line, and writes what it got to FILE, one line each:
//   group NAME RATE DEADBAND ID...  -> "group NAME <hr> <error>..."; the group's
//                                      callbacks then come as lines
//                                      "cb NAME n=<count> <client>=<value>/<quality>/<stamp>..."
//   keepalive NAME MS               -> "keepalive NAME <hr> <revised>"
//   active NAME 0|1                 -> "active NAME <hr>"
//   clone NAME COPY                 -> "clone COPY <hr>" (the copy is advised and activated)
//   remove NAME                     -> "remove NAME <hr>"
//   enum NAME                       -> "enum NAME <hr> <item ID>/<client handle>/<canonical type>..."
//   eu NAME                         -> "eu NAME <hr> <item ID>/<EU type>/<range type>/<low>/<high>..."
//   validate NAME ID                -> "validate NAME <hr> <error> <canonical type> <rights>"
//   deadband NAME PERCENT           -> "deadband NAME <set hr> <error> <get hr> <percent>" (its first item)
//   enable NAME 0|1                 -> "enable NAME <set hr> <get hr> <flag>"
//   read NAME cache|device          -> "read NAME SOURCE <hr> <client>=<value>/<quality>/<stamp>/<error>..." (every item)
//   aread NAME TX                   -> "aread NAME <hr> <error>..." (every item); then
//                                      "rc NAME tx=TX <client>=<value>/<quality>/<stamp>/<error>..."
//   awrite NAME N VALUE TX          -> "awrite NAME <hr> <error>"; then "wc NAME tx=TX <master> <client>=<error>..."
//   write NAME N VALUE              -> "write NAME <hr> <error>" (the Nth item, from 1; digits go as a
//                                      number, anything else as text)
//   refresh NAME cache|device TX    -> "refresh NAME <hr>"; the callback line then carries "tx=TX" after NAME
//   refreshmaxage NAME AGE TX       -> "refreshmaxage NAME <hr>"; likewise
//   readmaxage NAME AGE             -> "readmaxage NAME <hr> <client>=<value>/<quality>/<stamp>/<error>..." (every item)
//   areadmaxage NAME AGE TX         -> "areadmaxage NAME <hr> <error>..."; then an "rc" line
//   writevqt NAME N VALUE           -> "writevqt NAME <hr> <error>" (quality 0 and a stamp given, not written)
//   awritevqt NAME N VALUE TX       -> "awritevqt NAME <hr> <error>"; then a "wc" or a "cc" line
//   cancel NAME                     -> "cancel NAME <hr>" for the group's last asynchronous call;
//                                      OnCancelComplete comes as "cc NAME tx=TX"
//   opc_group_client PROGID FILE COMMANDS
#include "opc/OpcServerRegistration.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDaBrowse.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDaGroupIO3.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/MainThreadQueue.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace quarn;

namespace {

// Shared by the command answers and the callbacks. main opens it before anything calls Line.
std::ofstream gOut;

// std::endl flushes every line: the test polls the file while this process still runs, so a line
// left in the buffer would look like an answer that never came.
void Line(const std::string& text) { gOut << text << std::endl; }

// Eight upper-case digits without a prefix, the form the test compares: S_OK is "00000000",
// S_FALSE "00000001", E_FAIL "80004005".
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

// "now" for a stamp within ten minutes of this process's clock.
std::string StampText(const FILETIME& stamp)
{
    // An unset stamp gets its own word, so that it can be told from one that is merely old.
    if (stamp.IsZero())
        return "zero";
    // Signed on purpose: a stamp slightly ahead of this clock gives a small negative age instead
    // of wrapping to a huge one.
    const int64_t now = static_cast<int64_t>(FileTimeNow().Value());
    const int64_t age = now - static_cast<int64_t>(stamp.Value());
    // FILETIME counts steps of 100 ns, so 6'000'000'000 of them are 600 seconds. The words keep
    // the output the same from run to run, where a printed time would not be.
    return age > -6'000'000'000 && age < 6'000'000'000 ? "now" : "off";
}

// Turns the callbacks of one advised group into lines of the output file. The sink carries the
// group's name itself and ignores the group handle the server passes, so it needs nothing from
// TClient. Callbacks are also served while a command waits for the answer to its own call, so a
// line from here can stand before that command's line.
class TGroupSink final : public TComObject<IOPCDataCallback> {
public:
    explicit TGroupSink(std::string name) : FName(std::move(name)) {}

    // A transaction of 0 leaves "tx=" out, which tells a plain change from the answer to a
    // refresh: "cb s n=1 ..." against "cb s tx=72 n=1 ...". A keep-alive comes with count 0 and
    // gives just "cb g1 n=0"; the arrays are not touched then.
    HRESULT OnDataChange(uint32_t transactionId, OPCHANDLE, HRESULT, HRESULT, uint32_t count,
                         const OPCHANDLE* clientItems, const Variant* values, const uint16_t* qualities,
                         const FILETIME* stamps, const HRESULT* errors) override
    {
        std::string text = "cb " + FName + (transactionId ? " tx=" + std::to_string(transactionId) : std::string()) +
                           " n=" + std::to_string(count);
        // An item that failed shows its error in place of the value, as in "1=E80004005/0/now",
        // since its value means nothing.
        for (uint32_t i = 0; i < count; ++i)
            text += " " + std::to_string(clientItems[i]) + "=" + (FAILED(errors[i]) ? "E" + Hex(errors[i]) : VarToStr(values[i])) +
                    "/" + std::to_string(qualities[i]) + "/" + StampText(stamps[i]);
        Line(text);
        return S_OK;
    }
    // Unlike in OnDataChange, the value is written even for a failed item and the error always
    // follows as a fourth field, so a line has the same shape for every outcome: "rc s tx=5
    // 1=4321/192/now/00000000".
    HRESULT OnReadComplete(uint32_t transactionId, OPCHANDLE, HRESULT, HRESULT, uint32_t count,
                           const OPCHANDLE* clientItems, const Variant* values, const uint16_t* qualities,
                           const FILETIME* stamps, const HRESULT* errors) override
    {
        std::string text = "rc " + FName + " tx=" + std::to_string(transactionId);
        for (uint32_t i = 0; i < count; ++i)
            text += " " + std::to_string(clientItems[i]) + "=" + VarToStr(values[i]) + "/" +
                    std::to_string(qualities[i]) + "/" + StampText(stamps[i]) + "/" + Hex(errors[i]);
        Line(text);
        return S_OK;
    }
    // The master error comes before the items, so the first code after "tx=" speaks for the whole
    // call and those after "=" for single items: "wc s tx=6 00000000 1=00000000".
    HRESULT OnWriteComplete(uint32_t transactionId, OPCHANDLE, HRESULT masterError, uint32_t count,
                            const OPCHANDLE* clientItems, const HRESULT* errors) override
    {
        std::string text = "wc " + FName + " tx=" + std::to_string(transactionId) + " " + Hex(masterError);
        for (uint32_t i = 0; i < count; ++i)
            text += " " + std::to_string(clientItems[i]) + "=" + Hex(errors[i]);
        Line(text);
        return S_OK;
    }
    // Comes instead of OnWriteComplete or OnReadComplete for a cancelled call; the transaction is
    // all that links it to the command that started the call.
    HRESULT OnCancelComplete(uint32_t transactionId, OPCHANDLE) override
    {
        Line("cc " + FName + " tx=" + std::to_string(transactionId));
        return S_OK;
    }

private:
    std::string FName;
};

// What the client keeps for a group name. AddGroup fills Items, Handle and ServerHandles; Clone
// fills Items alone, so verbs that go by ServerHandles or Handle are meant for groups made with
// "group".
struct TClientGroup {
    TComPtr<IOPCItemMgt> Items;
    // The server's handle for the group, which RemoveGroup asks for; not the client handle passed
    // to AddGroup.
    OPCHANDLE Handle = 0;
    // In the order of the IDs in the "group" command, so item N of a write is element N - 1.
    std::vector<OPCHANDLE> ServerHandles; // of the items added
    // Overwritten by every asynchronous call, so "cancel" reaches only the latest one.
    uint32_t LastCancelID = 0;            // of the last asynchronous call
};

// Carries out the commands, one method call per line of the command file, and keeps the groups by
// the names the commands use. Each verb follows one pattern: fetch the interface it needs from the
// group, call it, write one line with the result, free the arrays the server returned.
class TClient {
public:
    explicit TClient(TComPtr<IOPCServer> server) : FServer(std::move(server)) {}

    // Arguments are read in order by stream extraction; the numbers start at 0, so one left out
    // stays 0. A verb that matches no branch writes nothing. Apart from "group" and "clone", which
    // create the entry, a verb expects the name of a group that already exists.
    void Run(const std::string& command)
    {
        std::istringstream in(command);
        std::string verb, name;
        in >> verb >> name;
        if (verb == "group") {
            uint32_t rate = 0;
            float deadband = 0;
            in >> rate >> deadband;
            std::vector<std::u16string> ids;
            // The IDs are whatever is left on the line; with none left the group is created
            // without items.
            for (std::string id; in >> id;)
                ids.push_back(Utf8ToUtf16(id));
            AddGroup(name, rate, deadband, ids);
        } else if (verb == "keepalive") {
            uint32_t ms = 0, revised = 0;
            in >> ms;
            // The revised time is the server's own answer and may differ from the one asked for; 0
            // switches keep-alives off and comes back as 0.
            const HRESULT hr = FGroups[name].Items.As<IOPCGroupStateMgt2>()->SetKeepAlive(ms, &revised);
            Line("keepalive " + name + " " + Hex(hr) + " " + std::to_string(revised));
        } else if (verb == "active") {
            int flag = 0;
            in >> flag;
            const bool active = flag != 0;
            // By the OPC DA rules a null pointer leaves that setting as it is, so only the active
            // flag changes, not the rate, deadband or locale.
            const HRESULT hr = FGroups[name].Items.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &active,
                                                                                      nullptr, nullptr, nullptr, nullptr);
            Line("active " + name + " " + Hex(hr));
        } else if (verb == "clone") {
            std::string copy;
            in >> copy;
            Clone(name, copy);
        } else if (verb == "enum") {
            Enumerate(name);
        } else if (verb == "eu") {
            EngineeringUnits(name);
        } else if (verb == "validate") {
            std::string id;
            in >> id;
            // The definition holds a bare pointer into this string, so it has to live until
            // ValidateItems has returned.
            std::u16string wide = Utf8ToUtf16(id);
            OPCITEMDEF def;
            def.szItemID = wide.data();
            OPCITEMRESULT* results = nullptr;
            HRESULT* errors = nullptr;
            const HRESULT hr = FGroups[name].Items->ValidateItems(1, &def, false, &results, &errors);
            std::string text = "validate " + name + " " + Hex(hr);
            // S_FALSE also counts as success: an unknown ID gives the arrays with the error in
            // them, as in "validate g2 00000001 C0040008 0 0".
            if (SUCCEEDED(hr))
                text += " " + Hex(errors[0]) + " " + std::to_string(results[0].vtCanonicalDataType) + " " +
                        std::to_string(results[0].dwAccessRights);
            // By COM's rule the caller frees the arrays a call returns; freeing null is allowed,
            // which covers a failed call.
            CoTaskMemFree(results);
            CoTaskMemFree(errors);
            Line(text);
        } else if (verb == "deadband") {
            float percent = 0;
            in >> percent;
            Deadband(name, percent);
        } else if (verb == "enable") {
            int flag = 0;
            in >> flag;
            const TComPtr<IOPCAsyncIO2> io = FGroups[name].Items.As<IOPCAsyncIO2>();
            const HRESULT set = io->SetEnable(flag != 0);
            bool enabled = false;
            // Read back rather than assumed, so the line shows the flag the server really holds.
            const HRESULT got = io->GetEnable(&enabled);
            Line("enable " + name + " " + Hex(set) + " " + Hex(got) + " " + (enabled ? "1" : "0"));
        } else if (verb == "read") {
            std::string source;
            in >> source;
            SyncRead(name, source);
        } else if (verb == "aread") {
            uint32_t transaction = 0;
            in >> transaction;
            const TClientGroup& group = FGroups[name];
            const auto count = static_cast<uint32_t>(group.ServerHandles.size());
            uint32_t cancelId = 0;
            HRESULT* errors = nullptr;
            const HRESULT hr = group.Items.As<IOPCAsyncIO2>()->Read(count, group.ServerHandles.data(), transaction,
                                                                    &cancelId, &errors);
            // Stored once the call has returned, while the completion may already have been
            // reported. The running guard in the timer keeps other commands from changing the map
            // during the wait.
            FGroups[name].LastCancelID = cancelId;
            std::string text = "aread " + name + " " + Hex(hr);
            // A call that fails as a whole may give no error array; the line then ends after the
            // result code.
            for (uint32_t i = 0; errors && i < count; ++i)
                text += " " + Hex(errors[i]);
            CoTaskMemFree(errors);
            Line(text);
        } else if (verb == "awrite") {
            size_t index = 0;
            std::string value;
            uint32_t transaction = 0;
            in >> index >> value >> transaction;
            // It is the pointer, not the number, that makes the write asynchronous, so a
            // transaction of 0 still goes that way.
            SyncWrite(name, index, value, &transaction);
        } else if (verb == "write") {
            size_t index = 0;
            std::string value;
            in >> index >> value;
            SyncWrite(name, index, value);
        } else if (verb == "refresh" || verb == "refreshmaxage") {
            // Read as text because the two verbs share this place on the line: a word for refresh,
            // an age in milliseconds for refreshmaxage, where std::stoul throws if it is no
            // number.
            std::string source;
            uint32_t transaction = 0, cancelId = 0;
            in >> source >> transaction;
            const TComPtr<IOPCAsyncIO3> io = FGroups[name].Items.As<IOPCAsyncIO3>();
            const HRESULT hr = verb == "refresh"
                                   ? io->Refresh2(source == "device" ? OPC_DS_DEVICE : OPC_DS_CACHE, transaction,
                                                  &cancelId)
                                   : io->RefreshMaxAge(static_cast<uint32_t>(std::stoul(source)), transaction,
                                                       &cancelId);
            FGroups[name].LastCancelID = cancelId;
            Line(verb + " " + name + " " + Hex(hr));
        } else if (verb == "readmaxage") {
            uint32_t age = 0;
            in >> age;
            ReadMaxAge(name, age);
        } else if (verb == "areadmaxage") {
            uint32_t age = 0, transaction = 0, cancelId = 0;
            in >> age >> transaction;
            TClientGroup& group = FGroups[name];
            const auto count = static_cast<uint32_t>(group.ServerHandles.size());
            // The interface takes one age per item; the command gives a single one, repeated for
            // all.
            const std::vector<uint32_t> ages(count, age);
            HRESULT* errors = nullptr;
            const HRESULT hr = group.Items.As<IOPCAsyncIO3>()->ReadMaxAge(count, group.ServerHandles.data(),
                                                                          ages.data(), transaction, &cancelId, &errors);
            group.LastCancelID = cancelId;
            std::string text = "areadmaxage " + name + " " + Hex(hr);
            for (uint32_t i = 0; errors && i < count; ++i)
                text += " " + Hex(errors[i]);
            CoTaskMemFree(errors);
            Line(text);
        } else if (verb == "writevqt" || verb == "awritevqt") {
            size_t index = 0;
            std::string value;
            uint32_t transaction = 0;
            in >> index >> value >> transaction;
            // The transaction is parsed for both verbs but handed on only for awritevqt; null
            // selects the synchronous call.
            WriteVQT(name, index, value, verb == "awritevqt" ? &transaction : nullptr);
        } else if (verb == "cancel") {
            // If that call has already ended there is nothing to cancel and the server answers
            // with an error, for example "cancel s 80004005".
            Line("cancel " + name + " " + Hex(FGroups[name].Items.As<IOPCAsyncIO2>()->Cancel2(FGroups[name].LastCancelID)));
        } else if (verb == "remove") {
            // The handle is copied first because erasing the entry destroys it. Erasing before the
            // call releases this client's interface on the group, since an unforced RemoveGroup
            // takes account of references still held.
            const OPCHANDLE handle = FGroups[name].Handle;
            FGroups.erase(name);
            Line("remove " + name + " " + Hex(FServer->RemoveGroup(handle, false)));
        }
    }

private:
    void SyncRead(const std::string& name, const std::string& source)
    {
        const TClientGroup& group = FGroups[name];
        const auto count = static_cast<uint32_t>(group.ServerHandles.size());
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        // Any word other than "device" reads the cache.
        const HRESULT hr = group.Items.As<IOPCSyncIO>()->Read(source == "device" ? OPC_DS_DEVICE : OPC_DS_CACHE, count, group.ServerHandles.data(), &states, &errors);
        std::string text = "read " + name + " " + source + " " + Hex(hr);
        for (uint32_t i = 0; states && i < count; ++i)
            text += " " + std::to_string(states[i].hClient) + "=" + VarToStr(states[i].vDataValue) + "/" +
                    std::to_string(states[i].wQuality) + "/" + StampText(states[i].ftTimeStamp) + "/" + Hex(errors[i]);
        // Each record holds a Variant, which can own memory of its own, so this array is freed by
        // record count and not as a plain block like the errors.
        FreeTaskMemRecords(states, count);
        CoTaskMemFree(errors);
        Line(text);
    }

    // With Transaction: the asynchronous write.
    void SyncWrite(const std::string& name, size_t index, const std::string& value,
                   const uint32_t* transaction = nullptr)
    {
        const TClientGroup& group = FGroups[name];
        // A number outside 1..size is sent as handle 0 instead of being caught here, so that the
        // server's own refusal can be tested: with one item, "write s 2 7" answers C0040001.
        const OPCHANDLE handle = index >= 1 && index <= group.ServerHandles.size() ? group.ServerHandles[index - 1] : 0;
        // Only plain digits count as a number: "4321" goes as an integer, while "abc", "-5" and
        // "2.5" go as text, which the server has to convert or refuse.
        const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        // std::stoi throws for digits beyond the range of int.
        const Variant written = number ? Variant(std::stoi(value)) : Variant(value);
        HRESULT* errors = nullptr;
        uint32_t cancelId = 0;
        const HRESULT hr = transaction ? group.Items.As<IOPCAsyncIO2>()->Write(1, &handle, &written, *transaction,
                                                                               &cancelId, &errors)
                                       : group.Items.As<IOPCSyncIO>()->Write(1, &handle, &written, &errors);
        if (transaction)
            FGroups[name].LastCancelID = cancelId;
        // A "-" stands where the server gave no error array, so it cannot be mistaken for an item
        // error of 00000000.
        Line(std::string(transaction ? "awrite " : "write ") + name + " " + Hex(hr) + " " + (errors ? Hex(errors[0]) : std::string("-")));
        CoTaskMemFree(errors);
    }

    // With Transaction: the asynchronous WriteVQT.
    void WriteVQT(const std::string& name, size_t index, const std::string& value,
                  const uint32_t* transaction = nullptr)
    {
        TClientGroup& group = FGroups[name];
        const OPCHANDLE handle = index >= 1 && index <= group.ServerHandles.size() ? group.ServerHandles[index - 1] : 0;
        const bool number = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        OPCITEMVQT vqt;
        vqt.vDataValue = number ? Variant(std::stoi(value)) : Variant(value);
        vqt.bQualitySpecified = true; // neither is written
        // Quality 0 and a stamp one step after the FILETIME epoch differ from what a live item
        // shows, so a later read of "1=4242/192/now" proves that only the value was taken over.
        vqt.wQuality = 0;
        vqt.bTimeStampSpecified = true;
        vqt.ftTimeStamp = FILETIME::FromValue(1);
        HRESULT* errors = nullptr;
        uint32_t cancelId = 0;
        // The two forms live on different interfaces; both write exactly one item.
        const HRESULT hr =
            transaction
                ? group.Items.As<IOPCAsyncIO3>()->WriteVQT(1, &handle, &vqt, *transaction, &cancelId, &errors)
                : group.Items.As<IOPCSyncIO2>()->WriteVQT(1, &handle, &vqt, &errors);
        if (transaction)
            group.LastCancelID = cancelId;
        Line(std::string(transaction ? "awritevqt " : "writevqt ") + name + " " + Hex(hr) + " " +
             (errors ? Hex(errors[0]) : std::string("-")));
        CoTaskMemFree(errors);
    }

    // Reads every item with the same greatest age allowed. By OPC DA the age is in milliseconds,
    // and 0 asks for a value straight from the device.
    void ReadMaxAge(const std::string& name, uint32_t age)
    {
        const TClientGroup& group = FGroups[name];
        const auto count = static_cast<uint32_t>(group.ServerHandles.size());
        const std::vector<uint32_t> ages(count, age);
        Variant* values = nullptr;
        uint16_t* qualities = nullptr;
        FILETIME* stamps = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = group.Items.As<IOPCSyncIO2>()->ReadMaxAge(count, group.ServerHandles.data(), ages.data(),
                                                                     &values, &qualities, &stamps, &errors);
        std::string text = "readmaxage " + name + " " + Hex(hr);
        // The result comes as parallel arrays without client handles. i + 1 gives the same number,
        // because AddGroup hands out client handles in that order.
        for (uint32_t i = 0; values && i < count; ++i)
            text += " " + std::to_string(i + 1) + "=" + VarToStr(values[i]) + "/" + std::to_string(qualities[i]) +
                    "/" + StampText(stamps[i]) + "/" + Hex(errors[i]);
        FreeTaskMemRecords(values, count);
        CoTaskMemFree(qualities);
        CoTaskMemFree(stamps);
        CoTaskMemFree(errors);
        Line(text);
    }

    // Connects a new sink to the group's data callback and returns the first failure, or
    // E_NOINTERFACE if the group has no connection points. The sink outlives this method through
    // the reference the connection point takes. The cookie is not kept, as no command ends a
    // subscription on its own.
    HRESULT Advise(const std::string& name, IUnknown* group)
    {
        TComPtr<IConnectionPointContainer> container = TComPtr<IUnknown>(group).As<IConnectionPointContainer>();
        TComPtr<IConnectionPoint> point;
        HRESULT hr = container ? container->FindConnectionPoint(IOPCDataCallback::IID, point.Put()) : E_NOINTERFACE;
        uint32_t cookie = 0;
        auto sink = MakeObject<TGroupSink>(name);
        if (SUCCEEDED(hr))
            hr = point->Advise(static_cast<IOPCDataCallback*>(sink.Get()), &cookie);
        return hr;
    }

    // The order matters: items are added before the sink is advised, so the first refresh covers
    // them all ("cb g1 n=2 ..."). The line gives the group's result, AddItems' result, one error
    // per item and the advise's result: "group g1 00000000 00000000 00000000 00000000 advise
    // 00000000" for two items.
    void AddGroup(const std::string& name, uint32_t rate, float deadband, const std::vector<std::u16string>& ids)
    {
        TClientGroup group;
        uint32_t revised = 0;
        IUnknown* made = nullptr;
        const std::u16string wide = Utf8ToUtf16(name);
        // The client handle of the group is only a filler: the sinks ignore it, so nothing relies
        // on it being unique after a removal.
        HRESULT hr = FServer->AddGroup(wide.c_str(), true, rate, static_cast<OPCHANDLE>(FGroups.size() + 1), nullptr,
                                       &deadband, LOCALE_SYSTEM_DEFAULT, &group.Handle, &revised, IOPCItemMgt::IID,
                                       &made);
        std::string text = "group " + name + " " + Hex(hr);
        // No entry is stored for a group the server refused, and the line ends after its result.
        if (FAILED(hr)) {
            Line(text);
            return;
        }
        // The cast holds because IOPCItemMgt's IID was asked for. Adopt takes over the reference
        // the call returned; adding another would keep the group referenced after "remove".
        group.Items = TComPtr<IOPCItemMgt>::Adopt(static_cast<IOPCItemMgt*>(made));
        std::vector<OPCITEMDEF> defs(ids.size());
        // szItemID needs a pointer to writable text while ids is const; the copies must stay alive
        // until AddItems has returned.
        std::vector<std::u16string> keep = ids;
        for (size_t i = 0; i < ids.size(); ++i) {
            defs[i].szItemID = keep[i].data();
            defs[i].bActive = true;
            // Counted from 1 in command order, so "2=1000/192/now" in a callback is the second ID
            // of the command.
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        hr = group.Items->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors);
        text += " " + Hex(hr);
        for (size_t i = 0; errors && i < defs.size(); ++i)
            text += " " + Hex(errors[i]);
        // Refused items are pushed too: leaving them out would shift the positions by which "write
        // NAME N" picks an item.
        for (size_t i = 0; results && i < defs.size(); ++i)
            group.ServerHandles.push_back(results[i].hServer);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        text += " advise " + Hex(Advise(name, group.Items.Get()));
        // Stored only after the advise. The sink does not look into the map, so a callback that
        // comes earlier does no harm.
        FGroups[name] = std::move(group);
        Line(text);
    }

    // Lists the items as the server knows them, so it also works for a clone, for which no server
    // handles are kept here.
    void Enumerate(const std::string& name)
    {
        TComPtr<IUnknown> made;
        HRESULT hr = FGroups[name].Items->CreateEnumerator(IEnumOPCItemAttributes::IID, made.Put());
        std::string text;
        if (SUCCEEDED(hr)) {
            OPCITEMATTRIBUTES* records = nullptr;
            uint32_t fetched = 0;
            // Next answers S_FALSE when it finds fewer than the 100 asked for, so 00000001 is the
            // usual result: "enum copy 00000001 Sim.G.T/1/3 PLC.G.R/2/18". Items past the first
            // 100 are not listed.
            hr = made.As<IEnumOPCItemAttributes>()->Next(100, &records, &fetched);
            for (uint32_t i = 0; i < fetched; ++i)
                text += " " + WideStringToUtf8(records[i].szItemID) + "/" + std::to_string(records[i].hClient) + "/" +
                        std::to_string(records[i].vtCanonicalDataType);
            FreeItemAttributes(records, fetched);
        }
        Line("enum " + name + " " + Hex(hr) + text);
    }

    // Works like Enumerate but shows the engineering-unit range: "PLC.G.R/1/8197/0/0" is EU type
    // 1, variant type 8197 (8192 for an array plus 5 for doubles), then the low and high limits.
    void EngineeringUnits(const std::string& name)
    {
        TComPtr<IUnknown> made;
        HRESULT hr = FGroups[name].Items->CreateEnumerator(IEnumOPCItemAttributes::IID, made.Put());
        std::string text;
        if (SUCCEEDED(hr)) {
            OPCITEMATTRIBUTES* records = nullptr;
            uint32_t fetched = 0;
            hr = made.As<IEnumOPCItemAttributes>()->Next(100, &records, &fetched);
            for (uint32_t i = 0; i < fetched; ++i) {
                const Variant& range = records[i].vEUInfo;
                text += " " + WideStringToUtf8(records[i].szItemID) + "/" + std::to_string(records[i].dwEUType) + "/" +
                        std::to_string(range.VType());
                // A range that is no array has no elements to show; the item then ends after its
                // variant type.
                if (const std::vector<Variant>* limits = range.Elements())
                    for (const Variant& limit : *limits)
                        text += "/" + VarToStr(limit);
            }
            FreeItemAttributes(records, fetched);
        }
        Line("eu " + name + " " + Hex(hr) + text);
    }

    // Sets the deadband of the group's first item and reads it back. The item's handle comes from
    // the enumerator and not from ServerHandles, so a clone can be used as well.
    void Deadband(const std::string& name, float percent)
    {
        const TComPtr<IOPCItemMgt>& group = FGroups[name].Items;
        TComPtr<IUnknown> made;
        group->CreateEnumerator(IEnumOPCItemAttributes::IID, made.Put());
        OPCITEMATTRIBUTES* records = nullptr;
        uint32_t fetched = 0;
        if (!made || FAILED(made.As<IEnumOPCItemAttributes>()->Next(1, &records, &fetched)) || fetched == 0) {
            Line("deadband " + name + " no item");
            return;
        }
        // Copied out before the records are freed.
        const OPCHANDLE handle = records[0].hServer;
        FreeItemAttributes(records, fetched);
        const TComPtr<IOPCItemDeadbandMgt> deadbands = group.As<IOPCItemDeadbandMgt>();
        HRESULT* errors = nullptr;
        const HRESULT set = deadbands->SetItemDeadband(1, &handle, &percent, &errors);
        // E_POINTER marks a call that gave no error array.
        const HRESULT setError = errors ? errors[0] : E_POINTER;
        CoTaskMemFree(errors);
        float* got = nullptr;
        // The old pointer has been freed; cleared, it cannot be freed a second time if the next
        // call leaves it unset.
        errors = nullptr;
        const HRESULT get = deadbands->GetItemDeadband(1, &handle, &got, &errors);
        std::ostringstream text;
        // A stream prints 2.5 as "2.5", where std::to_string would give "2.500000"; -1 means that
        // no value came back.
        text << "deadband " << name << " " << Hex(set) << " " << Hex(setError) << " " << Hex(get) << " "
             << (got ? got[0] : -1.0f);
        CoTaskMemFree(got);
        CoTaskMemFree(errors);
        Line(text.str());
    }

    // By OPC DA a clone starts inactive and without the original's callbacks. It is therefore
    // advised first and activated second, so that the refresh activation brings finds the new
    // sink. That refresh can be written before the "clone" line.
    void Clone(const std::string& name, const std::string& copy)
    {
        TComPtr<IUnknown> made;
        const std::u16string wide = Utf8ToUtf16(copy);
        HRESULT hr = FGroups[name].Items.As<IOPCGroupStateMgt>()->CloneGroup(wide.c_str(), IOPCItemMgt::IID, made.Put());
        std::string text = "clone " + copy + " " + Hex(hr);
        if (SUCCEEDED(hr)) {
            TClientGroup group;
            group.Items = made.As<IOPCItemMgt>();
            text += " advise " + Hex(Advise(copy, made.Get()));
            const bool active = true;
            text += " active " + Hex(group.Items.As<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &active, nullptr,
                                                                                    nullptr, nullptr, nullptr));
            FGroups[copy] = std::move(group);
        }
        Line(text);
    }

    TComPtr<IOPCServer> FServer;
    // By the name in the commands; a group and its clone are separate entries.
    std::map<std::string, TClientGroup> FGroups;
};

// Connects to the session bus, activates the server and serves the queue until "quit" or the loss
// of the bus. Returns 0 then, 2 for an unknown ProgID and 3 for a failed activation.
int Run(const std::string& progId, const std::string& commandsFile)
{
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TBusConnection connection(TBusKind::Session);
    TComBus bus(connection);
    // Without the bus no command or callback can succeed, so the process ends rather than linger
    // after its test.
    connection.OnLost([&] {
        Line("bus lost");
        queue.Quit();
    });
    const std::optional<TRegisteredClass> found = FindRegisteredClass(TClassesRoot(), progId);
    if (!found) {
        Line("not registered " + progId);
        return 2;
    }
    TComPtr<IOPCServer> server;
    const HRESULT activated =
        bus.CreateInstance(found->BusName, found->ClassId, IOPCServer::IID, reinterpret_cast<void**>(server.Put()));
    Line("activate " + Hex(activated));
    if (FAILED(activated))
        return 3;
    TClient client(server);
    // Lines already taken from the file. The whole file is read again on each tick, so it may only
    // grow at its end: with done at 2 and three lines present, just the third runs.
    size_t done = 0;
    bool running = false;
    queue.SetTimer(50, [&] {
        // A call waiting for its answer serves the queue, this timer too:
        // commands run one after another, in the order they were given.
        if (running)
            return;
        running = true;
        std::ifstream in(commandsFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        try {
            while (done < lines.size()) {
                // Counted before it runs, so a command that throws is not taken up again.
                const std::string command = lines[done++];
                if (command == "quit")
                    queue.Quit();
                else
                    client.Run(command);
            }
        } catch (...) {
            // Reset on this path too, or every later tick would return at once.
            running = false;
            throw;
        }
        running = false;
    });
    // The test waits for this line before it sends commands; the timer is already set by then.
    Line("ready");
    queue.Run();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before Run, whose activation and later calls use these interfaces across the
    // bus.
    RegisterOpcBusInterfaces();
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PROGID FILE COMMANDS\n", argv[0]);
        return 2;
    }
    // Opened to append, so lines already in the file are kept.
    gOut.open(argv[2], std::ios::app);
    try {
        return Run(argv[1], argv[3]);
    } catch (const std::exception& e) {
        // Leaves the reason in the file the test reads and ends with 1, apart from the codes Run
        // returns.
        Line(std::string("failed ") + e.what());
        return 1;
    }
}
