#pragma once
// What a kind does, for the parameter types it fits (TBusParam): what it
// adds to the method's description and what it does on either side of a
// call:
//   the server (TServe): read what came, lend it to the object's method,
//     and write what the method handed out, freeing all of it afterwards;
//   the proxy (TSend): check the caller's pointers and clear its outs,
//     write what it gave, read the answer into values of its own, and hand
//     those out only once the whole answer was read.
// Here the single values (In, Iid, Out, InOut, Object) and the counts;
// arrays in BusArrayParams.h, records in BusRecordParams.h.
#include "platform/dbus/BusForm.h"
#include "platform/dbus/BusKinds.h"
#include "platform/dbus/BusMarshal.h"

#include <string>
#include <type_traits>
#include <utility>

namespace quarn {

using TBusArguments = std::vector<TBusArgument>;

// ---- what each kind does ----

template <class K, class P>
struct TBusParam; // one kind for the parameters it fits: the specialisations below

// What a kind does not do, on either side.
struct TBusServeDefaults {
    template <class K>
    explicit TBusServeDefaults(const K&)
    {
    }
    template <class K>
    HRESULT Read(TBusReader&, const K&, TBusCallState&)
    {
        return S_OK;
    }
    template <class K>
    void Count(const K&, TBusCallState&)
    {
    }
    template <class K>
    HRESULT Settle(const K&, const TBusCallState&, HRESULT hr)
    {
        return hr;
    }
    template <class K>
    void Write(TBusWriter&, const K&, const TBusCallState&)
    {
    }
};

struct TBusSendDefaults {
    template <class K>
    explicit TBusSendDefaults(const K&)
    {
    }
    template <class A, class K>
    HRESULT Clear(A&&, const K&, TBusCallState&)
    {
        return S_OK;
    }
    template <class A, class K>
    HRESULT Check(A&&, const K&, TBusCallState&)
    {
        return S_OK;
    }
    template <class A, class K>
    void Write(TBusWriter&, A&&, const K&, const TBusCallState&)
    {
    }
    template <class K>
    HRESULT Read(TBusReader&, const K&, TBusCallState&)
    {
        return S_OK;
    }
    template <class A, class K>
    void Commit(A&&, const K&, const TBusCallState&)
    {
    }
};

// The element count of an array: its count, bounded where a count read
// back is at most another.
inline uint32_t ElementCount(const TBusParamKind& kind, const TBusCallState& state)
{
    const uint32_t count = state.Counts[kind.CountIndex];
    return kind.BoundIndex == kBusNoParam ? count : std::min(count, state.Counts[kind.BoundIndex]);
}

// Clears an out the caller gave; for one it left out, the kind's answer.
template <class T>
HRESULT ClearOut(T* out, const TBusParamKind& kind)
{
    if (!out)
        return kind.MayBeNull ? S_OK : kind.Missing;
    *out = T{};
    return S_OK;
}

template <class Form>
void WriteWire(TBusWriter& out, const typename Form::Value& value)
{
    out.Write(typename Form::Wire(Form::Out(value)));
}

// A value given: numbers, texts, IDs and values.
template <class P>
    requires(!std::is_pointer_v<P> || std::is_same_v<P, LPCWSTR>)
struct TBusParam<TInKind, P> {
    using Form = TBusFormOf<std::remove_cvref_t<P>>;
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&)
    {
        in.push_back({kind.Name, WireSignature<typename Form::Wire>()});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        typename Form::Wire Wire{};
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState&)
        {
            return in.Read(Wire) ? S_OK : E_INVALIDARG;
        }
        P Pass(const TBusParamKind&, const TBusCallState&) { return Form::View(Wire); }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        void Write(TBusWriter& out, P arg, const TBusParamKind&, const TBusCallState&) { WriteWire<Form>(out, arg); }
    };
};

