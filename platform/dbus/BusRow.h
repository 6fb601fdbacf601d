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
#include <tuple>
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

template <auto Method, class Signature = decltype(Method)>
struct TBusRowCode;

template <auto Method, class I, class... P>
struct TBusRowCode<Method, HRESULT (I::*)(P...)> {
    using TInterface = I;
    static constexpr size_t Arity = sizeof...(P);
    using TSendFunction = HRESULT (*)(TProxy&, const TBusInterface&, const TBusMethod&, P...);

    template <class... K>
    struct TWith {
        using TKinds = std::tuple<K...>;
        static constexpr auto Indices = std::index_sequence_for<P...>();

        template <size_t... Is>
        static void Describe(const TKinds& kinds, TBusArguments& in, TBusArguments& out, std::index_sequence<Is...>)
        {
            (TBusParam<K, P>::Describe(std::get<Is>(kinds), in, out), ...);
        }

        // The server's side: read every argument, call, settle what the
        // method handed out, write it; the holders free it all.
        static HRESULT Serve(I& object, const TKinds& kinds, TBusReader& in, TBusWriter& out)
        {
            return ServeWith(object, kinds, in, out, Indices);
        }
        template <size_t... Is>
        static HRESULT ServeWith(I& object, const TKinds& kinds, TBusReader& in, TBusWriter& out,
                                 std::index_sequence<Is...>)
        {
            TBusCallState state;
            [[maybe_unused]] std::tuple<typename TBusParam<K, P>::TServe...> held(std::get<Is>(kinds)...);
            HRESULT hr = S_OK;
            ((hr = SUCCEEDED(hr) ? std::get<Is>(held).Read(in, std::get<Is>(kinds), state) : hr), ...);
            if (FAILED(hr))
                return hr;
            hr = (object.*Method)(std::get<Is>(held).Pass(std::get<Is>(kinds), state)...);
            (std::get<Is>(held).Count(std::get<Is>(kinds), state), ...);
            ((hr = std::get<Is>(held).Settle(std::get<Is>(kinds), state, hr)), ...);
            if (FAILED(hr))
                return hr;
            (std::get<Is>(held).Write(out, std::get<Is>(kinds), state), ...);
            return hr;
        }

        // The proxy's side: check and clear, send, read the whole answer,
        // and only then hand it out.
        static HRESULT Send(TProxy& proxy, const TBusInterface& table, const TBusMethod& method, P... args)
        {
            return SendWith(proxy, table, method, *static_cast<const TKinds*>(method.Kinds.get()), Indices, args...);
        }
        template <size_t... Is>
        static HRESULT SendWith(TProxy& proxy, const TBusInterface& table, const TBusMethod& method,
                                const TKinds& kinds, std::index_sequence<Is...>, P... args)
        {
            TBusCallState state;
            [[maybe_unused]] std::tuple<typename TBusParam<K, P>::TSend...> sent(std::get<Is>(kinds)...);
            HRESULT hr = S_OK;
            ((hr = SUCCEEDED(hr) ? std::get<Is>(sent).Clear(args, std::get<Is>(kinds), state) : hr), ...);
            ((hr = SUCCEEDED(hr) ? std::get<Is>(sent).Check(args, std::get<Is>(kinds), state) : hr), ...);
            if (FAILED(hr))
                return hr;
            TBusWriter writer(proxy.Peer());
            (std::get<Is>(sent).Write(writer, args, std::get<Is>(kinds), state), ...);
            TBusValues answer;
            hr = proxy.Call(table, method.Name.c_str(), writer, answer);
            if (FAILED(hr))
                return hr;
            TBusReader reader(answer, 1, proxy.Peer());
            HRESULT read = S_OK;
            ((read = SUCCEEDED(read) ? std::get<Is>(sent).Read(reader, std::get<Is>(kinds), state) : read), ...);
            if (read == E_OUTOFMEMORY)
                return read;
            if (FAILED(read) || !reader.AtEnd())
                return E_UNEXPECTED;
            (std::get<Is>(sent).Commit(args, std::get<Is>(kinds), state), ...);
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
    using I = typename TCode::TInterface;
    static_assert(sizeof...(K) == TCode::Arity, "a row names one kind for each parameter of its method");
    const auto described = std::make_shared<std::tuple<K...>>(std::move(kinds)...);
    TBusMethod method;
    std::apply(
        [&](auto&... kind) {
            TBusParamKind* all[] = {nullptr, &kind...};
            ResolveBusKinds(all + 1, sizeof...(kind));
            method.Params.assign(all + 1, all + 1 + sizeof...(kind));
        },
        *described);
    method.Name = std::move(name);
    TRow::Describe(*described, method.In, method.Out, TRow::Indices);
    method.ArgumentSignature = BusSignature(method.In);
    method.OutSignature = BusSignature(method.Out);
    method.Invoke = [described](void* object, TBusReader& in, TBusWriter& out) {
        return TRow::Serve(*static_cast<I*>(object), *described, in, out);
    };
    method.Key = BusRowKey<Method>();
    method.Kinds = described;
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
