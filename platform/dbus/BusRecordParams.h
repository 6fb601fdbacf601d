/*
 * Ties record descriptions to the steps that a bus row runs for each parameter. On the server,
 * Read fills a holder, Pass lends its storage to the method, Settle takes charge of what came back
 * and Write sends it. In the proxy, Clear and Check come before sending, Read builds the answer in
 * a holder, and Commit passes it on once the whole answer has been read. Array counts travel
 * between parameters in TBusCallState, so they must be there before the records are handled.
 */
#pragma once
// What the record kinds do: records given (Records) and handed back
// (OutRecords, OutOne), one column per member as their description says.
#include "platform/dbus/BusParams.h"
#include "platform/dbus/BusRecord.h"

namespace quarn {

// The count of the records that come next: known, or the length of their
// first column, at most the bound.
HRESULT CountOfRecords(TBusReader& in, const TBusParamKind& kind, TBusCallState& state, uint32_t& count);

// Records given: one column per member.
template <class R>
struct TBusParam<TRecordsKind<std::remove_const_t<R>>, R*> {
    using TKind = TRecordsKind<std::remove_const_t<R>>;
    static void Describe(const TKind& kind, TBusArguments& in, TBusArguments&) { kind.Record->Describe(in, true); }
    struct TServe : TBusServeDefaults {
        explicit TServe(const TKind& kind) : TBusServeDefaults(kind), Held(kind.Record) {}
        TTaskArray<std::remove_const_t<R>> Held;
        HRESULT Read(TBusReader& in, const TKind& kind, TBusCallState& state)
        {
            const uint32_t count = state.Counts[kind.CountIndex];
            if (!Held.Allocate(count))
                return E_OUTOFMEMORY;
            // A failure part way leaves some records filled; Held has the record description, so
            // it can free their texts and runs too.
            return kind.Record->ReadColumns(in, Held.Get(), count);
        }
        R* Pass(const TKind&, const TBusCallState&) { return Held.Get(); }
    };
    struct TSend : TBusSendDefaults {
        using TBusSendDefaults::TBusSendDefaults;
        HRESULT Check(R* arg, const TKind& kind, TBusCallState& state)
        {
            // Null passes only with a count of zero: null with 0 gives S_OK, null with 3 gives
            // E_INVALIDARG.
            return arg || state.Counts[kind.CountIndex] == 0 ? S_OK : E_INVALIDARG;
        }
        void Write(TBusWriter& out, R* arg, const TKind& kind, const TBusCallState& state)
        {
            kind.Record->WriteColumns(out, arg, state.Counts[kind.CountIndex]);
        }
    };
};

// Records handed back.
template <class R>
struct TBusParam<TOutRecordsKind<R>, R**> {
    using TKind = TOutRecordsKind<R>;
    static void Describe(const TKind& kind, TBusArguments&, TBusArguments& out) { kind.Record->Describe(out, true); }
    struct TServe : TBusServeDefaults {
        explicit TServe(const TKind& kind) : TBusServeDefaults(kind), Held(kind.Record) {}
        TTaskArray<R> Held;
        R** Pass(const TKind&, const TBusCallState&) { return Held.Put(); }
        HRESULT Settle(const TKind& kind, const TBusCallState& state, HRESULT hr)
        {
            // This runs even when the method failed, after the counts are collected, so Held knows
            // how many records to free.
            Held.Own(state.Counts[kind.CountIndex]);
            return hr;
        }
        void Write(TBusWriter& out, const TKind& kind, const TBusCallState& state)
        {
            // A null result goes out as zero records, whatever count the method reported.
            kind.Record->WriteColumns(out, Held.Get(), Held.Get() ? ElementCount(kind, state) : 0);
        }
    };
    struct TSend : TBusSendDefaults {
        explicit TSend(const TKind& kind) : TBusSendDefaults(kind), Made(kind.Record) {}
        TTaskArray<R> Made;
        HRESULT Clear(R** arg, const TKind& kind, TBusCallState&) { return ClearOut(arg, kind); }
        HRESULT Read(TBusReader& in, const TKind& kind, TBusCallState& state)
        {
            uint32_t count = 0;
            // With no count known yet and a bound of 10, a first column of 4 makes 4 records,
            // while one of 11 fails before anything is allocated.
            if (const HRESULT hr = CountOfRecords(in, kind, state, count); FAILED(hr))
                return hr;
            if (!Made.Allocate(count))
                return E_OUTOFMEMORY;
            return kind.Record->ReadColumns(in, Made.Get(), count);
        }
        // Until this point Made owns the records, so a bad answer in a later parameter leaves the
        // caller without them.
        void Commit(R** arg, const TKind&, const TBusCallState&) { Made.HandOut(arg); }
    };
};

// One value or one record handed back in task memory; a successful call
// that hands out none fails.
template <class K, class T>
struct TBusOutOne {
    static const TBusRecordType* Record(const K& kind)
    {
        // Null marks a plain value. The test is made at compile time because only the other kinds
        // need to have a Record member.
        if constexpr (std::is_same_v<K, TOutOneKind>)
            return nullptr;
        else
            return kind.Record;
    }
    static void Write(TBusWriter& out, const K& kind, const T& value)
    {
        // The plain branch is compiled for TOutOneKind alone, so a record type needs no bus form
        // of its own.
        if (const TBusRecordType* record = Record(kind))
            record->WriteOne(out, &value);
        else if constexpr (std::is_same_v<K, TOutOneKind>)
            WriteWire<TBusFormOf<T>>(out, value);
    }
    static HRESULT Read(TBusReader& in, const K& kind, T& value)
    {
        if (const TBusRecordType* record = Record(kind))
            return record->ReadOne(in, &value);
        if constexpr (std::is_same_v<K, TOutOneKind>) {
            typename TBusFormOf<T>::Wire wire{};
            if (!in.Read(wire))
                return E_INVALIDARG;
            return TBusFormOf<T>::In(std::move(wire), value) ? S_OK : E_OUTOFMEMORY;
        }
        // Only a record kind whose Record is null gets here; a plain value has already returned
        // above.
        return E_INVALIDARG;
    }
    static void Describe(const K& kind, TBusArguments&, TBusArguments& out)
    {
        if (const TBusRecordType* record = Record(kind))
            record->Describe(out, false);
        else if constexpr (std::is_same_v<K, TOutOneKind>)
            out.push_back({kind.Name, WireSignature<typename TBusFormOf<T>::Wire>()});
    }
    struct TServe : TBusServeDefaults {
        explicit TServe(const K& kind) : TBusServeDefaults(kind), Held(Record(kind)) {}
        TTaskArray<T> Held;
        T** Pass(const K&, const TBusCallState&) { return Held.Put(); }
        HRESULT Settle(const K&, const TBusCallState&, HRESULT hr)
        {
            Held.Own(1);
            // Write uses Held[0] and runs only on success, so success with null must become a
            // failure here; an earlier failure code is kept.
            return SUCCEEDED(hr) && !Held.Get() ? E_FAIL : hr;
        }
        // The qualified name is needed because this Write hides the outer one.
        void Write(TBusWriter& out, const K& kind, const TBusCallState&) { TBusOutOne::Write(out, kind, Held[0]); }
    };
    struct TSend : TBusSendDefaults {
        explicit TSend(const K& kind) : TBusSendDefaults(kind), Made(Record(kind)) {}
        TTaskArray<T> Made;
        HRESULT Clear(T** arg, const K& kind, TBusCallState&) { return ClearOut(arg, kind); }
        HRESULT Read(TBusReader& in, const K& kind, TBusCallState&)
        {
            if (!Made.Allocate(1))
                return E_OUTOFMEMORY;
            return TBusOutOne::Read(in, kind, Made[0]);
        }
        void Commit(T** arg, const K&, const TBusCallState&) { Made.HandOut(arg); }
    };
};
// K alone decides whether T travels through its form or its record description; the holders and
// steps are shared.
template <class T>
struct TBusParam<TOutOneKind, T**> : TBusOutOne<TOutOneKind, T> {
};
template <class R>
struct TBusParam<TOutOneRecordKind<R>, R**> : TBusOutOne<TOutOneRecordKind<R>, R> {
};

} // namespace quarn
