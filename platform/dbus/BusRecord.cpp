/*
 * Moves arrays of records between memory and bus messages one column at a time, guided by a
 * description of member offsets. The constructor flattens the parts into columns, locals and runs,
 * and the other methods walk those lists. On the wire come the columns, with a count column for
 * each run, and then for each run its arrays and its nested columns; Describe, WriteColumns and
 * ReadColumns must keep that same order. Reading allocates the samples of runs, and Free gives
 * them back, also after a read that failed half way.
 */
#include "platform/dbus/BusRecord.h"

#include <limits>
#include <stdexcept>

namespace quarn {

namespace {

// A record's count and pointer members, read and set through their bytes:
// the description knows their offsets, not their types.
uint32_t CountAt(const char* record, size_t offset)
{
    uint32_t count = 0;
    std::memcpy(&count, record + offset, sizeof count);
    return count;
}

void SetCount(char* record, size_t offset, uint32_t count) { std::memcpy(record + offset, &count, sizeof count); }

char* PointerAt(const char* record, size_t offset)
{
    char* pointer = nullptr;
    std::memcpy(&pointer, record + offset, sizeof pointer);
    return pointer;
}

void SetPointer(char* record, size_t offset, void* pointer) { std::memcpy(record + offset, &pointer, sizeof pointer); }

// Count elements of Size bytes, made by Make; nullptr when no memory is given.
void* MakeArray(size_t count, size_t size, void (*make)(void*, size_t))
{
    // Divides rather than multiplies, since count * size could wrap round and allocate too little;
    // size must not be 0.
    if (count > std::numeric_limits<size_t>::max() / size)
        return nullptr;
    // Task memory, to match the CoTaskMemFree in Free.
    void* items = CoTaskMemAlloc(count * size);
    if (items)
        make(items, count);
    return items;
}

std::string ColumnOf(const char* signature) { return std::string("a") + signature; }

} // namespace

// Records that the parts refer to must be constructed before this one, because Add looks into
// their FParts and FRuns here.
TBusRecordType::TBusRecordType(size_t size, void (*make)(void*, size_t), void (*end)(void*, size_t) noexcept,
                               std::initializer_list<TBusPart> parts)
    : FSize(size), FMake(make), FEnd(end), FParts(parts)
{
    for (const TBusPart& part : FParts)
        Add(part, 0);
}

// Base is where the record holding the part starts within the outermost one: a member at 8 in a
// record embedded at 16 becomes a column at 24.
void TBusRecordType::Add(const TBusPart& part, size_t base)
{
    switch (part.Kind) {
    case TBusPart::kMember:
        FColumns.push_back({part.Element, part.Name, base + part.Offset, 0});
        break;
    case TBusPart::kLocal:
        // Locals get no column and so do not travel; the reading side sets them through Fill.
        FLocals.push_back(part);
        FLocals.back().Offset += base;
        break;
    case TBusPart::kRun: {
        // The nested columns are used without a test for a null Element, which is what a run's
        // count column has.
        if (part.Record && !part.Record->FRuns.empty())
            throw std::logic_error("the samples of a run hold no runs of their own");
        TRun run{part.Name, base + part.Offset, part.MaxSamples, part.Samples, part.Record, base + part.RecordsOffset};
        // The arrays in the run are copies, so moving their offsets leaves the part as it was.
        for (TBusPart& array : run.Arrays)
            array.Offset += base;
        // A null Element marks a count column, and the last field is the index the run is about to
        // get, so this comes before the push to FRuns.
        FColumns.push_back({nullptr, part.Name, run.CountOffset, FRuns.size()});
        FRuns.push_back(std::move(run));
        break;
    }
    case TBusPart::kEmbedded:
        // Adds the inner parts in place, so their columns stand where the embedded record stood.
        for (const TBusPart& inner : part.Record->FParts)
            Add(inner, base + part.Offset);
        break;
    }
}

void TBusRecordType::Describe(std::vector<TBusArgument>& arguments, bool columns) const
{
    for (const TColumn& column : FColumns) {
        // A single record has one plain value for each column and no place for the samples of a
        // run.
        if (!column.Element && !columns)
            throw std::logic_error("a record with runs travels only as columns");
        const char* signature = column.Element ? column.Element->Signature : "u";
        arguments.push_back({column.Name, columns ? ColumnOf(signature) : std::string(signature)});
    }
    if (!columns)
        return;
    for (const TRun& run : FRuns) {
        for (const TBusPart& array : run.Arrays)
            arguments.push_back({array.Name, ColumnOf(array.Element->Signature)});
        if (run.Nested)
            for (const TColumn& column : run.Nested->FColumns)
                arguments.push_back({column.Name, ColumnOf(column.Element->Signature)});
    }
}

// The samples a record sends: none when an array of them is missing.
uint32_t TBusRecordType::SentCount(const char* record, const TRun& run) const
{
    // A record with a count of 5 and one of its arrays null sends 0, so SampleSpans skips it and
    // takes no address from a null pointer.
    bool complete = !run.Nested || PointerAt(record, run.NestedOffset);
    for (const TBusPart& array : run.Arrays)
        complete = complete && PointerAt(record, array.Offset);
    return complete ? CountAt(record, run.CountOffset) : 0;
}

// Where one column of a run's samples stands: Offset into each sample,
// Stride between them, in the arrays that the pointer at PointerOffset of
// each record holds.
std::vector<TBusSpan> TBusRecordType::SampleSpans(char* records, size_t count, const std::vector<uint32_t>& counts,
                                                  size_t pointerOffset, size_t offset, size_t stride) const
{
    // Counts of 2, 0 and 3 give two spans, of 2 and 3 samples, that together form one column of
    // five values. The record with 0 is skipped because its pointer may be null.
    std::vector<TBusSpan> spans;
    for (size_t i = 0; i < count; ++i)
        if (counts[i] != 0)
            spans.push_back({PointerAt(records + i * FSize, pointerOffset) + offset, stride, counts[i]});
    return spans;
}

void TBusRecordType::WriteColumns(TBusWriter& out, const void* records, size_t count) const
{
    char* base = static_cast<char*>(const_cast<void*>(records));
    // Worked out once for each run and record, so that the count column and the samples written
    // later agree.
    std::vector<std::vector<uint32_t>> sent(FRuns.size(), std::vector<uint32_t>(count));
    for (size_t r = 0; r < FRuns.size(); ++r)
        for (size_t i = 0; i < count; ++i)
            sent[r][i] = SentCount(base + i * FSize, FRuns[r]);
    for (const TColumn& column : FColumns) {
        if (!column.Element) {
            out.WriteArray(sent[column.RunIndex].data(), static_cast<uint32_t>(count));
            continue;
        }
        // One span covers the member in all the records, stepping a whole record at a time.
        const TBusSpan span{base + column.Offset, FSize, count};
        column.Element->WriteColumn(out, {&span, 1});
    }
    for (size_t r = 0; r < FRuns.size(); ++r) {
        const TRun& run = FRuns[r];
        for (const TBusPart& array : run.Arrays)
            array.Element->WriteColumn(out, SampleSpans(base, count, sent[r], array.Offset, 0, array.Element->Size));
        // Here a step is a whole nested sample and the offset picks the member in it; the plain
        // arrays above step by element.
        if (run.Nested)
            for (const TColumn& column : run.Nested->FColumns)
                column.Element->WriteColumn(
                    out, SampleSpans(base, count, sent[r], run.NestedOffset, column.Offset, run.Nested->FSize));
    }
}

// Makes a record's Count samples (none for 0).
HRESULT TBusRecordType::MakeSamples(char* record, const TRun& run, uint32_t count) const
{
    // Leaves the record's count and pointers as they were.
    if (count == 0)
        return S_OK;
    // Set before anything is allocated: if a later array fails, Free still learns from it how many
    // elements the earlier ones hold.
    SetCount(record, run.CountOffset, count);
    for (const TBusPart& array : run.Arrays) {
        void* items = MakeArray(count, array.Element->Size, array.Element->Make);
        if (!items)
            return E_OUTOFMEMORY;
        SetPointer(record, array.Offset, items);
    }
    if (run.Nested) {
        void* nested = MakeArray(count, run.Nested->FSize, run.Nested->FMake);
        if (!nested)
            return E_OUTOFMEMORY;
        SetPointer(record, run.NestedOffset, nested);
    }
    return S_OK;
}

// The records must come made, with null run pointers, since Free takes any other pointer for an
// array to end and free. After a failure they may be partly filled.
HRESULT TBusRecordType::ReadColumns(TBusReader& in, void* records, size_t count) const
{
    char* base = static_cast<char*>(records);
    const auto n = static_cast<uint32_t>(count);
    std::vector<std::vector<uint32_t>> counts(FRuns.size());
    for (const TColumn& column : FColumns) {
        if (!column.Element) {
            if (!in.ReadArray(counts[column.RunIndex], n, n))
                return E_INVALIDARG;
            continue;
        }
        const TBusSpan span{base + column.Offset, FSize, count};
        if (const HRESULT hr = column.Element->ReadColumn(in, {&span, 1}); FAILED(hr))
            return hr;
    }
    for (const TBusPart& local : FLocals)
        for (size_t i = 0; i < count; ++i)
            if (const HRESULT hr = local.Element->Fill(base + i * FSize + local.Offset); FAILED(hr))
                return hr;
    // Every run's counts add up to what may come before any sample is made.
    for (size_t r = 0; r < FRuns.size(); ++r) {
        // Summed in 64 bits: two counts of 2147483648 give 4294967296, where 32 bits would give 0
        // and pass the limit. MaxSamples bounds all the records together, not each one.
        uint64_t total = 0;
        for (const uint32_t samples : counts[r])
            total += samples;
        if (total > FRuns[r].MaxSamples)
            return E_INVALIDARG;
    }
    // A run's samples are made for every record before its columns are read, because SampleSpans
    // takes the pointers from the records.
    for (size_t r = 0; r < FRuns.size(); ++r) {
        const TRun& run = FRuns[r];
        for (size_t i = 0; i < count; ++i)
            if (const HRESULT hr = MakeSamples(base + i * FSize, run, counts[r][i]); FAILED(hr))
                return hr;
        for (const TBusPart& array : run.Arrays) {
            const std::vector<TBusSpan> spans =
                SampleSpans(base, count, counts[r], array.Offset, 0, array.Element->Size);
            if (const HRESULT hr = array.Element->ReadColumn(in, spans); FAILED(hr))
                return hr;
        }
        if (!run.Nested)
            continue;
        for (const TColumn& column : run.Nested->FColumns) {
            const std::vector<TBusSpan> spans =
                SampleSpans(base, count, counts[r], run.NestedOffset, column.Offset, run.Nested->FSize);
            if (const HRESULT hr = column.Element->ReadColumn(in, spans); FAILED(hr))
                return hr;
        }
        // Fills the locals of each nested sample; a record with no samples does not enter the
        // inner loop, so its pointer is not used.
        for (size_t i = 0; i < count; ++i)
            for (const TBusPart& local : run.Nested->FLocals)
                for (uint32_t s = 0; s < counts[r][i]; ++s)
                    if (const HRESULT hr = local.Element->Fill(PointerAt(base + i * FSize, run.NestedOffset) +
                                                               s * run.Nested->FSize + local.Offset);
                        FAILED(hr))
                        return hr;
    }
    return S_OK;
}

// For records without runs only, since each column's Element is used untested; Describe throws for
// the others when asked for single values.
void TBusRecordType::WriteOne(TBusWriter& out, const void* record) const
{
    for (const TColumn& column : FColumns)
        column.Element->WriteOne(out, static_cast<const char*>(record) + column.Offset);
}

// Reads in the order WriteOne writes, then fills the locals.
HRESULT TBusRecordType::ReadOne(TBusReader& in, void* record) const
{
    char* base = static_cast<char*>(record);
    for (const TColumn& column : FColumns)
        if (const HRESULT hr = column.Element->ReadOne(in, base + column.Offset); FAILED(hr))
            return hr;
    for (const TBusPart& local : FLocals)
        if (const HRESULT hr = local.Element->Fill(base + local.Offset); FAILED(hr))
            return hr;
    return S_OK;
}

// Releases what the records hold, not the records themselves: ending them and freeing their memory
// is left to the caller, as the nested case below shows.
void TBusRecordType::Free(void* items, size_t count) const noexcept
{
    char* base = static_cast<char*>(items);
    for (size_t i = 0; i < count; ++i) {
        char* record = base + i * FSize;
        for (const TColumn& column : FColumns)
            if (column.Element)
                column.Element->Release(record + column.Offset);
        for (const TBusPart& local : FLocals)
            local.Element->Release(record + local.Offset);
        for (const TRun& run : FRuns) {
            // Read before it is reset below, as End and the nested Free need the number of
            // elements.
            const uint32_t samples = CountAt(record, run.CountOffset);
            for (const TBusPart& array : run.Arrays)
                if (char* pointer = PointerAt(record, array.Offset)) {
                    array.Element->End(pointer, samples);
                    CoTaskMemFree(pointer);
                    // Cleared so that a second Free does not find the array again.
                    SetPointer(record, array.Offset, nullptr);
                }
            if (char* nested = run.Nested ? PointerAt(record, run.NestedOffset) : nullptr) {
                // The order matters: the samples' members are released first, then the samples are
                // ended, and last their memory goes.
                run.Nested->Free(nested, samples);
                run.Nested->FEnd(nested, samples);
                CoTaskMemFree(nested);
                SetPointer(record, run.NestedOffset, nullptr);
            }
            SetCount(record, run.CountOffset, 0);
        }
    }
}

} // namespace quarn
