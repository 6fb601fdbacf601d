// Calls that arrive on the message bus: any method of any interface table,
// on the OPC server object, a group (with items of its own), the
// enumerators and a client's data sink (what a client decodes of the
// server's callbacks), with arguments that follow the method's signature
// (and so reach its reading code) or are anything at all.
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcDa.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "opc/interfaces/OpcDaGroupIO3.h"
#include "opc/interfaces/OpcDataCallback.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Enumerators.h"
#include "platform/dbus/ComBus.h"
#include "platform/opc/OpcErrors.h"

#include "BusArguments.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace quarn;
using namespace quarn::fuzzing;

namespace {

// Touches every entry the call says it has, so a short array shows.
class TDataSink final : public TComObject<IOPCDataCallback> {
public:
    HRESULT OnDataChange(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t count, const OPCHANDLE* items,
                         const Variant* values, const uint16_t* qualities, const FILETIME* times,
                         const HRESULT* errors) override
    {
        return Touch(count, items, values, qualities, times, errors);
    }
    HRESULT OnReadComplete(uint32_t, OPCHANDLE, HRESULT, HRESULT, uint32_t count, const OPCHANDLE* items,
                           const Variant* values, const uint16_t* qualities, const FILETIME* times,
                           const HRESULT* errors) override
    {
        return Touch(count, items, values, qualities, times, errors);
    }
    HRESULT OnWriteComplete(uint32_t, OPCHANDLE, HRESULT, uint32_t count, const OPCHANDLE* items,
                            const HRESULT* errors) override
    {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < count; ++i)
            sum += items[i] + static_cast<uint32_t>(errors[i]);
        return sum == 1 ? S_FALSE : S_OK;
    }
    HRESULT OnCancelComplete(uint32_t, OPCHANDLE) override { return S_OK; }

private:
    // Serves both callbacks that carry values. Folding every field into the sum and letting the
    // sum decide the result keeps the compiler from dropping the reads; S_FALSE for a sum of 1 has
    // no other meaning. A zero count reads nothing, so the pointers may be null then.
    static HRESULT Touch(uint32_t count, const OPCHANDLE* items, const Variant* values, const uint16_t* qualities,
                         const FILETIME* times, const HRESULT* errors)
    {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < count; ++i)
            sum += items[i] + values[i].VType() + qualities[i] + times[i].Value() + static_cast<uint32_t>(errors[i]);
        return sum == 1 ? S_FALSE : S_OK;
    }
};

// Every item ID of up to four characters exists; its first character
// picks the type, so the type and deadband code sees more than one kind.
class TFuzzItems final : public TOpcItemServer {
public:
    explicit TFuzzItems(TMainThreadQueue& queue) : TOpcItemServer("QuarnServer", queue) {}

    // The first byte decides everything. For "a", 97: 97 % 6 = 1 picks VT_I4, bit 0x40 makes it
    // read-only and bit 0x20 gives it analog limits. For "\x01" the type is VT_I4 too, but
    // writable and without limits. An empty ID, or one over four bytes, throws.
    int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info) override
    {
        if (itemId.empty() || itemId.size() > 4)
            throw EOpcError(OPC_E_UNKNOWNITEMID);
        static const VARTYPE Types[] = {VT_R8, VT_I4, VT_BSTR, VT_BOOL, VT_R4, VT_UI2};
        // The cast keeps bytes above 127 positive where char is signed, so the number returned is
        // 0 to 255.
        const auto kind = static_cast<uint8_t>(itemId[0]);
        info.DataType = Types[kind % std::size(Types)];
        info.AccessRights = kind & 0x40 ? OPC_READABLE : OPC_READABLE | OPC_WRITEABLE;
        if (kind & 0x20)
            info.EUInfo = TAnalogLimits{};
        return kind;
    }
    // The handle alone decides the value, whatever type was declared: handle 97, the number
    // returned for "a", gives 97 % 3 = 1 and so text, though "a" was declared VT_I4.
    void GetItemValue(int32_t handle, Variant& value, uint16_t& quality) override
    {
        switch (handle % 3) {
        case 0:
            value = handle * 1.5;
            break;
        case 1:
            value = "текст";
            break;
        default:
            value = Variant();
            break;
        }
        quality = static_cast<uint16_t>(handle & 0xFF);
    }
};

