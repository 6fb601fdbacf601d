#pragma once
// A bus method as one row: its name and the kind of each parameter of its
// C++ method, in order (BusKinds.h). Everything else comes from that row:
// the arguments in and out with their names and types (and so the
// introspection), the server's reading, calling, writing and freeing, and
// the proxy's side of the call, which its method forwards to:
//
//   BusRow<&IOPCItemMgt::RemoveItems>("RemoveItems", Count("count", kMax), Array("serverHandles"),
//                                     OutArray("errors")),
//   ...
//   HRESULT RemoveItems(uint32_t count, const OPCHANDLE* handles, HRESULT** errors) override
//   {
//       return Send<&IOPCItemMgt::RemoveItems>(count, handles, errors);
//   }
#include "platform/dbus/BusArrayParams.h"
#include "platform/dbus/BusRecordParams.h"
#include "platform/dbus/ComBus.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quarn {

// Which C++ method a row serves: one address per method.
template <auto Method>
const void* BusRowKey()
{
    static const char key = 0;
    return &key;
}

// A row's kinds, one slot each; a base of its own so that all rows share
// one way to hold and free them.
struct TBusRowDescription {
    virtual ~TBusRowDescription() = default;
};

// Values of the types T, one slot each, found by their position.
template <size_t I, class T>
struct TBusSlot {
    T Value;
};
template <class Indices, class... T>
struct TBusSlots;
template <size_t... Is, class... T>
struct TBusSlots<std::index_sequence<Is...>, T...> : TBusSlot<Is, T>... {
    template <class... A>
    explicit TBusSlots(A&&... args) : TBusSlot<Is, T>{T(std::forward<A>(args))}...
    {
    }
};
template <size_t I, class T>
T& SlotOf(TBusSlot<I, T>& slot)
{
    return slot.Value;
}
template <size_t I, class T>
const T& SlotOf(const TBusSlot<I, T>& slot)
{
    return slot.Value;
}

// What the server runs for a row: the same type for every row.
struct TBusRowServe {
    HRESULT (*Serve)(const TBusRowDescription& kinds, void* object, TBusReader& in, TBusWriter& out);
    std::shared_ptr<const void> Kinds; // a TBusRowDescription
    HRESULT operator()(void* object, TBusReader& in, TBusWriter& out) const
    {
        return Serve(*static_cast<const TBusRowDescription*>(Kinds.get()), object, in, out);
    }
};

template <auto Method, class Signature = decltype(Method)>
struct TBusRowCode;

template <auto Method, class I, class... P>
struct TBusRowCode<Method, HRESULT (I::*)(P...)> {
    using TInterface = I;
    static constexpr size_t Arity = sizeof...(P);
    using TIndices = std::index_sequence_for<P...>;
    using TSendFunction = HRESULT (*)(TProxy&, const TBusInterface&, const TBusMethod&, P...);

    template <class... K>
    struct TWith : TBusRowDescription {
        using TKinds = TBusSlots<TIndices, K...>;
        TKinds Kinds;

        explicit TWith(K... kinds) : Kinds(std::move(kinds)...) {}

        static const TWith& Of(const TBusRowDescription& description)
        {
            return static_cast<const TWith&>(description);
        }

        template <size_t... Is>
        void Describe(TBusMethod& method, std::index_sequence<Is...>)
        {
            if constexpr (sizeof...(Is) > 0) {
                TBusParamKind* all[] = {&SlotOf<Is>(Kinds)...};
                ResolveBusKinds(all, sizeof...(Is));
                method.Params.assign(all, all + sizeof...(Is));
            }
            (TBusParam<K, P>::Describe(SlotOf<Is>(Kinds), method.In, method.Out), ...);
        }

        // The server's side: read every argument, call, settle what the
        // method handed out, write it; the holders free it all.
        static HRESULT Serve(const TBusRowDescription& description, void* object, TBusReader& in, TBusWriter& out)
        {
            return ServeWith(*static_cast<I*>(object), Of(description).Kinds, in, out, TIndices());
        }
        template <size_t... Is>
        static HRESULT ServeWith(I& object, const TKinds& kinds, TBusReader& in, TBusWriter& out,
                                 std::index_sequence<Is...>)
        {
            TBusCallState state;
            [[maybe_unused]] TBusSlots<TIndices, typename TBusParam<K, P>::TServe...> held(SlotOf<Is>(kinds)...);
            HRESULT hr = S_OK;
            ((hr = SUCCEEDED(hr) ? SlotOf<Is>(held).Read(in, SlotOf<Is>(kinds), state) : hr), ...);
            if (FAILED(hr))
                return hr;
            hr = (object.*Method)(SlotOf<Is>(held).Pass(SlotOf<Is>(kinds), state)...);
            (SlotOf<Is>(held).Count(SlotOf<Is>(kinds), state), ...);
            ((hr = SlotOf<Is>(held).Settle(SlotOf<Is>(kinds), state, hr)), ...);
            if (FAILED(hr))
                return hr;
            (SlotOf<Is>(held).Write(out, SlotOf<Is>(kinds), state), ...);
            return hr;
        }

