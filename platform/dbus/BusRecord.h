#pragma once
// Records as the bus carries them: one array per member (a column), each
// of the record count. A record may hold a run of samples (a count and
// arrays of that many, or a pointer to that many records of another kind):
// the runs' counts travel as a column among the others, and after all of
// them every record's samples one after the other, a column each. A record
// is described once, member by member (TBusRecord); writing, reading and
// freeing come from that description, and the reader is the one place that
// checks the columns' lengths and that the counts add up before anything
// is made.
#include "platform/dbus/BusForm.h"
#include "platform/dbus/BusMarshal.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarn {

// Where the elements of a column stand: Count of them from Base, Stride
// bytes apart.
struct TBusSpan {
    void* Base;
    size_t Stride;
    size_t Count;
};

// One C++ element type, as a column or alone (made from a form by
// BusElementOf). Reads answer S_OK, E_INVALIDARG for what is not there or
// not of the described type and length, E_OUTOFMEMORY for want of memory.
struct TBusElement {
    const char* Signature; // of one element
    size_t Size;
    void (*Make)(void* items, size_t count);
    void (*End)(void* items, size_t count) noexcept; // what they own, then themselves
    void (*Release)(void* item) noexcept;            // what one owns; it stays
    HRESULT (*Fill)(void* item);                     // as if an empty value had come
    void (*WriteOne)(TBusWriter& out, const void* item);
    HRESULT (*ReadOne)(TBusReader& in, void* item);
    void (*WriteColumn)(TBusWriter& out, std::span<const TBusSpan> spans);
    HRESULT (*ReadColumn)(TBusReader& in, std::span<const TBusSpan> spans);
};

template <class Form>
struct TBusElementOps {
    using V = typename Form::Value;
    using W = typename Form::Wire;

    static V& At(const TBusSpan& span, size_t k)
    {
        return *reinterpret_cast<V*>(static_cast<char*>(span.Base) + k * span.Stride);
    }
    static size_t Total(std::span<const TBusSpan> spans)
    {
        size_t total = 0;
        for (const TBusSpan& span : spans)
            total += span.Count;
        return total;
    }
    static void Make(void* items, size_t count) { std::uninitialized_value_construct_n(static_cast<V*>(items), count); }
    static void End(void* items, size_t count) noexcept
    {
        V* values = static_cast<V*>(items);
        for (size_t i = 0; i < count; ++i)
            Form::Release(values[i]);
        std::destroy_n(values, count);
    }
    static void Release(void* item) noexcept { Form::Release(*static_cast<V*>(item)); }
    static HRESULT Fill(void* item) { return Form::In(W{}, *static_cast<V*>(item)) ? S_OK : E_OUTOFMEMORY; }
    static void WriteOne(TBusWriter& out, const void* item) { out.Write(W(Form::Out(*static_cast<const V*>(item)))); }
    static HRESULT ReadOne(TBusReader& in, void* item)
    {
        W wire{};
        if (!in.Read(wire))
            return E_INVALIDARG;
        return Form::In(std::move(wire), *static_cast<V*>(item)) ? S_OK : E_OUTOFMEMORY;
    }
    static void WriteColumn(TBusWriter& out, std::span<const TBusSpan> spans)
    {
        const size_t total = Total(spans);
        const auto wire = std::make_unique<W[]>(total);
        size_t next = 0;
        for (const TBusSpan& span : spans)
            for (size_t k = 0; k < span.Count; ++k)
                wire[next++] = Form::Out(At(span, k));
        out.WriteArray(wire.get(), static_cast<uint32_t>(total));
    }
    static HRESULT ReadColumn(TBusReader& in, std::span<const TBusSpan> spans)
    {
        const auto total = static_cast<uint32_t>(Total(spans));
        std::vector<W> wire;
        if (!in.ReadArray(wire, total, total))
            return E_INVALIDARG;
        size_t next = 0;
        for (const TBusSpan& span : spans)
            for (size_t k = 0; k < span.Count; ++k)
                if (!Form::In(std::move(wire[next++]), At(span, k)))
                    return E_OUTOFMEMORY;
        return S_OK;
    }
};

template <class Form>
const TBusElement& BusElementOf()
{
    using Ops = TBusElementOps<Form>;
    static const TBusElement element{WireSignature<typename Form::Wire>(),
                                     sizeof(typename Form::Value),
                                     &Ops::Make,
                                     &Ops::End,
                                     &Ops::Release,
                                     &Ops::Fill,
                                     &Ops::WriteOne,
                                     &Ops::ReadOne,
                                     &Ops::WriteColumn,
                                     &Ops::ReadColumn};
    return element;
}

// Where a member stands in its record.
template <class R, class T>
size_t MemberOffset(T R::*member)
{
    static const R probe{};
    return static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe));
}

class TBusRecordType;

// One part of a record's description; made by the functions below.
struct TBusPart {
    enum TKind { kMember, kLocal, kRun, kEmbedded };
    TKind Kind = kMember;
    std::string Name;
    const TBusElement* Element = nullptr;
    size_t Offset = 0; // of the member; of the count for a run
    uint32_t MaxSamples = 0;
    std::vector<TBusPart> Samples;          // a run's arrays: pointer members
    const TBusRecordType* Record = nullptr; // a run's nested records, or the embedded record
    size_t RecordsOffset = 0;               // the pointer to a run's nested records
};

