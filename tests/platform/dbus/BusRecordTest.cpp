// Records described member by member: their columns, written and read
// back, freed with everything they hold, and the ragged reader refusing
// columns that are short, long, of another type or whose counts do not add
// up, before it makes any sample.
#include "platform/dbus/BusRecord.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarn {
namespace {

// A record with a run of samples in parallel arrays.
struct TReading {
    uint32_t Handle = 0;
    LPWSTR Name = nullptr;
    bool Flag = false;
    float Level = 0;
    Variant Value;
    // Length of both Times and Samples. Zero goes with two null pointers.
    uint32_t Count = 0;
    FILETIME* Times = nullptr;
    Variant* Samples = nullptr;
    LPWSTR Note = nullptr; // does not travel: an empty text on reading
};

// Built on the first call and shared from then on, so the address handed to TTaskArray stays good
// for the whole run. The run stands fourth in the list, yet its two sample columns are sent after
// those of levels and values. The 5 bounds the samples of all the records together, not those of
// one reading.
const TBusRecord<TReading>& Readings()
{
    static const TBusRecord<TReading> record{
        Member("handles", &TReading::Handle),
        Member("names", &TReading::Name),
        Member<TBoolAsNumber>("flags", &TReading::Flag),
        Run("sampleCounts", &TReading::Count, 5,
            {Samples("times", &TReading::Times), Samples("samples", &TReading::Samples)}),
        Member("levels", &TReading::Level),
        Member("values", &TReading::Value),
        Local(&TReading::Note),
    };
    return record;
}

// A record with a run of records of another kind, and one that holds it.
struct TProperty {
    uint32_t Id = 0;
    LPWSTR Description = nullptr;
};

// A run of records inside a record. Error and Count travel apart, so a set can carry a failure and
// no properties at all.
struct TPropertySet {
    HRESULT Error = S_OK;
    uint32_t Count = 0;
    TProperty* Properties = nullptr;
};

struct TElement {
    LPWSTR Name = nullptr;
    TPropertySet Set;
};

// TTextOrNone makes null and empty one and the same: a null Description goes out as an empty text
// and comes back null. The names of the other records use the plain Member, where an empty text
// comes back as an empty text.
const TBusRecord<TProperty>& Properties()
{
    static const TBusRecord<TProperty> record{Member("ids", &TProperty::Id),
                                              Member<TTextOrNone>("descriptions", &TProperty::Description)};
    return record;
}

const TBusRecord<TPropertySet>& Sets()
{
    static const TBusRecord<TPropertySet> record{
        Member("setErrors", &TPropertySet::Error),
        Run("counts", &TPropertySet::Count, 100, &TPropertySet::Properties, Properties()),
    };
    return record;
}

// Embedded puts the set's own columns straight after elementNames, so two levels of records still
// flatten into one list of columns.
const TBusRecord<TElement>& Elements()
{
    static const TBusRecord<TElement> record{Member("elementNames", &TElement::Name),
                                             Embedded(&TElement::Set, Sets())};
    return record;
}

// Gives the description as "name:signature" pairs parted by spaces. With columns set, an argument
// is an array over many records (ids:au); without it, the same member stands for a single record
// (ids:u).
std::string Arguments(const TBusRecordType& record, bool columns)
{
    std::vector<TBusArgument> arguments;
    record.Describe(arguments, columns);
    std::string text;
    for (const TBusArgument& argument : arguments)
        text += (text.empty() ? "" : " ") + argument.Name + ":" + argument.Signature;
    return text;
}

LPWSTR Copy(std::u16string_view text) { return TaskMemWideString(text); }

// Three readings: two samples, none, one; and one whose samples lack an
// array, so it sends none.
TTaskArray<TReading> MakeReadings()
{
    TTaskArray<TReading> readings(&Readings());
    EXPECT_TRUE(readings.Allocate(4));
    // The counts claimed in memory. The fourth says 3 but gets no Samples below, so the counts
    // sent are 2, 0, 1, 0 and three samples travel in all.
    const uint32_t counts[] = {2, 0, 1, 3};
    for (uint32_t i = 0; i < 4; ++i) {
        TReading& r = readings[i];
        r.Handle = 10 + i;
        // The second name is empty rather than null, so that the reading test can tell the two
        // apart.
        r.Name = Copy(i == 1 ? u"" : u"имя");
        r.Flag = i % 2 == 0;
        r.Level = 0.5f * static_cast<float>(i);
        r.Value = Variant(static_cast<int>(i));
        r.Count = counts[i];
        if (counts[i] == 0)
            continue;
        r.Times = static_cast<FILETIME*>(CoTaskMemAlloc(sizeof(FILETIME) * counts[i]));
        // Times differ across readings and samples: reading 0 holds 0 and 1, reading 2 holds 200.
        for (uint32_t s = 0; s < counts[i]; ++s)
            r.Times[s] = FILETIME::FromValue(100 * i + s);
        if (i == 3)
            continue; // no values: the reading sends no samples
        r.Samples = static_cast<Variant*>(CoTaskMemAlloc(sizeof(Variant) * counts[i]));
        // CoTaskMemAlloc gives raw memory, so the Variants have to be constructed in place.
        // Assigning to them would treat garbage as a live Variant.
        for (uint32_t s = 0; s < counts[i]; ++s)
            new (r.Samples + s) Variant("s" + std::to_string(s));
    }
    return readings;
}

// The records come untyped, so the caller must pass an array of the very type the record
// describes; the compiler cannot check it.
TBusValues Written(const TBusRecordType& record, const void* records, size_t count)
{
    TBusWriter out({});
    record.WriteColumns(out, records, count);
    return out.Values();
}

TEST(BusRecordTest, ColumnsTravelInTheOrderDescribedAndRunsAfterThem)
{
    EXPECT_EQ(Arguments(Readings(), true),
              "handles:au names:as flags:au sampleCounts:au levels:ad values:a(qv) times:at samples:a(qv)");
    // The embedded set's columns follow the element's name, and the columns of the run inside the
    // set come last.
    EXPECT_EQ(Arguments(Elements(), true), "elementNames:as setErrors:ai counts:au ids:au descriptions:as");
    EXPECT_EQ(Arguments(Properties(), false), "ids:u descriptions:s");
}

TEST(BusRecordTest, RecordsComeBackAsTheyWentWithTheirSamples)
{
    TTaskArray<TReading> readings = MakeReadings();
    const TBusValues values = Written(Readings(), readings.Get(), 4);
    // Asserted rather than expected, since the lines below index columns 3 and 6 and need all
    // eight to be there.
    ASSERT_EQ(SignatureOf(values), "auasauauada(qv)ata(qv)");
    EXPECT_EQ(values[3].Length(), 4u);
    EXPECT_EQ(values[6].Length(), 3u) << "two samples and one; the fourth reading lacks its values";

    TTaskArray<TReading> back(&Readings());
    ASSERT_TRUE(back.Allocate(4));
    TBusReader in(values, 0, {});
    ASSERT_EQ(Readings().ReadColumns(in, back.Get(), 4), S_OK);
    // All eight columns have been consumed, so whatever followed the records in a message would be
    // read from the right place.
    EXPECT_TRUE(in.AtEnd());
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TReading& r = back[i];
        EXPECT_EQ(r.Handle, 10 + i);
        EXPECT_EQ(WideStringView(r.Name), i == 1 ? u"" : u"имя");
        EXPECT_NE(r.Name, nullptr) << "an empty text is still a text";
        EXPECT_EQ(r.Flag, i % 2 == 0);
        EXPECT_EQ(r.Level, 0.5f * static_cast<float>(i));
        EXPECT_EQ(r.Value.AsInteger(), static_cast<int>(i));
        // Note has no column. Local fills it with an allocated empty text, so code that reads it
        // need not check for null.
        ASSERT_NE(r.Note, nullptr);
        EXPECT_EQ(r.Note[0], u'\0');
    }
    EXPECT_EQ(back[0].Count, 2u);
    EXPECT_EQ(back[0].Times[1].Value(), 1u);
    EXPECT_EQ(back[0].Samples[1].AsString(), "s1");
    EXPECT_EQ(back[2].Samples[0].AsString(), "s0");
    // A reading with no samples and one that lacked an array come back alike: the 3 the fourth
    // reading claimed is gone, and its Times, though set before writing, are not sent.
    for (const uint32_t none : {1u, 3u}) {
        EXPECT_EQ(back[none].Count, 0u);
        EXPECT_EQ(back[none].Times, nullptr);
        EXPECT_EQ(back[none].Samples, nullptr);
    }
}

