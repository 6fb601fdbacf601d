// A row on the server's side: its arguments as the description gives
// them, a call read into the method's parameters and its answer written,
// what the method handed out freed with the call (a leak shows in the
// sanitizer build), and what does not fit refused before the method runs.
#include "platform/com/ComObject.h"
#include "platform/dbus/BusRow.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace quarn::test {
namespace {

struct TPoint {
    uint32_t Id = 0;
    LPWSTR Name = nullptr;
    float X = 0;
};

// Describes points in both directions: Move takes them as input columns and hands them out as
// answer columns.
const TBusRecord<TPoint>& Points()
{
    static const TBusRecord<TPoint> record{Member("ids", &TPoint::Id), Member("names", &TPoint::Name),
                                           Member("xs", &TPoint::X)};
    return record;
}

class IRows : public IUnknown {
public:
    // The key by which Table() finds the registered interface again.
    static constexpr TIID IID{0x1D2C3B4A, 0x5E6F, 0x4708, {0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08}};
    // Moves each point one along and names it after Label.
    virtual HRESULT Move(uint32_t count, const TPoint* points, LPCWSTR label, TPoint** moved, HRESULT** errors) = 0;
    // A null first means none was given. The count is set by the method, not by the caller, and
    // says how long names is.
    virtual HRESULT Names(const uint32_t* first, uint32_t* count, LPWSTR** names) = 0;
    virtual HRESULT Keep(uint32_t count, const uint32_t* ids, HRESULT** errors) = 0;

protected:
    // Protected and not virtual: nobody can delete through an IRows pointer, so an object goes by
    // its reference count.
    ~IRows() = default;
};

// Notes what reached it, in Calls and Seen, so the tests can tell a call that was refused from one
// that ran.
class TRows final : public TComObject<IRows> {
public:
    // Both arrays and each name in them are allocated apart and handed to the caller, who has to
    // free them all. A point {10, "т", 0.5} comes out as {11, label, 1.5}. The first error is S_OK
    // and the rest E_FAIL, so a mixed answer travels under an overall S_OK.
    HRESULT Move(uint32_t count, const TPoint* points, LPCWSTR label, TPoint** moved, HRESULT** errors) override
    {
        ++Calls;
        Seen = WideStringToUtf8(label);
        *moved = static_cast<TPoint*>(CoTaskMemAlloc(sizeof(TPoint) * count));
        *errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * count));
        for (uint32_t i = 0; i < count; ++i) {
            Seen += " " + std::to_string(points[i].Id) + "/" + WideStringToUtf8(points[i].Name);
            (*moved)[i] = {points[i].Id + 1, TaskMemWideString(std::u16string(WideStringView(label))), points[i].X + 1};
            (*errors)[i] = i ? E_FAIL : S_OK;
        }
        return S_OK;
    }
    // Answers S_FALSE, a success that is not S_OK, so the test sees that the method's own result
    // is carried. The second name is null, which the row allows by OutTextsOrNone.
    HRESULT Names(const uint32_t* first, uint32_t* count, LPWSTR** names) override
    {
        ++Calls;
        Seen = first ? std::to_string(*first) : "none";
        *count = 2;
        *names = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * 2));
        (*names)[0] = TaskMemWideString(std::u16string_view(u"a"));
        (*names)[1] = nullptr;
        return S_FALSE;
    }
    // Allocates an array the row marks as Kept: it never goes into the answer, so the server has
    // to free it.
    HRESULT Keep(uint32_t count, const uint32_t*, HRESULT** errors) override
    {
        ++Calls;
        *errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * count));
        return S_OK;
    }

    int Calls = 0;
    std::string Seen;
};

// Each method hands its arguments to Send in the order of its parameters, with the same member
// pointer that BusRow takes in RowsTable.
class TRowsProxy final : public TProxyOf<IRows> {
public:
    using TProxyOf::TProxyOf;
    HRESULT Move(uint32_t count, const TPoint* points, LPCWSTR label, TPoint** moved, HRESULT** errors) override
    {
        return Send<&IRows::Move>(count, points, label, moved, errors);
    }
    HRESULT Names(const uint32_t* first, uint32_t* count, LPWSTR** names) override
    {
        return Send<&IRows::Names>(first, count, names);
    }
    HRESULT Keep(uint32_t count, const uint32_t* ids, HRESULT** errors) override
    {
        return Send<&IRows::Keep>(count, ids, errors);
    }
};