// The description of a record type, its columns in the order they travel.
class TBusRecordType : public TTaskMemParts {
public:
    size_t Size() const { return FSize; }

    // The record's arguments: one per column (Columns) or one per member
    // that travels alone.
    void Describe(std::vector<TBusArgument>& arguments, bool columns) const;
    void WriteColumns(TBusWriter& out, const void* records, size_t count) const;
    // Into Count records made (value-initialised) by the caller; what was
    // read before a failure is theirs to free (Free).
    HRESULT ReadColumns(TBusReader& in, void* records, size_t count) const;
    void WriteOne(TBusWriter& out, const void* record) const;
    HRESULT ReadOne(TBusReader& in, void* record) const;
    // Texts and runs of the records; the records stay.
    void Free(void* items, size_t count) const noexcept override;

protected:
    TBusRecordType(size_t size, void (*make)(void*, size_t), void (*end)(void*, size_t) noexcept,
                   std::initializer_list<TBusPart> parts);

private:
    struct TRun {
        std::string CountName;
        size_t CountOffset;
        uint32_t MaxSamples;
        std::vector<TBusPart> Arrays;           // parallel arrays of the samples
        const TBusRecordType* Nested = nullptr; // or records of another kind
        size_t NestedOffset = 0;
    };
    // A column of the record itself: a member, or the counts of a run.
    struct TColumn {
        const TBusElement* Element; // nullptr: the counts of run RunIndex
        std::string Name;
        size_t Offset;
        size_t RunIndex;
    };

    void Add(const TBusPart& part, size_t base);
    uint32_t SentCount(const char* record, const TRun& run) const;
    HRESULT MakeSamples(char* record, const TRun& run, uint32_t count) const;
    std::vector<TBusSpan> SampleSpans(char* records, size_t count, const std::vector<uint32_t>& counts,
                                      size_t pointerOffset, size_t offset, size_t stride) const;

    size_t FSize;
    void (*FMake)(void*, size_t);
    void (*FEnd)(void*, size_t) noexcept;
    std::vector<TBusPart> FParts; // as described, for a record that embeds this one
    std::vector<TColumn> FColumns;
    std::vector<TBusPart> FLocals; // members that do not travel
    std::vector<TRun> FRuns;
};

template <class R>
class TBusRecord final : public TBusRecordType {
public:
    TBusRecord(std::initializer_list<TBusPart> parts) : TBusRecordType(sizeof(R), &Make, &End, parts) {}

private:
    static void Make(void* records, size_t count)
    {
        std::uninitialized_value_construct_n(static_cast<R*>(records), count);
    }
    static void End(void* records, size_t count) noexcept { std::destroy_n(static_cast<R*>(records), count); }
};

inline TBusPart BusPart(TBusPart::TKind kind, const char* name, const TBusElement* element, size_t offset)
{
    TBusPart part;
    part.Kind = kind;
    part.Name = name;
    part.Element = element;
    part.Offset = offset;
    return part;
}

// A member that travels as a column (or alone) named Name, in its plain
// form or the one given.
template <class Form = void, class R, class T>
TBusPart Member(const char* name, T R::*member)
{
    using F = std::conditional_t<std::is_void_v<Form>, TBusFormOf<T>, Form>;
    static_assert(std::is_same_v<typename F::Value, T>);
    return BusPart(TBusPart::kMember, name, &BusElementOf<F>(), MemberOffset(member));
}

// A member that does not travel: a reader fills it as if an empty value
// had come (an empty text, or none), and it is freed with the record.
template <class Form = void, class R, class T>
TBusPart Local(T R::*member)
{
    TBusPart part = Member<Form>("", member);
    part.Kind = TBusPart::kLocal;
    return part;
}

// One array of a run: the pointer member that holds the samples.
template <class Form = void, class R, class T>
TBusPart Samples(const char* name, T* R::*member)
{
    using F = std::conditional_t<std::is_void_v<Form>, TBusFormOf<T>, Form>;
    static_assert(std::is_same_v<typename F::Value, T> && sizeof(T*) == sizeof(void*));
    return BusPart(TBusPart::kMember, name, &BusElementOf<F>(), MemberOffset(member));
}

// A run of samples: Count many per record, at most MaxSamples in one
// message, in the parallel arrays Arrays.
template <class R>
TBusPart Run(const char* countName, uint32_t R::*count, uint32_t maxSamples, std::initializer_list<TBusPart> arrays)
{
    TBusPart part = BusPart(TBusPart::kRun, countName, nullptr, MemberOffset(count));
    part.MaxSamples = maxSamples;
    part.Samples = arrays;
    return part;
}

// A run of samples that are records of another kind.
template <class R, class N>
TBusPart Run(const char* countName, uint32_t R::*count, uint32_t maxSamples, N* R::*records,
             const TBusRecord<N>& nested)
{
    TBusPart part = BusPart(TBusPart::kRun, countName, nullptr, MemberOffset(count));
    part.MaxSamples = maxSamples;
    part.Record = &nested;
    part.RecordsOffset = MemberOffset(records);
    return part;
}

// A record held inside this one, whose columns travel as this one's.
template <class R, class E>
TBusPart Embedded(E R::*member, const TBusRecord<E>& record)
{
    TBusPart part = BusPart(TBusPart::kEmbedded, "", nullptr, MemberOffset(member));
    part.Record = &record;
    return part;
}

} // namespace quarn
