/*
 * Moves array parameters of an interface method over D-Bus, one TBusParam specialisation per kind.
 * Describe names the wire arguments; TServe holds the values on the called side, where Read fills
 * what Pass lends to the method, and Settle and Write deal with what it left; TSend does the
 * caller's half. Lengths do not live in the arrays' own parameters but in TBusCallState, which the
 * parameters of a call share, so a count or bound has to be there before an array relies on it.
 */
#pragma once
// What the array kinds do: arrays given (Array, Optional, Values) and
// handed back (OutArray), and what stays on the server (Kept).
#include "platform/dbus/BusParams.h"

#include <memory>
#include <optional>
#include <vector>

namespace quarn {

// Reads an array of a known count, or of at most the count's bound, which
// it then tells.
template <class W>
HRESULT ReadCounted(TBusReader& in, const TBusParamKind& kind, TBusCallState& state, std::vector<W>& items)
{
    const size_t at = kind.CountIndex;
    if (state.Known[at])
        return in.ReadArray(items, state.Counts[at], state.Counts[at]) ? S_OK : E_INVALIDARG;
    // A bound taken from another parameter is that parameter's entry in Counts, so it must be
    // filled in before this array is read.
    const uint32_t bound = kind.BoundIndex == kBusNoParam ? kind.Max : state.Counts[kind.BoundIndex];
    if (!in.ReadArrayUpTo(items, bound))
        return E_INVALIDARG;
    // The first array read settles the count for the others with the same CountIndex: 3 items
    // under a bound of 10 store 3, and the next such array must then bring exactly 3.
    state.Counts[at] = static_cast<uint32_t>(items.size());
    state.Known[at] = true;
    return S_OK;
}

// Count values as their wire form, packed where they can be.
template <class Form>
void WriteWires(TBusWriter& out, const typename Form::Value* items, uint32_t count)
{
    using W = typename Form::Wire;
    // Where value and wire type are the same, the caller's memory is written without a copy;
    // otherwise a temporary array holds the converted items. Items may be null when count is 0, as
    // nothing is then read from it.
    if constexpr (std::is_same_v<typename Form::Value, W>) {
        out.WriteArray(items, count);
    } else {
        const auto wire = std::make_unique<W[]>(count);
        for (uint32_t i = 0; i < count; ++i)
            wire[i] = Form::Out(items[i]);
        out.WriteArray(wire.get(), count);
    }
}

// Values of their own made from the wire, into task memory.
template <class Form>
HRESULT MakeOwn(std::vector<typename Form::Wire>& wire, TTaskArray<typename Form::Value>& made)
{
    if (!made.Allocate(wire.size()))
        return E_OUTOFMEMORY;
    // Each wire item is moved from, so the wire vector is spent afterwards. A failure part way
    // leaves the items made so far in made, which still belongs to the caller.
    for (size_t i = 0; i < wire.size(); ++i)
        if (!Form::In(std::move(wire[i]), made[i]))
            return E_OUTOFMEMORY;
    return S_OK;
}

// An array given.
template <class T>
struct TBusParam<TArrayKind, T*> {
    using Form = TBusFormOf<std::remove_const_t<T>>;
    using W = typename Form::Wire;
    using V = typename Form::Value;
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&)
    {
        in.push_back({kind.Name, std::string("a") + WireSignature<W>()});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        std::vector<W> Wire;
        std::vector<V> Lent; // views of the wire values, where they differ
        HRESULT Read(TBusReader& in, const TBusParamKind& kind, TBusCallState& state)
        {
            if (const HRESULT hr = ReadCounted(in, kind, state, Wire); FAILED(hr))
                return hr;
            // Views are taken only once Wire is complete: growing the vector later could move the
            // items they refer to.
            if constexpr (!std::is_same_v<V, W>)
                for (W& wire : Wire)
                    Lent.push_back(Form::View(wire));
            return S_OK;
        }
        T* Pass(const TBusParamKind&, const TBusCallState&)
        {
            // An empty array is passed as nullptr explicitly, because data() of an empty vector
            // need not be null. The pointer is lent and lasts as long as this object.
            if constexpr (std::is_same_v<V, W>)
                return Wire.empty() ? nullptr : Wire.data();
            else
                return Lent.empty() ? nullptr : Lent.data();
        }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        HRESULT Check(T* arg, const TBusParamKind& kind, TBusCallState& state)
        {
            // Null is accepted with a count of 0, or where NullAsZeros lets Write fill in; null
            // with a count of 3 is otherwise E_INVALIDARG.
            return arg || kind.NullAsZeros || state.Counts[kind.CountIndex] == 0 ? S_OK : E_INVALIDARG;
        }
        void Write(TBusWriter& out, T* arg, const TBusParamKind& kind, const TBusCallState& state)
        {
            const uint32_t count = state.Counts[kind.CountIndex];
            if (arg) {
                WriteWires<Form>(out, arg, count);
                return;
            }
            // With a null array and a count of 3, three value-initialised items are sent, so the
            // called method sees zeros and not a null pointer.
            const std::vector<V> zeros(count);
            WriteWires<Form>(out, zeros.data(), count);
        }
    };
};

