// Calls that arrive on the message bus: any method of any interface table,
// on the OPC server object, a group, the enumerators and a client's data
// sink (what a client decodes of the server's callbacks), with arguments
// that follow the method's signature (and so reach its reading code) or
// are anything at all.
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Enumerators.h"
#include "platform/dbus/ComBus.h"
#include "platform/opc/OpcDa.h"
#include "platform/opc/OpcDataCallback.h"

#include "BusArguments.h"

#include <cstdint>
#include <cstring>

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
    static HRESULT Touch(uint32_t count, const OPCHANDLE* items, const Variant* values, const uint16_t* qualities,
                         const FILETIME* times, const HRESULT* errors)
    {
        uint64_t sum = 0;
        for (uint32_t i = 0; i < count; ++i)
            sum += items[i] + values[i].VType() + qualities[i] + times[i].Value() + static_cast<uint32_t>(errors[i]);
        return sum == 1 ? S_FALSE : S_OK;
    }
};

struct TServerSide {
    TServerSide() : Queue(CreateMainThreadQueue()), Items("QuarnServer", Queue),
                    Factory(CreateOpcServerFactory(QuarnServerIdentity(), Items))
    {
    }
    TMainThreadQueue& Queue;
    TOpcItemServer Items;
    TComPtr<TOpcServerFactory> Factory;
};

const TIID* const Interfaces[] = {&IOPCServer::IID,      &IOPCCommon::IID,         &IConnectionPointContainer::IID,
                                  &IConnectionPoint::IID, &IOPCGroupStateMgt::IID,  &IEnumString::IID,
                                  &IEnumUnknown::IID,     &IEnumConnectionPoints::IID, &IClassFactory::IID,
                                  &IOPCShutdown::IID,     &IOPCDataCallback::IID};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TServerSide side;
    TBytes in(data, size);

    TComPtr<IOPCServer> server;
    if (FAILED(side.Factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))))
        __builtin_trap();
    TComPtr<IUnknown> object;
    switch (in.Byte() % 6) {
    case 0:
        object = server.As<IUnknown>();
        break;
    case 1: {
        OPCHANDLE handle = 0;
        uint32_t rate = 0;
        server->AddGroup(u"g", true, 100, 1, nullptr, nullptr, 0, &handle, &rate, IOPCGroupStateMgt::IID, object.Put());
        break;
    }
    case 2:
        object = MakeObject<TStringsEnumerator>(std::vector<std::u16string>{u"a", u"б", u""}).As<IUnknown>();
        break;
    case 3:
        object = MakeObject<TUnkEnumerator>(std::vector<TComPtr<IUnknown>>{server.As<IUnknown>()}).As<IUnknown>();
        break;
    case 4:
        object = MakeObject<TDataSink>().As<IUnknown>();
        break;
    default:
        object = side.Factory.As<IUnknown>();
        break;
    }
    if (!object)
        return 0;

    const TBusInterface* table = FindBusInterface(*Interfaces[in.Byte() % std::size(Interfaces)]);
    if (!table || table->Methods.empty())
        __builtin_trap();
    const TBusMethod& method = table->Methods[in.Byte() % table->Methods.size()];
    TBusCall call;
    call.Sender = ":1.1";
    call.Path = "/org/quarn/obj/1";
    call.Interface = table->Name;
    call.Member = method.Name;
    if (in.Byte() & 1) {
        for (const char* s = method.ArgumentSignature.c_str(); *s;)
            call.Args.push_back(ValueFor(s, in, 0));
    } else {
        const int count = in.Byte() % 6;
        for (int i = 0; i < count; ++i)
            call.Args.push_back(AnyValue(in, 0));
    }
    call.Signature = SignatureOf(call.Args);

    const TBusReply reply = InvokeBusCall(object.Get(), call, {});
    if (reply.Ok() && (reply.Values.empty() || reply.Values[0].Type != 'i'))
        __builtin_trap(); // every answer starts with its HRESULT
    object.Reset();
    server.Reset();
    side.Queue.ProcessPending(); // the item server's notices
    return 0;
}