// An interface ID, which the untyped object outs are asked as.
template <>
struct TBusParam<TIidKind, const TIID&> {
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&)
    {
        in.push_back({kind.Name, "ay"});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        TIID Iid;
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState& state)
        {
            if (!in.Read(Iid))
                return E_INVALIDARG;
            state.Iid = Iid;
            return S_OK;
        }
        const TIID& Pass(const TBusParamKind&, const TBusCallState&) { return Iid; }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        HRESULT Check(const TIID& iid, const TBusParamKind&, TBusCallState& state)
        {
            state.Iid = iid;
            return S_OK;
        }
        void Write(TBusWriter& out, const TIID& iid, const TBusParamKind&, const TBusCallState&) { out.Write(iid); }
    };
};

// A value handed back (a text into task memory).
template <class T>
    requires(!std::is_same_v<T, LPWSTR>)
struct TBusParam<TOutKind, T*> {
    using Form = TBusFormOf<T>;
    static void Describe(const TBusParamKind& kind, TBusArguments&, TBusArguments& out)
    {
        out.push_back({kind.Name, WireSignature<typename Form::Wire>()});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        T Value{};
        T* Pass(const TBusParamKind&, const TBusCallState&) { return &Value; }
        void Write(TBusWriter& out, const TBusParamKind&, const TBusCallState&) { WriteWire<Form>(out, Value); }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        typename Form::Wire Got{};
        HRESULT Clear(T* arg, const TBusParamKind& kind, TBusCallState&) { return ClearOut(arg, kind); }
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState&)
        {
            return in.Read(Got) ? S_OK : E_INVALIDARG;
        }
        void Commit(T* arg, const TBusParamKind&, const TBusCallState&)
        {
            if (arg)
                Form::In(std::move(Got), *arg);
        }
    };
};

template <>
struct TBusParam<TOutKind, LPWSTR*> {
    static void Describe(const TBusParamKind& kind, TBusArguments&, TBusArguments& out)
    {
        out.push_back({kind.Name, "s"});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        TTaskText Text;
        LPWSTR* Pass(const TBusParamKind&, const TBusCallState&) { return Text.Put(); }
        void Write(TBusWriter& out, const TBusParamKind&, const TBusCallState&) { out.Write(Text.Get()); }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        TTaskText Made;
        HRESULT Clear(LPWSTR* arg, const TBusParamKind& kind, TBusCallState&) { return ClearOut(arg, kind); }
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState&)
        {
            std::u16string text;
            if (!in.Read(text))
                return E_INVALIDARG;
            return Made.Assign(text) ? S_OK : E_OUTOFMEMORY;
        }
        void Commit(LPWSTR* arg, const TBusParamKind&, const TBusCallState&) { Made.HandOut(arg); }
    };
};

// A text given and another handed back in its place.
template <>
struct TBusParam<TInOutKind, LPWSTR*> {
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments& out)
    {
        in.push_back({kind.Name, "s"});
        out.push_back({kind.Name, "s"});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        TTaskText Text;
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState&)
        {
            std::u16string text;
            if (!in.Read(text))
                return E_INVALIDARG;
            return Text.Assign(text) ? S_OK : E_OUTOFMEMORY;
        }
        LPWSTR* Pass(const TBusParamKind&, const TBusCallState&) { return Text.InOut(); }
        void Write(TBusWriter& out, const TBusParamKind&, const TBusCallState&) { out.Write(Text.Get()); }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        TTaskText Made;
        HRESULT Clear(LPWSTR* arg, const TBusParamKind& kind, TBusCallState&) { return arg ? S_OK : kind.Missing; }
        void Write(TBusWriter& out, LPWSTR* arg, const TBusParamKind&, const TBusCallState&) { out.Write(*arg); }
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState&)
        {
            std::u16string text;
            if (!in.Read(text))
                return E_INVALIDARG;
            return Made.Assign(text) ? S_OK : E_OUTOFMEMORY;
        }
        void Commit(LPWSTR* arg, const TBusParamKind&, const TBusCallState&)
        {
            TTaskText given;
            given.Adopt(*arg);
            Made.HandOut(arg);
        }
    };
};

