// History calls that arrive on the message bus: any method of the history
// interfaces on a client's server object (with or without its history
// callback connected) and on a browser, and the callback's own calls as a
// client receives them, with arguments that follow the method's signature
// or are anything at all.
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "opc/bus/OpcBusInterfaces.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/dbus/ComBus.h"

#include "BusArguments.h"

#include <cstdint>

using namespace quarn;
using namespace quarn::fuzzing;

namespace {

// Queue, Items and Factory are initialised in the order declared, and each is needed by the next,
// so the order must stay.
struct TServerSide {
    TServerSide() : Queue(CreateMainThreadQueue()), Items("QuarnServer", Queue),
                    Factory(CreateOpcServerFactory(QuarnServerIdentity(), Items))
    {
        RegisterOpcBusInterfaces();
    }
    TMainThreadQueue& Queue;
    TOpcItemServer Items;
    TComPtr<TOpcServerFactory> Factory;
};

// A client's callback that takes whatever it is given.
class TSink final : public TComObject<IOPCHDA_DataCallback> {
public:
    HRESULT OnDataChange(uint32_t, HRESULT, uint32_t count, OPCHDA_ITEM* items, HRESULT*) override
    {
        return Touch(count, items);
    }
    HRESULT OnReadComplete(uint32_t, HRESULT, uint32_t count, OPCHDA_ITEM* items, HRESULT*) override
    {
        return Touch(count, items);
    }
    // Two counts are at work: count gives the attributes, and each attribute's dwNumValues the
    // length of its own value array.
    HRESULT OnReadAttributeComplete(uint32_t, HRESULT, OPCHANDLE, uint32_t count, OPCHDA_ATTRIBUTE* attributes,
                                    HRESULT*) override
    {
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t v = 0; v < attributes[i].dwNumValues; ++v)
                (void)attributes[i].vAttributeValues[v].VType();
        return S_OK;
    }
    HRESULT OnCancelComplete(uint32_t) override { return S_OK; }

private:
    // Reads the three arrays of an item up to the same dwCount, so one decoded shorter than the
    // others is read past its end, where a memory checker can see it.
    static HRESULT Touch(uint32_t count, OPCHDA_ITEM* items)
    {
        for (uint32_t i = 0; i < count; ++i)
            for (uint32_t s = 0; s < items[i].dwCount; ++s)
                (void)(items[i].pftTimeStamps[s].Value() + items[i].pdwQualities[s] + items[i].pvDataValues[s].VType());
        return S_OK;
    }
};

// Picked without regard to the object, so the browser can be asked for a method of the callback.
// An entry without a registered table, or with an empty one, traps below.
const TIID* const Interfaces[] = {&IOPCHDA_Server::IID,     &IOPCHDA_SyncRead::IID,  &IOPCHDA_SyncUpdate::IID,
                                  &IOPCHDA_AsyncRead::IID,  &IOPCHDA_Browser::IID,   &IOPCHDA_DataCallback::IID};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TServerSide side;
    TBytes in(data, size);

    TComPtr<IOPCServer> server;
    if (FAILED(side.Factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put()))))
        __builtin_trap();
    TComPtr<IUnknown> object;
    // Byte 6 gives 6 % 4 = 2, the browser; remainder 3 falls to the default, the client's sink.
    switch (in.Byte() % 4) {
    case 0:
        object = server.As<IUnknown>();
        break;
    case 1: {
        // With the callback connected the asynchronous calls queue tasks.
        TComPtr<IConnectionPoint> point;
        uint32_t cookie = 0;
        // The sink is a temporary, so after this statement only the reference taken by Advise
        // keeps it alive. The cookie is not used again: nothing calls Unadvise, and the connection
        // is left to end with the server.
        if (FAILED(server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCHDA_DataCallback::IID,
                                                                                point.Put())) ||
            FAILED(point->Advise(MakeObject<TSink>().As<IUnknown>().Get(), &cookie)))
            __builtin_trap();
        object = server.As<IUnknown>();
        break;
    }
    case 2: {
        TComPtr<IOPCHDA_Browser> browser;
        HRESULT* errors = nullptr;
        // A count of 0 with null arrays asks for a browser without filters. The errors pointer
        // starts as null, so freeing it is right whether or not the call set it.
        server.As<IOPCHDA_Server>()->CreateBrowse(0, nullptr, nullptr, nullptr, browser.Put(), &errors);
        CoTaskMemFree(errors);
        object = browser.As<IUnknown>();
        break;
    }
    default:
        object = MakeObject<TSink>().As<IUnknown>();
        break;
    }
    // None of the four objects depends on further input, so a missing one is a failure and not a
    // refusal to pass over.
    if (!object)
        __builtin_trap();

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
        // ValueFor advances s itself; an empty signature gives no arguments.
        for (const char* s = method.ArgumentSignature.c_str(); *s;)
            call.Args.push_back(ValueFor(s, in, 0));
    } else {
        // None to five arguments of any type, so both their number and their types can disagree
        // with the method.
        const int count = in.Byte() % 6;
        for (int i = 0; i < count; ++i)
            call.Args.push_back(AnyValue(in, 0));
    }
    call.Signature = SignatureOf(call.Args);

    const TBusReply reply = InvokeBusCall(object.Get(), call, {});
    // Only replies that are Ok are held to this; a call refused with an error is an accepted
    // outcome.
    if (reply.Ok() && (reply.Values.empty() || reply.Values[0].Type != 'i'))
        __builtin_trap(); // every answer starts with its HRESULT
    object.Reset();
    server.Reset(); // ends the history thread with its queued tasks
    // Comes after the reset, so the history thread has ended and can add nothing more once the
    // queue has run.
    side.Queue.ProcessPending();
    return 0;
}
