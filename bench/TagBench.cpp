// Memory per tag and the cost of the change test with its update event
// (updates per second of the process's CPU time), without and with an MQTT
// publish of each change (to a broker that only counts the messages).
#include "bench/BenchReport.h"
#include "engine/Group.h"
#include "engine/MQTTBrokerLink.h"
#include "engine/MQTTPublisher.h"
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

// Takes every message at once, as a connected broker with room does.
class CountingBroker : public IMQTTBroker, public IMQTTBrokers {
public:
    uint32_t PublishPeriod() const override { return 0; }
    TMQTTReadiness Readiness(bool) override { return TMQTTReadiness::Ready; }
    TMQTTSendOutcome Send(const TMQTTOutgoing& message) override
    {
        Bytes += message.Length;
        ++Messages;
        return {};
    }
    IMQTTBroker* GetBroker(int index) const override
    {
        return index == 0 ? const_cast<CountingBroker*>(this) : nullptr;
    }
    void Start() override {}
    void Loop() override {}
    void Stop() override {}
    long long Messages = 0;
    long long Bytes = 0;
};

void BindToBroker(TTag& tag, VARTYPE dataType)
{
    tag.SetMQTTBroker("Broker");
    tag.SetMQTTTopic("plant/boiler1/" + std::string(tag.Name()));
    tag.SetMQTTPublish(true);
    tag.SetMQTTDataType(dataType);
    tag.SetMQTTBrokerIndex(0);
}

// Each change of a Word tag and of a text tag published as text: the
// change test, the publish decision, the message and its bookkeeping.
void ReportPublishedUpdates()
{
    CountingBroker broker;
    SetMQTTBrokers(&broker);
    TMQTTPublisher publisher;
    SetMQTTPublisher(&publisher);
    TGroup group;
    group.SetName("Inputs");
    struct Case {
        const char* Figure;
        VARTYPE Type;
    };
    for (const Case c : {Case{"tag.published_updates_per_s_word", VT_UI2},
                         Case{"tag.published_updates_per_s_text", VT_BSTR}}) {
        auto tag = MakeTag(group, c.Type, 0, c.Type == VT_BSTR ? Variant("0") : Variant(0));
        BindToBroker(*tag, c.Type);
        std::vector<Variant> values;
        for (int i = 0; i < 1024; ++i)
            values.push_back(c.Type == VT_BSTR ? Variant("Насос " + std::to_string(i)) : Variant(i));
        const long long before = broker.Messages;
        long long calls = 0;
        const double start = bench::ProcessCpuSeconds();
        double elapsed = 0;
        do {
            for (int i = 0; i < 100000; ++i) {
                tag->SetValue(values[static_cast<size_t>(calls++ & 1023)]);
                tag->UpdateOnChange();
            }
            elapsed = bench::ProcessCpuSeconds() - start;
        } while (elapsed < 1.0);
        bench::Report(c.Figure, static_cast<double>(calls) / elapsed, "calls/s");
        if (broker.Messages - before < calls - 1)
            std::abort(); // every call changed the value: every call must publish
    }
    SetMQTTPublisher(nullptr);
    SetMQTTBrokers(nullptr);
}

// Bytes per Word tag bound to a broker, once it has published.
void ReportBytesPerPublishedTag()
{
    CountingBroker broker;
    SetMQTTBrokers(&broker);
    TMQTTPublisher publisher;
    SetMQTTPublisher(&publisher);
    TGroup group;
    group.SetName("Inputs");
    constexpr int kTags = 20000;
    std::vector<std::unique_ptr<TSimpleTag>> tags;
    tags.reserve(kTags);
    const long long before = gHeapBytes.load();
    for (int i = 0; i < kTags; ++i) {
        tags.push_back(MakeTag(group, VT_UI2, i, Variant(i)));
        BindToBroker(*tags.back(), VT_UI2);
        tags.back()->SetValue(Variant(i + 1));
        tags.back()->UpdateOnChange();
    }
    const long long heap = gHeapBytes.load() - before - static_cast<long long>(malloc_usable_size(tags.data()));
    if (broker.Messages != kTags)
        std::abort();
    bench::Report("tag.bytes_word_published", static_cast<double>(heap) / kTags, "bytes");
    SetMQTTPublisher(nullptr);
    SetMQTTBrokers(nullptr);
}

} // namespace

int main()
{
    bench::Report("tag.sizeof", sizeof(TSimpleTag), "bytes");
    ReportBytesPerTag("tag.bytes_word", VT_UI2);
    ReportBytesPerTag("tag.bytes_string", VT_BSTR);
    ReportBytesPerPublishedTag();
    ReportUpdates();
    ReportPublishedUpdates();
    return 0;
}