// One value or none.
template <class T>
struct TBusParam<TOptionalKind, const T*> {
    using Form = TBusFormOf<T>;
    using W = typename Form::Wire;
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&)
    {
        // D-Bus has no optional type, so no value travels as an empty array and a value as an
        // array of one.
        in.push_back({kind.Name, std::string("a") + WireSignature<W>()});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        std::optional<T> Value;
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState&)
        {
            std::vector<W> items;
            // Two or more items are refused, as there is only one place to put them.
            if (!in.ReadArrayUpTo(items, 1))
                return E_INVALIDARG;
            if (!items.empty()) {
                W first = items.front();
                Value = Form::View(first);
            }
            return S_OK;
        }
        const T* Pass(const TBusParamKind&, const TBusCallState&) { return Value ? &*Value : nullptr; }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        void Write(TBusWriter& out, const T* arg, const TBusParamKind&, const TBusCallState&)
        {
            WriteWires<Form>(out, arg, arg ? 1 : 0);
        }
    };
};

// An array handed back.
template <class T>
struct TBusParam<TOutArrayKind, T**> {
    using Form = TBusFormOf<T>;
    using W = typename Form::Wire;
    static void Describe(const TBusParamKind& kind, TBusArguments&, TBusArguments& out)
    {
        out.push_back({kind.Name, std::string("a") + WireSignature<W>()});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        TTaskArray<T> Held;
        T** Pass(const TBusParamKind&, const TBusCallState&) { return Held.Put(); }
        HRESULT Settle(const TBusParamKind& kind, const TBusCallState& state, HRESULT hr)
        {
            // The method hands back a bare pointer, so Held learns its length only here, after the
            // call, whether hr is a success or not.
            Held.Own(state.Counts[kind.CountIndex]);
            return hr;
        }
        void Write(TBusWriter& out, const TBusParamKind& kind, const TBusCallState& state)
        {
            // A pointer the method left null goes out as an empty array, whatever the count says.
            WriteWires<Form>(out, Held.Get(), Held.Get() ? ElementCount(kind, state) : 0);
        }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        // Read builds the array here and only Commit gives it to the caller, so a failure half way
        // never reaches the caller's pointer.
        TTaskArray<T> Made;
        HRESULT Clear(T** arg, const TBusParamKind& kind, TBusCallState&) { return ClearOut(arg, kind); }
        HRESULT Read(TBusReader& in, const TBusParamKind& kind, TBusCallState& state)
        {
            std::vector<W> wire;
            if (const HRESULT hr = ReadCounted(in, kind, state, wire); FAILED(hr))
                return hr;
            // D-Bus strings cannot be null, so EmptyIsNone selects another conversion for texts.
            // TTextOrNone must share Form's wire and value types, as both fill Made from the same
            // vector.
            if constexpr (std::is_same_v<T, LPWSTR>)
                if (kind.EmptyIsNone)
                    return MakeOwn<TTextOrNone>(wire, Made);
            return MakeOwn<Form>(wire, Made);
        }
        void Commit(T** arg, const TBusParamKind&, const TBusCallState&) { Made.HandOut(arg); }
    };
};

// Values as a value list.
template <>
struct TBusParam<TValuesKind, const Variant*> {
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&)
    {
        // One parameter becomes four wire arguments; a kind named Args gives ArgsTypes,
        // ArgsPayloads, ArgsTexts and ArgsArrays. Their order and signatures have to agree with
        // ReadValues and WriteValues.
        in.push_back({kind.Name + "Types", "aq"});
        in.push_back({kind.Name + "Payloads", "at"});
        in.push_back({kind.Name + "Texts", "as"});
        in.push_back({kind.Name + "Arrays", "a(qv)"});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        std::vector<Variant> Values;
        HRESULT Read(TBusReader& in, const TBusParamKind& kind, TBusCallState& state)
        {
            // Unlike ReadCounted, this neither looks at Known nor stores a count, so the count
            // must already have been read.
            const uint32_t count = state.Counts[kind.CountIndex];
            return in.ReadValues(Values, count, count) ? S_OK : E_INVALIDARG;
        }
        const Variant* Pass(const TBusParamKind&, const TBusCallState&)
        {
            return Values.empty() ? nullptr : Values.data();
        }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        HRESULT Check(const Variant* arg, const TBusParamKind& kind, TBusCallState& state)
        {
            return arg || state.Counts[kind.CountIndex] == 0 ? S_OK : E_INVALIDARG;
        }
        void Write(TBusWriter& out, const Variant* arg, const TBusParamKind& kind, const TBusCallState& state)
        {
            out.WriteValues(arg, state.Counts[kind.CountIndex]);
        }
    };
};

// What stays on the server.
template <class T>
struct TBusParam<TKeptKind, T**> {
    using TKind = TKeptKind;
    // Nothing is described in either direction, so the parameter takes no part in the message.
    static void Describe(const TKind&, TBusArguments&, TBusArguments&) {}
    struct TServe : TBusServeDefaults {
        explicit TServe(const TKind& kind) : TBusServeDefaults(kind), Held(kind.Parts) {}
        TTaskArray<T> Held;
        T** Pass(const TKind&, const TBusCallState&) { return Held.Put(); }
        HRESULT Settle(const TKind& kind, const TBusCallState& state, HRESULT hr)
        {
            Held.Own(state.Counts[kind.CountIndex]);
            // The array cannot reach the caller, so a success becomes E_NOTIMPL instead of
            // reporting a result that is not there; a failure such as E_OUTOFMEMORY keeps its
            // code.
            return SUCCEEDED(hr) ? E_NOTIMPL : hr;
        }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        HRESULT Clear(T** arg, const TKind& kind, TBusCallState&) { return ClearOut(arg, kind); }
    };
};

} // namespace quarn