TEST(BusRecordTest, NestedAndEmbeddedRecordsComeBackWithTheirRuns)
{
    TTaskArray<TElement> elements(&Elements());
    ASSERT_TRUE(elements.Allocate(2));
    elements[0].Name = Copy(u"a");
    // The first element has an error and an empty run, the second a run of two, so the properties
    // sent must all land in the second.
    elements[0].Set.Error = E_FAIL;
    elements[1].Name = Copy(u"b");
    elements[1].Set.Count = 2;
    elements[1].Set.Properties = static_cast<TProperty*>(CoTaskMemAlloc(2 * sizeof(TProperty)));
    // Plain assignment will do in raw memory here, as TProperty holds just a number and a pointer;
    // Variant needs placement new.
    elements[1].Set.Properties[0] = {5, Copy(u"пять")};
    elements[1].Set.Properties[1] = {6, nullptr};
    const TBusValues values = Written(Elements(), elements.Get(), 2);

    TTaskArray<TElement> back(&Elements());
    ASSERT_TRUE(back.Allocate(2));
    TBusReader in(values, 0, {});
    ASSERT_EQ(Elements().ReadColumns(in, back.Get(), 2), S_OK);
    EXPECT_EQ(back[0].Set.Error, E_FAIL);
    EXPECT_EQ(back[0].Set.Properties, nullptr);
    ASSERT_EQ(back[1].Set.Count, 2u);
    EXPECT_EQ(back[1].Set.Properties[0].Id, 5u);
    EXPECT_EQ(WideStringView(back[1].Set.Properties[0].Description), u"пять");
    EXPECT_EQ(back[1].Set.Properties[1].Description, nullptr) << "an empty text stands for none here";
}