// Kinds stand in the order of the method's parameters, one for each. Move's outputs have no count
// of their own and take the length of the incoming count, at most 3. Names gives its own count, at
// most 4, which travels as the length of the names column rather than as an argument.
TBusInterface RowsTable()
{
    using I = IRows;
    return BusTable<I, TRowsProxy>(
        "ITestRows",
        {BusRow<&I::Move>("Move", Count("count", 3).NonEmpty(), Records(Points()), In("label"), OutRecords(Points()),
                          OutArray("errors")),
         BusRow<&I::Names>("Names", Optional("first"), OutCount("count", 4), OutTextsOrNone("names")),
         BusRow<&I::Keep>("Keep", Count("count", 3), Array("ids"), Kept())});
}

// Registers the interface once, on the first call. A test that invokes a call runs this first, or
// the bus would not know ITestRows.
const TBusInterface& Table()
{
    static const TBusInterface table = [] {
        RegisterBusInterface(RowsTable());
        return *FindBusInterface(IRows::IID);
    }();
    return table;
}

std::string Arguments(const std::vector<TBusArgument>& arguments)
{
    std::string text;
    for (const TBusArgument& argument : arguments)
        text += (text.empty() ? "" : " ") + argument.Name + ":" + argument.Signature;
    return text;
}

// Moves the values out of the writer, so args is spent afterwards. The signature is taken from the
// values as they are, and therefore after the move into call.Args.
TBusCall Call(const char* member, TBusWriter& args)
{
    TBusCall call;
    call.Interface = BusInterfaceName("ITestRows");
    call.Member = member;
    call.Args = std::move(args.Values());
    call.Signature = SignatureOf(call.Args);
    return call;
}

// The arguments of Move as a proxy writes them: Count points.
TBusWriter MoveArgs(uint32_t count)
{
    // The values end up as v[0] count, v[1] ids, v[2] names, v[3] xs and v[4] label, which is the
    // order the row describes and the one the spoiled cases index.
    TBusWriter args({});
    TTaskArray<TPoint> points(&Points());
    EXPECT_TRUE(points.Allocate(count));
    for (uint32_t i = 0; i < count; ++i)
        points[i] = {10 + i, TaskMemWideString(std::u16string_view(u"т")), 0.5f};
    args.Write(count);
    Points().WriteColumns(args, points.Get(), count);
    args.Write(u"метка");
    return args;
}

TEST(BusRowTest, TheDescriptionGivesEachKindsArguments)
{
    const TBusInterface& table = Table();
    const TBusMethod& move = *table.Find("Move");
    EXPECT_EQ(Arguments(move.In), "count:u ids:au names:as xs:ad label:s");
    // No count is sent back: the caller gave it and knows how many points and errors to expect.
    EXPECT_EQ(Arguments(move.Out), "ids:au names:as xs:ad errors:ai");
    EXPECT_EQ(move.Key, BusRowKey<&IRows::Move>());
    ASSERT_EQ(move.Params.size(), 5u) << "one kind per parameter";
    EXPECT_EQ(move.Params[1]->Role, TBusParamKind::kCounted);
    EXPECT_EQ(move.Params[1]->CountIndex, 0u) << "the records go with the count before them";
    EXPECT_EQ(move.Params[1]->Max, 3u);
    // The errors go with parameter 0 as well, although they are the last parameter and the count
    // is the first.
    EXPECT_EQ(move.Params[4]->CountIndex, 0u);
    const TBusMethod& names = *table.Find("Names");
    EXPECT_EQ(Arguments(names.In), "first:au");
    EXPECT_EQ(Arguments(names.Out), "names:as");
    EXPECT_EQ(Arguments(table.Find("Keep")->Out), "") << "what is kept does not travel";
}