// Item IDs for a group's first items.
const char16_t* const ItemIds[] = {u"a", u"b", u"zz", u"\x01", u"toolong"};

// Members are initialised in the order declared, so Queue must stay before Items and Items before
// Factory, each being needed by the next. The tables are registered here so that FindBusInterface
// can find them later.
struct TServerSide {
    TServerSide() : Queue(CreateMainThreadQueue()), Items(Queue),
                    Factory(CreateOpcServerFactory(QuarnServerIdentity(), Items))
    {
        RegisterOpcBusInterfaces();
    }
    TMainThreadQueue& Queue;
    TFuzzItems Items;
    TComPtr<TOpcServerFactory> Factory;
};

// The choice from this list does not depend on the object, so a call can name an interface the
// object lacks. Each entry needs a registered table with at least one method, or the target traps.
const TIID* const Interfaces[] = {&IOPCServer::IID,      &IOPCCommon::IID,         &IConnectionPointContainer::IID,
                                  &IConnectionPoint::IID, &IOPCGroupStateMgt::IID,  &IEnumString::IID,
                                  &IEnumUnknown::IID,     &IEnumConnectionPoints::IID, &IClassFactory::IID,
                                  &IOPCShutdown::IID,     &IOPCDataCallback::IID};
const TIID* const GroupInterfaces[] = {&IOPCItemMgt::IID, &IOPCGroupStateMgt2::IID, &IOPCItemDeadbandMgt::IID,
                                       &IEnumOPCItemAttributes::IID, &IOPCAsyncIO2::IID,
                                       &IOPCSyncIO2::IID, &IOPCAsyncIO3::IID};

// A group with items from the input; its server handles are the numbers
// later arguments can name.
TComPtr<IUnknown> MakeGroup(IOPCServer& server, TBytes& in, std::vector<OPCHANDLE>& handles)
{
    OPCHANDLE handle = 0;
    uint32_t rate = 0;
    TComPtr<IUnknown> group;
    // 0 to 119, so some deadbands lie beyond the 100 percent OPC allows. Each byte is read in a
    // statement of its own, which fixes the order; among the arguments of one call it would be
    // unspecified.
    const float deadband = static_cast<float>(in.Byte() % 120);
    const bool withDeadband = in.Byte() & 1;
    const bool active = in.Byte() & 1;
    server.AddGroup(u"g", active, 100, 1, nullptr, withDeadband ? &deadband : nullptr, 0, &handle, &rate,
                    IOPCItemMgt::IID, group.Put());
    // The result of AddGroup is not looked at: an empty pointer is the sign of refusal, and
    // handles stays as it was.
    if (!group)
        return group;
    std::vector<OPCITEMDEF> defs(in.Byte() % 4);
    for (size_t i = 0; i < defs.size(); ++i) {
        defs[i].szItemID = const_cast<char16_t*>(ItemIds[in.Byte() % std::size(ItemIds)]);
        defs[i].bActive = in.Byte() & 1;
        defs[i].hClient = static_cast<OPCHANDLE>(i);
        // VT_EMPTY asks for the item's own type, VT_BSTR for a conversion to text.
        defs[i].vtRequestedDataType = in.Byte() & 1 ? VT_EMPTY : VT_BSTR;
    }
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    const TComPtr<IOPCItemMgt> items = group.As<IOPCItemMgt>();
    // AddItems can succeed as a whole while single items fail, so each error is checked before its
    // handle is kept. Both arrays are the caller's to free, and CoTaskMemFree accepts the null
    // left when the call was skipped.
    if (items && !defs.empty() &&
        SUCCEEDED(items->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors)))
        for (size_t i = 0; i < defs.size(); ++i)
            if (SUCCEEDED(errors[i]))
                handles.push_back(results[i].hServer);
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    return group;
}

