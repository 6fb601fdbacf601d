// Memory per tag and the cost of the change test with its update event
// (updates per second of the process's CPU time).
#include "bench/BenchReport.h"
#include "engine/Group.h"
#include "engine/SimpleTag.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <vector>

namespace {

// Bytes the program holds on the heap, as the allocator hands them out.
std::atomic<long long> gHeapBytes{0};

} // namespace

void* operator new(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    gHeapBytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}

void operator delete(void* p) noexcept
{
    if (p) {
        gHeapBytes -= static_cast<long long>(malloc_usable_size(p));
        std::free(p);
    }
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace quarn;

class CountingSubscriber : public TSubscriptionEvent {
public:
    void OnDataChange(const Variant&, uint16_t, const FILETIME&) override { ++Calls; }
    long long Calls = 0;
};

// A tag as a device holds it while polling: a 20-character name, its full
// name, a value reported once.
std::unique_ptr<TSimpleTag> MakeTag(TGroup& group, VARTYPE type, int index, const Variant& value)
{
    auto tag = std::make_unique<TSimpleTag>();
    std::string name = "Temperature_" + std::to_string(10000000 + index);
    tag->SetName(name.substr(0, 20));
    tag->SetGroup(&group);
    tag->SetvType(type);
    tag->SetFullName("Boiler1." + group.FullName() + "." + std::string(tag->Name()));
    tag->SetValue(value);
    tag->SetQuality(192);
    tag->UpdateOnChange();
    return tag;
}

// sizeof plus the heap each tag holds, over many tags. A text tag holds a
// text of its own, as one read from a device does.
void ReportBytesPerTag(const char* figure, VARTYPE type)
{
    TGroup group;
    group.SetName("Inputs");
    constexpr int kTags = 20000;
    std::vector<std::unique_ptr<TSimpleTag>> tags;
    tags.reserve(kTags);
    const long long before = gHeapBytes.load();
    for (int i = 0; i < kTags; ++i) {
        const Variant value = type == VT_BSTR ? Variant("Value text n" + std::to_string(10000000 + i)) : Variant(i);
        tags.push_back(MakeTag(group, type, i, value));
    }
    // The vector holds the pointers, not the tags: take it out.
    const long long heap = gHeapBytes.load() - before - static_cast<long long>(malloc_usable_size(tags.data()));
    const double perTag = static_cast<double>(heap) / kTags; // includes sizeof, the tag is on the heap
    bench::Report(std::string(figure), perTag, "bytes");
    bench::Report(std::string(figure) + "_heap_beyond_sizeof", perTag - sizeof(TSimpleTag), "bytes");
}

void ReportUpdates()
{
    TGroup group;
    group.SetName("Inputs");
    auto tag = MakeTag(group, VT_UI2, 0, Variant(0));
    CountingSubscriber subscriber;
    tag->SetUpdateEvent(&subscriber);
    long long calls = 0;
    // The process's own CPU time: on a shared machine the wall clock also
    // counts the time others had the core.
    const double start = bench::ProcessCpuSeconds();
    double elapsed = 0;
    do {
        for (int i = 0; i < 100000; ++i) {
            tag->SetValue(Variant(static_cast<unsigned short>(calls++ & 0xFFFF)));
            tag->UpdateOnChange();
        }
        elapsed = bench::ProcessCpuSeconds() - start;
    } while (elapsed < 1.0);
    bench::Report("tag.updates_per_s", static_cast<double>(calls) / elapsed, "calls/s");
    if (subscriber.Calls < calls - 1)
        std::abort(); // every call changed the value: every call must reach the subscriber
}

} // namespace

int main()
{
    bench::Report("tag.sizeof", sizeof(TSimpleTag), "bytes");
    ReportBytesPerTag("tag.bytes_word", VT_UI2);
    ReportBytesPerTag("tag.bytes_string", VT_BSTR);
    ReportUpdates();
    return 0;
}