        // The proxy's side: check and clear, send, read the whole answer,
        // and only then hand it out.
        static HRESULT Send(TProxy& proxy, const TBusInterface& table, const TBusMethod& method, P... args)
        {
            const TKinds& kinds = Of(*static_cast<const TBusRowDescription*>(method.Kinds.get())).Kinds;
            return SendWith(proxy, table, method, kinds, TIndices(), args...);
        }
        template <size_t... Is>
        static HRESULT SendWith(TProxy& proxy, const TBusInterface& table, const TBusMethod& method,
                                const TKinds& kinds, std::index_sequence<Is...>, P... args)
        {
            TBusCallState state;
            [[maybe_unused]] TBusSlots<TIndices, typename TBusParam<K, P>::TSend...> sent(SlotOf<Is>(kinds)...);
            HRESULT hr = S_OK;
            ((hr = SUCCEEDED(hr) ? SlotOf<Is>(sent).Clear(args, SlotOf<Is>(kinds), state) : hr), ...);
            ((hr = SUCCEEDED(hr) ? SlotOf<Is>(sent).Check(args, SlotOf<Is>(kinds), state) : hr), ...);
            if (FAILED(hr))
                return hr;
            TBusWriter writer(proxy.Peer());
            (SlotOf<Is>(sent).Write(writer, args, SlotOf<Is>(kinds), state), ...);
            TBusValues answer;
            hr = proxy.Call(table, method.Name.c_str(), writer, answer);
            if (FAILED(hr))
                return hr;
            TBusReader reader(answer, 1, proxy.Peer());
            HRESULT read = S_OK;
            ((read = SUCCEEDED(read) ? SlotOf<Is>(sent).Read(reader, SlotOf<Is>(kinds), state) : read), ...);
            if (read == E_OUTOFMEMORY)
                return read;
            if (FAILED(read) || !reader.AtEnd())
                return E_UNEXPECTED;
            (SlotOf<Is>(sent).Commit(args, SlotOf<Is>(kinds), state), ...);
            return hr;
        }
    };
};

// The row of Method: Name on the bus, one kind per parameter.
template <auto Method, class... K>
TBusMethod BusRow(std::string name, K... kinds)
{
    using TCode = TBusRowCode<Method>;
    using TRow = typename TCode::template TWith<K...>;
    static_assert(sizeof...(K) == TCode::Arity, "a row names one kind for each parameter of its method");
    auto* row = new TRow(std::move(kinds)...);
    TBusMethod method;
    method.Kinds = std::shared_ptr<const void>(static_cast<const TBusRowDescription*>(row));
    method.Name = std::move(name);
    row->Describe(method, typename TCode::TIndices());
    method.ArgumentSignature = BusSignature(method.In);
    method.OutSignature = BusSignature(method.Out);
    method.Invoke = TBusRowServe{&TRow::Serve, method.Kinds};
    method.Key = BusRowKey<Method>();
    method.Send = reinterpret_cast<void (*)()>(&TRow::Send);
    return method;
}

template <auto Method, class... A>
HRESULT SendBusRow(TProxy& proxy, const TIID& iid, A&&... args)
{
    const TBusInterface* table = FindBusInterface(iid);
    const TBusMethod* method = table ? table->FindRow(BusRowKey<Method>()) : nullptr;
    if (!method || !method->Send)
        return E_NOTIMPL;
    const auto send = reinterpret_cast<typename TBusRowCode<Method>::TSendFunction>(method->Send);
    return send(proxy, *table, *method, std::forward<A>(args)...);
}

// The table of interface I: its rows, and TProxyClass for the proxies.
template <class I, class TProxyClass>
TBusInterface BusTable(const char* name, std::vector<TBusMethod> rows)
{
    return {I::IID, BusInterfaceName(name), std::move(rows),
            [](TProxy& proxy) -> TProxyFacet* { return new TProxyClass(proxy); }};
}

} // namespace quarn
