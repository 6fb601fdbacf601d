#pragma once
// The kinds of a row's arguments as rows name them: what one C++ parameter
// of a method is on the bus (In, Out, Count, Array, OutArray, Records, ...).
// A row names one kind per parameter, in the parameter's order. Arrays go
// with a count: the count parameter just before them, or the one they name
// (Of). What each kind does on either side of a call: BusParams.h and the
// headers it leads to.
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace quarn {

template <class R>
class TBusRecord;

// The most parameters a described method may have.
inline constexpr size_t kBusMaxParams = 16;
inline constexpr size_t kBusNoParam = std::numeric_limits<size_t>::max();
// A bound to be found: the nearest count before the parameter (ResolveBusKinds).
inline constexpr size_t kBusCountBefore = kBusNoParam - 1;

// What the parameters of one call tell each other.
struct TBusCallState {
    std::array<uint32_t, kBusMaxParams> Counts{}; // by the count parameter's position
    std::array<bool, kBusMaxParams> Known{};      // a count not yet known comes from its first array
    TIID Iid = IUnknown::IID;                     // what an untyped object out is asked as
};

// What every kind knows of its parameter.
struct TBusParamKind {
    enum TRole { kPlain, kCount, kOutCount, kCounted };
    TRole Role = kPlain;
    std::string Name;
    size_t Index = 0;                // the parameter's position
    std::string CountName;           // an array's count when it is not the one before it
    size_t CountIndex = kBusNoParam; // an array's count parameter
    size_t BoundIndex = kBusNoParam; // a count read back: at most the count at this position
    uint32_t Max = 0;                // the most elements: a count's, copied to its arrays
    bool NotEmpty = false;           // a count: 0 is refused before it is sent
    bool MayBeNull = false;          // an out pointer the caller may leave out
    bool NullAsZeros = false;        // an array the caller may leave out: zeros travel
    bool EmptyIsNone = false;        // texts: an empty one comes back as nullptr
    HRESULT Missing = E_INVALIDARG;  // the answer when the caller left out a pointer it must give
};

// Sets each kind's position and finds the count of each array; raises
// std::logic_error for an array without one.
void ResolveBusKinds(TBusParamKind* const* kinds, size_t count);

// A kind that an array's count can be named on.
template <class K>
struct TCountedKind : TBusParamKind {
    K Of(std::string count) const
    {
        K kind = static_cast<const K&>(*this);
        kind.CountName = std::move(count);
        return kind;
    }
};

struct TInKind : TBusParamKind {};
struct TOutKind : TBusParamKind {};
struct TIidKind : TBusParamKind {};
struct TObjectKind : TBusParamKind {};
// A count whose 0 may be refused before it is sent.
template <class K>
struct TCountLikeKind : TBusParamKind {
    K NonEmpty() const
    {
        K kind = static_cast<const K&>(*this);
        kind.NotEmpty = true;
        return kind;
    }
};
struct TCountKind : TCountLikeKind<TCountKind> {};
struct TLengthKind : TCountLikeKind<TLengthKind> {};
struct TOutCountKind : TBusParamKind {};
struct TArrayKind : TCountedKind<TArrayKind> {};
struct TOptionalKind : TBusParamKind {};
struct TOutArrayKind : TCountedKind<TOutArrayKind> {};
template <class R>
struct TRecordsKind : TCountedKind<TRecordsKind<R>> {
    const TBusRecord<R>* Record = nullptr;
};
template <class R>
struct TOutRecordsKind : TCountedKind<TOutRecordsKind<R>> {
    const TBusRecord<R>* Record = nullptr;
};
struct TOutOneKind : TBusParamKind {};
template <class R>
struct TOutOneRecordKind : TBusParamKind {
    const TBusRecord<R>* Record = nullptr;
};
struct TValuesKind : TCountedKind<TValuesKind> {};
struct TKeptKind : TCountedKind<TKeptKind> {
    const TTaskMemParts* Parts = nullptr; // what the kept elements own, when they are records
};
struct TInOutKind : TBusParamKind {};

// ---- the kinds as rows name them ----

template <class K>
K ParamKind(TBusParamKind::TRole role, std::string name)
{
    K kind;
    kind.Role = role;
    kind.Name = std::move(name);
    return kind;
}

// A value the caller gives.
inline TInKind In(std::string name) { return ParamKind<TInKind>(TBusParamKind::kPlain, std::move(name)); }
// A value handed back; the caller's pointer must be given (or, Optional, may not be).
inline TOutKind Out(std::string name) { return ParamKind<TOutKind>(TBusParamKind::kPlain, std::move(name)); }
inline TOutKind OptionalOut(std::string name)
{
    TOutKind kind = Out(std::move(name));
    kind.MayBeNull = true;
    return kind;
}
// An interface ID; the untyped object outs after it are asked as it.
inline TIidKind Iid(std::string name) { return ParamKind<TIidKind>(TBusParamKind::kPlain, std::move(name)); }
// An interface pointer handed back: an object path on the bus.
inline TObjectKind Object(std::string name) { return ParamKind<TObjectKind>(TBusParamKind::kPlain, std::move(name)); }
// The count of the arrays after it, at most Max.
inline TCountKind Count(std::string name, uint32_t max)
{
    TCountKind kind = ParamKind<TCountKind>(TBusParamKind::kCount, std::move(name));
    kind.Max = max;
    return kind;
}
// A count that does not travel: the length of its first array.
inline TLengthKind Length(std::string name, uint32_t max)
{
    TLengthKind kind = ParamKind<TLengthKind>(TBusParamKind::kCount, std::move(name));
    kind.Max = max;
    return kind;
}
// A count handed back: the length of its first array, at most Max.
inline TOutCountKind OutCount(std::string name, uint32_t max)
{
    TOutCountKind kind = ParamKind<TOutCountKind>(TBusParamKind::kOutCount, std::move(name));
    kind.Max = max;
    return kind;
}
// The number an enumerator fetched: at most the count before it, and the
// caller may leave it out.
inline TOutCountKind Fetched(std::string name)
{
    TOutCountKind kind = ParamKind<TOutCountKind>(TBusParamKind::kOutCount, std::move(name));
    kind.MayBeNull = true;
    kind.BoundIndex = kBusCountBefore;
    return kind;
}
// An array the caller gives.
inline TArrayKind Array(std::string name) { return ParamKind<TArrayKind>(TBusParamKind::kCounted, std::move(name)); }
// An array the caller may leave out, zeros travelling in its place.
inline TArrayKind ArrayOrZeros(std::string name)
{
    TArrayKind kind = Array(std::move(name));
    kind.NullAsZeros = true;
    return kind;
}
// One value or none (a pointer that may be null): an array of one or none.
inline TOptionalKind Optional(std::string name)
{
    return ParamKind<TOptionalKind>(TBusParamKind::kPlain, std::move(name));
}
// An array handed back.
inline TOutArrayKind OutArray(std::string name)
{
    return ParamKind<TOutArrayKind>(TBusParamKind::kCounted, std::move(name));
}
// Texts handed back where an empty one stands for none.
inline TOutArrayKind OutTextsOrNone(std::string name)
{
    TOutArrayKind kind = OutArray(std::move(name));
    kind.EmptyIsNone = true;
    return kind;
}
// Records given, one column per member.
template <class R>
TRecordsKind<R> Records(const TBusRecord<R>& record)
{
    auto kind = ParamKind<TRecordsKind<R>>(TBusParamKind::kCounted, "");
    kind.Record = &record;
    return kind;
}
// Records handed back.
template <class R>
TOutRecordsKind<R> OutRecords(const TBusRecord<R>& record)
{
    auto kind = ParamKind<TOutRecordsKind<R>>(TBusParamKind::kCounted, "");
    kind.Record = &record;
    return kind;
}
// One value handed back in task memory.
inline TOutOneKind OutOne(std::string name) { return ParamKind<TOutOneKind>(TBusParamKind::kPlain, std::move(name)); }
// One record handed back in task memory, its members travelling alone.
template <class R>
TOutOneRecordKind<R> OutOne(const TBusRecord<R>& record)
{
    auto kind = ParamKind<TOutOneRecordKind<R>>(TBusParamKind::kPlain, "");
    kind.Record = &record;
    return kind;
}
// Values as a value list (far cheaper than an array of them): the
// arguments Name+"Types", +"Payloads", +"Texts" and +"Arrays".
inline TValuesKind Values(std::string name) { return ParamKind<TValuesKind>(TBusParamKind::kCounted, std::move(name)); }
// What the method hands out stays on the server (the bus carries none of
// it): the server frees it, and a call that succeeded answers E_NOTIMPL.
inline TKeptKind Kept(const TTaskMemParts* parts = nullptr)
{
    TKeptKind kind = ParamKind<TKeptKind>(TBusParamKind::kCounted, "");
    kind.Parts = parts;
    return kind;
}
// A kind of COM's own interfaces, which answer E_POINTER for a pointer
// the caller must give and did not.
template <class K>
K ComPointer(K kind)
{
    kind.Missing = E_POINTER;
    return kind;
}
// A text given and handed back in its place (the given one is the
// receiver's to free).
inline TInOutKind InOut(std::string name) { return ParamKind<TInOutKind>(TBusParamKind::kPlain, std::move(name)); }

} // namespace quarn