// An interface pointer handed back: an object of ours goes to the peer as
// a path, the peer's path comes back as a proxy.
template <class T>
struct TBusParam<TObjectKind, T**> {
    static void Describe(const TBusParamKind& kind, TBusArguments&, TBusArguments& out)
    {
        out.push_back({kind.Name, "o"});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        TComPtr<T> Held;
        T** Pass(const TBusParamKind&, const TBusCallState&) { return Held.Put(); }
        void Write(TBusWriter& out, const TBusParamKind&, const TBusCallState&) { out.WriteInterface(Held.Get()); }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        void* Got = nullptr; // the interface asked for, with a reference
        ~TSend()
        {
            if (Got)
                static_cast<IUnknown*>(Got)->Release();
        }
        HRESULT Clear(T** arg, const TBusParamKind& kind, TBusCallState&) { return ClearOut(arg, kind); }
        HRESULT Read(TBusReader& in, const TBusParamKind&, TBusCallState& state)
        {
            const TIID& iid = std::is_same_v<T, IUnknown> ? state.Iid : T::IID;
            return in.ReadInterface(iid, &Got) ? S_OK : E_INVALIDARG;
        }
        void Commit(T** arg, const TBusParamKind&, const TBusCallState&)
        {
            *arg = static_cast<T*>(std::exchange(Got, nullptr));
        }
    };
};

// The count of the arrays after it (Count travels, Length does not).
template <class K>
    requires(std::is_base_of_v<TCountLikeKind<K>, K>)
struct TBusParam<K, uint32_t> {
    static constexpr bool Sent = !std::is_same_v<K, TLengthKind>;
    static void Describe(const TBusParamKind& kind, TBusArguments& in, TBusArguments&)
    {
        if (Sent)
            in.push_back({kind.Name, "u"});
    }
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        HRESULT Read(TBusReader& in, const TBusParamKind& kind, TBusCallState& state)
        {
            if (!Sent)
                return S_OK; // its first array tells it
            uint32_t count = 0;
            if (!in.Read(count) || count > kind.Max)
                return E_INVALIDARG;
            state.Counts[kind.Index] = count;
            state.Known[kind.Index] = true;
            return S_OK;
        }
        uint32_t Pass(const TBusParamKind& kind, const TBusCallState& state) { return state.Counts[kind.Index]; }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        HRESULT Check(uint32_t count, const TBusParamKind& kind, TBusCallState& state)
        {
            if (count > kind.Max || (kind.NotEmpty && count == 0))
                return E_INVALIDARG;
            state.Counts[kind.Index] = count;
            state.Known[kind.Index] = true;
            return S_OK;
        }
        void Write(TBusWriter& out, uint32_t count, const TBusParamKind&, const TBusCallState&)
        {
            if (Sent)
                out.Write(count);
        }
    };
};

// A count handed back: the length of its first array.
template <>
struct TBusParam<TOutCountKind, uint32_t*> {
    static void Describe(const TBusParamKind&, TBusArguments&, TBusArguments&) {}
    struct TServe : TBusServeDefaults {
        using TBusServeDefaults::TBusServeDefaults;
        uint32_t Value = 0;
        uint32_t* Pass(const TBusParamKind&, const TBusCallState&) { return &Value; }
        void Count(const TBusParamKind& kind, TBusCallState& state)
        {
            state.Counts[kind.Index] = Value;
            state.Known[kind.Index] = true;
        }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        HRESULT Clear(uint32_t* arg, const TBusParamKind& kind, TBusCallState&) { return ClearOut(arg, kind); }
        void Commit(uint32_t* arg, const TBusParamKind& kind, const TBusCallState& state)
        {
            if (arg)
                *arg = state.Counts[kind.Index];
        }
    };
};

} // namespace quarn