TEST(BusRowTest, ACallIsReadIntoTheParametersAndTheAnswerWrittenFromWhatTheMethodHandedOut)
{
    Table();
    const TComPtr<TRows> rows = MakeObject<TRows>();
    TBusWriter args = MoveArgs(2);
    const TBusReply reply = InvokeBusCall(rows->Identity(), Call("Move", args), {});
    ASSERT_TRUE(reply.Ok()) << reply.ErrorName;
    EXPECT_EQ(rows->Seen, "метка 10/т 11/т");
    ASSERT_EQ(SignatureOf(reply.Values), "iauasadai");
    EXPECT_EQ(reply.Values[0].Int, S_OK);
    // Value 0 is the method's HRESULT, so the columns of the answer start at 1.
    TBusReader answer(reply.Values, 1, {});
    TTaskArray<TPoint> moved(&Points());
    ASSERT_TRUE(moved.Allocate(2));
    ASSERT_EQ(Points().ReadColumns(answer, moved.Get(), 2), S_OK);
    // The second point was sent with Id 11 and moved one along.
    EXPECT_EQ(moved[1].Id, 12u);
    EXPECT_EQ(WideStringView(moved[1].Name), u"метка");
    EXPECT_EQ(moved[0].X, 1.5f);

    TBusWriter none({});
    // An optional value travels as an array of none or one. The empty one reaches the method as a
    // null pointer, which it notes as "none".
    none.WriteArray(static_cast<const uint32_t*>(nullptr), 0);
    const TBusReply names = InvokeBusCall(rows->Identity(), Call("Names", none), {});
    ASSERT_TRUE(names.Ok());
    EXPECT_EQ(rows->Seen, "none");
    EXPECT_EQ(names.Values[0].Int, S_FALSE);
    EXPECT_EQ(names.Values[1].Length(), 2u) << "the count the method gave";
}

TEST(BusRowTest, WhatDoesNotFitIsRefusedBeforeTheMethodRuns)
{
    Table();
    // Each case spoils a good call of two points: a count of 4 is over the most of 3, a count of 1
    // disagrees with columns of two, the names lose one entry, and xs becomes an array of u
    // instead of d.
    struct TCase {
        const char* Name;
        std::function<void(TBusValues&)> Spoil;
    } cases[] = {
        {"a count above the most", [](TBusValues& v) { v[0] = TBusValue::UInt32(4); }},
        {"a count the columns do not have", [](TBusValues& v) { v[0] = TBusValue::UInt32(1); }},
        {"a column short of the count", [](TBusValues& v) { v[2].Items.pop_back(); }},
        {"a column of another type", [](TBusValues& v) { v[3] = TBusValue::Array("u"); }},
    };
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TComPtr<TRows> rows = MakeObject<TRows>();
        TBusWriter args = MoveArgs(2);
        c.Spoil(args.Values());
        TBusCall call = Call("Move", args);
        // Call would have given "uauasaus" for the last case, from the spoiled values themselves.
        call.Signature = "uauasads"; // as described, so the arguments are read
        const TBusReply reply = InvokeBusCall(rows->Identity(), call, {});
        // The refusal comes as an ordinary reply whose HRESULT is E_INVALIDARG, not as a bus
        // error.
        ASSERT_TRUE(reply.Ok());
        EXPECT_EQ(reply.Values[0].Int, E_INVALIDARG);
        // The object is new for each case, so zero means that this very call never reached Move.
        EXPECT_EQ(rows->Calls, 0);
    }
}

TEST(BusRowTest, WhatIsKeptIsFreedOnTheServerAndTheCallAnswersThatItIsNotCarried)
{
    Table();
    const TComPtr<TRows> rows = MakeObject<TRows>();
    TBusWriter args({});
    const uint32_t ids[] = {1, 2};
    args.Write(2u);
    args.WriteArray(ids, 2);
    const TBusReply reply = InvokeBusCall(rows->Identity(), Call("Keep", args), {});
    ASSERT_TRUE(reply.Ok());
    EXPECT_EQ(rows->Calls, 1);
    // The method did run and returned S_OK, but the caller is told E_NOTIMPL, since the errors it
    // asked for cannot be given.
    EXPECT_EQ(reply.Values[0].Int, E_NOTIMPL);
}

// A mistake in a row shows when its table is made, not at its first call.
TEST(BusRowTest, AnArrayWithoutACountIsRefusedWhenTheRowIsMade)
{
    // In("count") sends the number but does not mark it as a count, so the array has nothing to
    // take its length from. In the second row there is a count, but Of names one that no parameter
    // has.
    EXPECT_THROW(BusRow<&IRows::Keep>("Keep", In("count"), Array("ids"), Kept()), std::logic_error);
    EXPECT_THROW(BusRow<&IRows::Keep>("Keep", Count("count", 3), Array("ids").Of("other"), Kept()), std::logic_error);
}

} // namespace
} // namespace quarn::test