TEST(BusRecordTest, FreeingLetsGoOfTextsAndSamplesAndClearsTheRecord)
{
    TTaskArray<TReading> readings = MakeReadings();
    // Frees what the records hold, not the array itself, so they can still be looked at. The
    // fourth reading has Times but no Samples, so freeing has to cope with half a run. Cleared
    // pointers and counts keep a second freeing of the same records from releasing anything twice.
    Readings().Free(readings.Get(), readings.Size());
    for (size_t i = 0; i < readings.Size(); ++i) {
        EXPECT_EQ(readings[i].Name, nullptr);
        EXPECT_EQ(readings[i].Count, 0u);
        EXPECT_EQ(readings[i].Times, nullptr);
        EXPECT_EQ(readings[i].Samples, nullptr);
    }
}

// What the reader refuses: every case leaves nothing behind (a leak shows
// in the sanitizer build) and no sample made when the counts do not fit.
TEST(BusRecordTest, TheRaggedReaderRefusesWhatDoesNotAddUp)
{
    TTaskArray<TReading> readings = MakeReadings();
    const TBusValues good = Written(Readings(), readings.Get(), 4);
    // Builds a column of unsigned numbers. It stands in for the sample counts, and also for a
    // short handles column and for levels of the wrong type.
    const auto counts = [](std::vector<uint32_t> values) {
        return TBusValue::PackedArray('u', values.data(), values.size());
    };
    // Spoil changes one thing in columns that were good: v[0] is handles, v[1] names, v[3]
    // sampleCounts, v[4] levels, v[5] values, and the last is samples. Three samples were sent, so
    // counts adding up to 4 or 2 do not match, and 6 is past the bound of 5. 0xFFFFFFFF and 4
    // would wrap to 3 in 32 bits, just the number sent, so a sum kept in 32 bits would let them
    // through.
    struct TCase {
        const char* Name;
        std::function<void(TBusValues&)> Spoil;
        // Records asked of the reader. The columns hold four, so 5 is itself the mistake in the
        // case that sets it.
        uint32_t Count = 4;
        // Set where the counts add up to more than the bound; there the test also checks that no
        // Times were allocated.
        bool BeyondTheBound = false;
    } cases[] = {
        {"more samples counted than sent", [&](TBusValues& v) { v[3] = counts({2, 0, 2, 0}); }},
        {"fewer samples counted than sent", [&](TBusValues& v) { v[3] = counts({1, 0, 1, 0}); }},
        {"more samples than a message may carry", [&](TBusValues& v) { v[3] = counts({3, 0, 3, 0}); }, 4, true},
        {"counts that overflow 32 bits", [&](TBusValues& v) { v[3] = counts({0xFFFFFFFFu, 0, 4, 0}); }, 4, true},
        {"a column short of the records", [&](TBusValues& v) { v[0] = counts({1, 2, 3}); }},
        {"a column longer than the records", [&](TBusValues& v) { v[1].Items.push_back(TBusValue::String("x")); }},
        {"a column of another type", [&](TBusValues& v) { v[4] = counts({1, 2, 3, 4}); }},
        {"a record count the columns do not have", [](TBusValues&) {}, 5},
        {"a sample column missing", [](TBusValues& v) { v.pop_back(); }},
        {"a text where a value should be", [](TBusValues& v) { v[5].Items[0] = TBusValue::String("x"); }},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh copy, so that the damage of one case does not reach the next.
        TBusValues values = good;
        c.Spoil(values);
        TTaskArray<TReading> back(&Readings());
        ASSERT_TRUE(back.Allocate(c.Count));
        TBusReader in(values, 0, {});
        EXPECT_EQ(Readings().ReadColumns(in, back.Get(), c.Count), E_INVALIDARG);
        // The flag sits in the loop's condition, so the loop does nothing for the other cases.
        for (size_t i = 0; c.BeyondTheBound && i < back.Size(); ++i) {
            EXPECT_EQ(back[i].Times, nullptr) << "nothing is made before the counts add up";
        }
    }
}

} // namespace
} // namespace quarn