// Points some of the call's unsigned numbers at the group's items, so
// handle arguments reach the items and not only the unknown-handle path.
void AimAtItems(TBusValue& value, const std::vector<OPCHANDLE>& handles, TBytes& in)
{
    // With no handles the test stops before in.Byte(), so this uses up no input. The remainder
    // keeps the index in range: with 3 handles, byte 7 picks handles[1].
    if (value.Type == 'u' && !handles.empty() && (in.Byte() & 1))
        value.UInt = handles[in.Byte() % handles.size()];
    for (TBusValue& item : value.Items)
        AimAtItems(item, handles, in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Shared by all inputs of the process, while the server object below is made anew for each.
    static TServerSide side;
    TBytes in(data, size);

    TComPtr<IOPCServer> server;
    if (FAILED(side.Factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))))
        __builtin_trap();
    TComPtr<IUnknown> object;
    std::vector<OPCHANDLE> handles;
    bool groupSide = false;
    switch (in.Byte() % 7) {
    case 0:
        object = server.As<IUnknown>();
        break;
    case 1:
        object = MakeGroup(*server, in, handles);
        groupSide = true;
        break;
    case 2:
        object = MakeObject<TStringsEnumerator>(std::vector<std::u16string>{u"a", u"б", u""}).As<IUnknown>();
        break;
    case 3:
        object = MakeObject<TUnkEnumerator>(std::vector<TComPtr<IUnknown>>{server.As<IUnknown>()}).As<IUnknown>();
        break;
    case 4:
        object = MakeObject<TDataSink>().As<IUnknown>();
        break;
    case 5:
        // The local group pointer ends with this if, so the bus call meets the enumerator after
        // this function has let go of the group.
        if (const TComPtr<IUnknown> group = MakeGroup(*server, in, handles))
            group.As<IOPCItemMgt>()->CreateEnumerator(IEnumOPCItemAttributes::IID, object.Put());
        groupSide = true;
        break;
    default:
        object = side.Factory.As<IUnknown>();
        break;
    }
    // A refused group or enumerator is an ordinary outcome, unlike a server that cannot be
    // created.
    if (!object)
        return 0;

    // The extra byte is read only for a group or its enumerator, and just one of the two index
    // bytes is read. A group still gets the general interfaces part of the time.
    const TIID& iid = groupSide && (in.Byte() & 1) ? *GroupInterfaces[in.Byte() % std::size(GroupInterfaces)]
                                                    : *Interfaces[in.Byte() % std::size(Interfaces)];
    const TBusInterface* table = FindBusInterface(iid);
    if (!table || table->Methods.empty())
        __builtin_trap();
    const TBusMethod& method = table->Methods[in.Byte() % table->Methods.size()];
    TBusCall call;
    call.Sender = ":1.1";
    call.Path = "/org/quarn/obj/1";
    call.Interface = table->Name;
    call.Member = method.Name;
    if (in.Byte() & 1) {
        // The loop has no step of its own: ValueFor moves s past the type it has read, so "uau"
        // gives two arguments, a number and an array.
        for (const char* s = method.ArgumentSignature.c_str(); *s;)
            call.Args.push_back(ValueFor(s, in, 0));
    } else {
        const int count = in.Byte() % 6;
        for (int i = 0; i < count; ++i)
            call.Args.push_back(AnyValue(in, 0));
    }
    for (TBusValue& value : call.Args)
        AimAtItems(value, handles, in);
    // Taken from the arguments really built, not from the method, so in the free branch the call
    // can arrive with a signature the method does not expect.
    call.Signature = SignatureOf(call.Args);

    const TBusReply reply = InvokeBusCall(object.Get(), call, {});
    if (reply.Ok() && (reply.Values.empty() || reply.Values[0].Type != 'i'))
        __builtin_trap(); // every answer starts with its HRESULT
    // Both references go before the queue runs, so pending work is also tried after the client has
    // left.
    object.Reset();
    server.Reset();
    side.Queue.ProcessPending(); // the item server's notices, the groups' ticks
    return 0;
}
