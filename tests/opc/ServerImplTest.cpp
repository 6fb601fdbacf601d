/*
 * Walks through the server object as a client sees it: status, groups and their enumerators,
 * locales, error texts, the shutdown sink and the ways a connection ends. Clients come from the
 * fixture's factory, calls go through the COM interfaces, and their effects are compared with the
 * hooks that the item server recorded. The helpers take over the references and strings that calls
 * return, so a test holds a group just as long as its smart pointer lives. Many checks turn on
 * that: a group that was removed or lost its server ends only when the last reference goes.
 */
#include "OpcServerFixture.h"

#include "QuarnVersion.h"

#include "opc/OpcLocale.h"
#include "opc/ServerImpl.h"
#include "opc/interfaces/OpcIds.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Enumerators.h"
#include "platform/opc/OpcErrors.h"

namespace quarn::test {

namespace {

// Keeps a reference to the group as long as it lives, so tests reset Group at the point where the
// client is to let go.
struct TAddedGroup {
    HRESULT Result = E_FAIL;
    OPCHANDLE Handle = 0;
    uint32_t Revised = 0;
    TComPtr<IOPCGroupStateMgt> Group;
};

// Each group is added active, with client handle 77 and locale 0x0419, which ReadState can later
// give back. A null bias or deadband means that the client states none.
TAddedGroup AddGroup(IOPCServer& server, const std::string& name, uint32_t rate, const int32_t* bias = nullptr,
                     const float* deadband = nullptr, const TIID& iid = IOPCGroupStateMgt::IID)
{
    TAddedGroup added;
    IUnknown* group = nullptr;
    const std::u16string wide = W(name);
    added.Result = server.AddGroup(wide.c_str(), true, rate, 77, bias, deadband, 0x0419, &added.Handle,
                                   &added.Revised, iid, &group);
    // Adopt takes over the reference AddGroup already counted; adding another would keep the group
    // from ever ending. The cast is right only for IOPCGroupStateMgt, and the one test that asks
    // for another interface expects no group.
    if (group)
        added.Group = TComPtr<IOPCGroupStateMgt>::Adopt(static_cast<IOPCGroupStateMgt*>(group));
    return added;
}

std::vector<std::string> GroupNames(IOPCServer& server, OPCENUMSCOPE scope = OPC_ENUM_ALL)
{
    IUnknown* made = nullptr;
    // Tests for success and not for S_OK, because an enumerator over no groups comes with S_FALSE
    // and can still be used.
    EXPECT_TRUE(SUCCEEDED(server.CreateGroupEnumerator(scope, IEnumString::IID, &made)));
    auto names = TComPtr<IEnumString>::Adopt(static_cast<IEnumString*>(made));
    std::vector<std::string> result;
    LPWSTR name = nullptr;
    uint32_t fetched = 0;
    // Fetches one name at a time until Next no longer answers S_OK. Each string belongs to the
    // caller and is freed once it is copied.
    while (names && names->Next(1, &name, &fetched) == S_OK) {
        result.push_back(Utf16ToUtf8(WideStringView(name)));
        CoTaskMemFree(name);
    }
    return result;
}

// What GetState tells of a group.
struct TReadState {
    HRESULT Result = E_FAIL;
    TGroupState State;
};

// Also used on removed and disconnected groups. Result then holds the error, and the state beside
// it says nothing about the group.
TReadState ReadState(IOPCGroupStateMgt& group)
{
    TReadState read;
    TGroupState& s = read.State;
    LPWSTR name = nullptr;
    read.Result = group.GetState(&s.UpdateRate, &s.Active, &name, &s.TimeBias, &s.PercentDeadband, &s.Locale,
                                 &s.ClientGroup, &s.ServerGroup);
    s.Name = Utf16ToUtf8(WideStringView(name));
    CoTaskMemFree(name);
    return read;
}

std::string GroupName(IOPCGroupStateMgt& group) { return ReadState(group).State.Name; }

} // namespace

TEST_F(OpcServerFixture, GetStatusRightAfterConnectionReportsTheServer)
{
    TComPtr<IOPCServer> server = Connect();
    OPCSERVERSTATUS* status = nullptr;
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->ftStartTime, ItemServer.StartupTime());
    EXPECT_FALSE(status->ftCurrentTime.IsZero());
    EXPECT_GE(status->ftCurrentTime.Value(), status->ftStartTime.Value());
    // No data has gone to this client yet, so there is no time of a last update to report.
    EXPECT_TRUE(status->ftLastUpdateTime.IsZero());
    EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(status->dwGroupCount, 0u);
    EXPECT_EQ(status->dwBandWidth, 0xFFFFFFFFu);
    // The vendor, a space and the server's description, which itself begins with the vendor's
    // name; hence the doubled word.
    EXPECT_EQ(Utf16ToUtf8(WideStringView(status->szVendorInfo)), "Quarn Quarn DA/HDA Server");
    // The file version's first two numbers and its last (the build).
    EXPECT_EQ(status->wMajorVersion, QUARN_VERSION_MAJOR);
    EXPECT_EQ(status->wMinorVersion, QUARN_VERSION_MINOR);
    EXPECT_EQ(status->wBuildNumber, QUARN_VERSION_TWEAK);
    FreeServerStatus(status);

    // The returned reference is dropped at the end of this line, yet the group is counted below:
    // the server holds it until it is removed.
    AddGroup(*server, "g", 100);
    // Sets the time by hand, since no data is sent in this test.
    dynamic_cast<TClientInfo*>(ItemServer.ClientInfo(0))->StampLastUpdateTime();
    ASSERT_EQ(server->GetStatus(&status), S_OK);
    EXPECT_EQ(status->dwGroupCount, 1u);
    EXPECT_FALSE(status->ftLastUpdateTime.IsZero());
    FreeServerStatus(status);
}

TEST_F(OpcServerFixture, AddGroupRevisesTooFastRatesAndHoldsTheState)
{
    TComPtr<IOPCServer> server = Connect();
    // 10 and 0 are raised to 20 and answered with OPC_S_UNSUPPORTEDRATE, which is a success code,
    // so the group exists all the same. 20, 21 and the largest 32-bit value are taken as asked.
    const struct {
        uint32_t Requested;
        uint32_t Revised;
        HRESULT Result;
    } cases[] = {{10, 20, OPC_S_UNSUPPORTEDRATE}, {0, 20, OPC_S_UNSUPPORTEDRATE}, {20, 20, S_OK}, {21, 21, S_OK},
                 {0xFFFFFFFF, 0xFFFFFFFF, S_OK}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Requested);
        const int32_t bias = -180;
        const float deadband = 2.5f;
        // The counter gives each group a name of its own, as a repeated one would be refused. It
        // has moved on by the time the name is checked, hence n - 1 below.
        const TAddedGroup added = AddGroup(*server, "rate" + std::to_string(n++), c.Requested, &bias, &deadband);
        EXPECT_EQ(added.Result, c.Result);
        EXPECT_EQ(added.Revised, c.Revised);
        ASSERT_TRUE(added.Group);
        const TReadState read = ReadState(*added.Group);
        ASSERT_EQ(read.Result, S_OK);
        EXPECT_EQ(read.State.UpdateRate, c.Revised);
        EXPECT_TRUE(read.State.Active);
        EXPECT_EQ(read.State.Name, "rate" + std::to_string(n - 1));
        EXPECT_EQ(read.State.TimeBias, -180);
        EXPECT_EQ(read.State.PercentDeadband, 2.5f);
        EXPECT_EQ(read.State.Locale, 0x0419u);
        EXPECT_EQ(read.State.ClientGroup, 77u);
        EXPECT_EQ(read.State.ServerGroup, added.Handle);
    }
    // Without bias and deadband the group takes the system's bias and no deadband.
    const TReadState plain = ReadState(*AddGroup(*server, "plain", 1000).Group);
    ASSERT_EQ(plain.Result, S_OK);
    EXPECT_EQ(plain.State.TimeBias, SystemTimeBias());
    EXPECT_EQ(plain.State.PercentDeadband, 0.0f);
}

TEST_F(OpcServerFixture, GroupNamesAreUniqueCaseSensitiveAndMadeUpWhenEmpty)
{
    TComPtr<IOPCServer> server = Connect();
    EXPECT_EQ(AddGroup(*server, "Group0", 100).Result, S_OK);
    EXPECT_EQ(AddGroup(*server, "Group2", 100).Result, S_OK);
    // Made-up names skip the numbers in use. Group0 exists, so the first becomes Group1; Group2
    // exists as well, so the next becomes Group3. A name of blanks counts as empty.
    EXPECT_EQ(GroupName(*AddGroup(*server, "", 100).Group), "Group1");
    EXPECT_EQ(GroupName(*AddGroup(*server, "   ", 100).Group), "Group3");
    EXPECT_EQ(GroupName(*AddGroup(*server, "  Pumps ", 100).Group), "Pumps");
    EXPECT_EQ(GroupName(*AddGroup(*server, "\tTanks\r\n", 100).Group), "Tanks");
    // The earlier group was added with blanks around its name, so the comparison is made with the
    // trimmed one.
    EXPECT_EQ(AddGroup(*server, "Pumps", 100).Result, OPC_E_DUPLICATENAME);
    EXPECT_EQ(AddGroup(*server, "pumps", 100).Result, S_OK);
    // The list follows the order of adding, not the alphabet.
    EXPECT_EQ(GroupNames(*server), (std::vector<std::string>{"Group0", "Group2", "Group1", "Group3", "Pumps", "Tanks", "pumps"}));
}

TEST_F(OpcServerFixture, AddGroupForAnInterfaceTheGroupLacksLeavesNoGroup)
{
    TComPtr<IOPCServer> server = Connect();
    ItemServer.Clear();
    // The failed query for the interface fails the whole call, so the group may not stay in the
    // list, keep its name or reach the GroupAdded hook.
    const TAddedGroup added = AddGroup(*server, "g", 100, nullptr, nullptr, IOPCServer::IID);
    EXPECT_EQ(added.Result, E_NOINTERFACE);
    EXPECT_FALSE(added.Group);
    EXPECT_TRUE(GroupNames(*server).empty());
    EXPECT_TRUE(ItemServer.Texts().empty()); // no group was announced
    EXPECT_EQ(AddGroup(*server, "g", 100).Result, S_OK); // the name is free
}

TEST_F(OpcServerFixture, RemoveGroupWithAHeldReferenceAnswersInUseUnlessForced)
{
    TComPtr<IOPCServer> server = Connect();
    // Both rounds use the same name, so the second one also relies on the first having freed it.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force);
        TAddedGroup added = AddGroup(*server, "held", 100);
        ItemServer.Clear();
        // Force changes only the answer. Either way the group leaves the server's list at once,
        // while the object lives on for the client that holds it.
        EXPECT_EQ(server->RemoveGroup(added.Handle, force), force ? S_OK : OPC_S_INUSE);
        EXPECT_TRUE(ItemServer.Texts().empty()); // it ends with the client's reference
        IUnknown* found = nullptr;
        EXPECT_EQ(server->GetGroupByName(W("held").c_str(), IUnknown::IID, &found), E_INVALIDARG);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(ReadState(*added.Group).Result, E_FAIL); // the held group is a removed one
        // The handle went with the first removal, so force makes no difference here.
        EXPECT_EQ(server->RemoveGroup(added.Handle, force), E_INVALIDARG);
        // The last reference goes here, and only now is the removal announced.
        added.Group.Reset();
        EXPECT_EQ(ItemServer.Texts(), std::vector<std::string>{"group removed held"});
    }
    // Nobody else holding it: S_OK at once, and the group ends now.
    TAddedGroup free = AddGroup(*server, "free", 100);
    const OPCHANDLE handle = free.Handle;
    // From here the server's reference is the only one left, so RemoveGroup ends the group within
    // the call.
    free.Group.Reset();
    ItemServer.Clear();
    EXPECT_EQ(server->RemoveGroup(handle, false), S_OK);
    EXPECT_EQ(ItemServer.Texts(), std::vector<std::string>{"group removed free"});
    EXPECT_EQ(server->RemoveGroup(12345, false), E_INVALIDARG);
}

TEST_F(OpcServerFixture, GroupEnumeratorsListTheGroupsInOrder)
{
    TComPtr<IOPCServer> server = Connect();
    IUnknown* made = nullptr;
    EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_ALL, IEnumUnknown::IID, &made), S_FALSE); // empty
    // An empty enumerator is still an object with a counted reference; adopting it into a
    // temporary gives that back at once.
    TComPtr<IUnknown>::Adopt(made);
    const TAddedGroup a = AddGroup(*server, "a", 100);
    const TAddedGroup b = AddGroup(*server, "b", 100);

    ASSERT_EQ(server->CreateGroupEnumerator(OPC_ENUM_PRIVATE_CONNECTIONS, IEnumUnknown::IID, &made), S_OK);
    auto groups = TComPtr<IEnumUnknown>::Adopt(static_cast<IEnumUnknown*>(made));
    IUnknown* items[3] = {};
    uint32_t fetched = 0;
    // Three are asked for and two exist. S_FALSE says that fewer came, and fetched tells how many
    // entries hold a reference to release.
    EXPECT_EQ(groups->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    // Compared as IUnknown, because COM promises the same pointer for the same object only for
    // that interface.
    EXPECT_EQ(TComPtr<IUnknown>::Adopt(items[0]), a.Group.As<IUnknown>());
    EXPECT_EQ(TComPtr<IUnknown>::Adopt(items[1]), b.Group.As<IUnknown>());

    // These groups are private, so the public scopes come out empty while the private and the
    // combined ones list both.
    const struct {
        OPCENUMSCOPE Scope;
        std::vector<std::string> Names;
    } scopes[] = {{OPC_ENUM_PRIVATE, {"a", "b"}},
                  {OPC_ENUM_ALL_CONNECTIONS, {"a", "b"}},
                  {OPC_ENUM_PUBLIC, {}},
                  {OPC_ENUM_PUBLIC_CONNECTIONS, {}}};
    for (const auto& s : scopes)
        EXPECT_EQ(GroupNames(*server, s.Scope), s.Names) << s.Scope;
    EXPECT_EQ(server->CreateGroupEnumerator(OPC_ENUM_ALL, IOPCServer::IID, &made), E_NOINTERFACE);
    EXPECT_EQ(made, nullptr);
    // Neither 7 nor 0 is a scope, and both are refused before any interface matters.
    EXPECT_EQ(server->CreateGroupEnumerator(static_cast<OPCENUMSCOPE>(7), IEnumString::IID, &made), E_INVALIDARG);
    EXPECT_EQ(server->CreateGroupEnumerator(static_cast<OPCENUMSCOPE>(0), IEnumString::IID, &made), E_INVALIDARG);
}

TEST_F(OpcServerFixture, TheClientsLocaleIsOneTheServerOffers)
{
    // The temporary server pointer goes at the end of this statement; common refers to the same
    // object and keeps the client connected.
    TComPtr<IOPCCommon> common = Connect().As<IOPCCommon>();
    LCID locale = 0;
    ASSERT_EQ(common->GetLocaleID(&locale), S_OK);
    EXPECT_EQ(locale, LOCALE_SYSTEM_DEFAULT);
    const struct {
        LCID Locale;
        HRESULT Result;
    } cases[] = {{SystemDefaultLCID(), S_OK}, {0x0409, E_INVALIDARG}, {LOCALE_SYSTEM_DEFAULT, S_OK},
                 {UserDefaultLCID(), S_OK}, {0, E_INVALIDARG}};
    // Follows the accepted rows only. After 0x0409 is refused, for example, the locale must still
    // be the one set in the row before.
    LCID expected = LOCALE_SYSTEM_DEFAULT;
    for (const auto& c : cases) {
        EXPECT_EQ(common->SetLocaleID(c.Locale), c.Result) << c.Locale;
        if (c.Result == S_OK)
            expected = c.Locale;
        ASSERT_EQ(common->GetLocaleID(&locale), S_OK);
        EXPECT_EQ(locale, expected) << c.Locale; // a refused locale keeps the old one
    }
    uint32_t count = 0;
    LCID* locales = nullptr;
    ASSERT_EQ(common->QueryAvailableLocaleIDs(&count, &locales), S_OK);
    // Always three, even where the system's and the user's locale are equal: duplicates are not
    // merged.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::vector<LCID>(locales, locales + 3),
              (std::vector<LCID>{LOCALE_SYSTEM_DEFAULT, SystemDefaultLCID(), UserDefaultLCID()}));
    CoTaskMemFree(locales);
}

TEST_F(OpcServerFixture, ErrorStringsThroughBothInterfaces)
{
    TComPtr<IOPCServer> server = Connect();
    LPWSTR text = nullptr;
    // The text comes although 0x0409 is a locale that SetLocaleID refuses in the test before.
    ASSERT_EQ(server->GetErrorString(OPC_S_UNSUPPORTEDRATE, 0x0409, &text), S_OK);
    EXPECT_EQ(Utf16ToUtf8(WideStringView(text)),
              "The server does not support the requested data rate but will use the closest available rate.");
    CoTaskMemFree(text);
    // IOPCCommon has the same method without a locale argument.
    ASSERT_EQ(server.As<IOPCCommon>()->GetErrorString(MakeHResult(0xC0040004u), &text), S_OK);
    EXPECT_EQ(Utf16ToUtf8(WideStringView(text)),
              "The server cannot convert the data between the\rrequested data type and the canonical data type.");
    CoTaskMemFree(text);
    // An unknown code gives an error and a null text, so there is nothing to free.
    EXPECT_EQ(server->GetErrorString(MakeHResult(0x12345678u), 0, &text), E_INVALIDARG);
    EXPECT_EQ(text, nullptr);
}

TEST_F(OpcServerFixture, TheClientNameIsKeptAsGivenAndAnnounced)
{
    TComPtr<IOPCCommon> common = Connect().As<IOPCCommon>();
    ItemServer.Clear();
    // The semicolon, the line break and the Cyrillic letters must reach both the hook and the
    // stored name unchanged.
    const std::string name = "Клиент; строка 1\nстрока 2";
    EXPECT_EQ(common->SetClientName(W(name).c_str()), S_OK);
    EXPECT_EQ(ItemServer.Texts(), std::vector<std::string>{"name " + name});
    EXPECT_EQ(ItemServer.ClientInfo(0)->ClientName(), name);
    EXPECT_EQ(common->SetClientName(nullptr), E_INVALIDARG);
}

TEST_F(OpcServerFixture, TheShutdownPointTakesOneSink)
{
    TComPtr<IConnectionPointContainer> container = Connect().As<IConnectionPointContainer>();
    TComPtr<IConnectionPoint> point;
    // The container offers a point only for IOPCShutdown, not for an interface that the server
    // itself implements.
    EXPECT_EQ(container->FindConnectionPoint(IOPCServer::IID, point.Put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(container->FindConnectionPoint(IOPCShutdown::IID, point.Put()), S_OK);
    EXPECT_EQ(point->Unadvise(1), CONNECT_E_NOCONNECTION); // no sink yet

    auto first = MakeObject<TShutdownSink>();
    auto second = MakeObject<TShutdownSink>();
    uint32_t cookie = 0, secondCookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IOPCShutdown*>(first.Get()), &cookie), S_OK);
    EXPECT_TRUE(ItemServer.ClientInfo(0)->ShutdownRequestAvail());
    // One sink at a time. The refusal leaves the first in place, and its cookie still works below.
    EXPECT_EQ(point->Advise(static_cast<IOPCShutdown*>(second.Get()), &secondCookie), CONNECT_E_ADVISELIMIT);
    // A sink that is no IOPCShutdown is refused.
    auto other = MakeObject<TUnkEnumerator>(std::vector<TComPtr<IUnknown>>{});
    EXPECT_EQ(point->Advise(static_cast<IEnumUnknown*>(other.Get()), &secondCookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_FALSE(ItemServer.ClientInfo(0)->ShutdownRequestAvail());

    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    auto enumerator = TComPtr<IEnumConnectionPoints>::Adopt(points);
    IConnectionPoint* listed[2] = {};
    uint32_t fetched = 0;
    // Two are asked for and one exists, hence S_FALSE with one entry to release.
    EXPECT_EQ(enumerator->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    // The enumerator must list the very object that FindConnectionPoint gave.
    EXPECT_EQ(TComPtr<IConnectionPoint>::Adopt(listed[0]), point);
}

TEST_F(OpcServerFixture, AClientThatLetsGoIsAnnouncedGoneOnce)
{
    TComPtr<IOPCServer> server = Connect();
    EXPECT_EQ(server.As<IOPCCommon>()->SetClientName(W("c").c_str()), S_OK);
    TAddedGroup group = AddGroup(*server, "g", 100);
    EXPECT_EQ(ItemServer.ClientCount(), 1u);
    ItemServer.Clear();
    // This was the last reference to the server object, so the client is taken apart within the
    // call.
    server.Reset();
    // The client's group reference keeps the group, not the server object.
    EXPECT_EQ(ItemServer.Texts(), std::vector<std::string>{"disconnected c"});
    EXPECT_EQ(ItemServer.ClientCount(), 0u);
    EXPECT_EQ(ReadState(*group.Group).Result, E_FAIL); // a group of no server is a removed one
    group.Group.Reset();
    EXPECT_EQ(ItemServer.Texts(), (std::vector<std::string>{"disconnected c", "group removed g"}));
}

TEST_F(OpcServerFixture, ForcedDisconnectionRunsOnTheMainThreadOnceAndLaterCallsFail)
{
    TComPtr<IOPCServer> server = Connect();
    EXPECT_EQ(server.As<IOPCCommon>()->SetClientName(W("c").c_str()), S_OK);
    TAddedGroup group = AddGroup(*server, "g", 100);
    auto sink = MakeObject<TShutdownSink>();
    AdviseShutdown(server, *sink);
    // A plain pointer that holds no reference: it may be used only until server is reset further
    // down.
    TClientInfo* client = ItemServer.ClientInfo(0);
    ItemServer.Clear();

    // From the client's callback thread, twice: nothing happens there.
    std::thread callbackThread([&] {
        // The first call marks the client as disconnected and leaves the rest to the main thread.
        // The second must not queue that work again, or the hook would be recorded twice.
        client->ForceDisconnect();
        client->ForceDisconnect();
    });
    // Joined before the checks, so both calls are over and nothing but the queue can change what
    // follows.
    callbackThread.join();
    OPCSERVERSTATUS* status = nullptr;
    EXPECT_EQ(server->GetStatus(&status), RPC_E_DISCONNECTED); // at once
    EXPECT_TRUE(ItemServer.Texts().empty()); // the taking apart waits for the main thread
    EXPECT_EQ(client->GroupCount(), 1u);
    // The test's own thread is the queue's main thread, so the waiting work runs here: it drops
    // the client's group and calls the hook.
    Queue.ProcessPending();
    EXPECT_EQ(client->GroupCount(), 0u);
    const auto events = ItemServer.Events();
    ASSERT_EQ(ItemServer.Texts(), std::vector<std::string>{"disconnected c"});
    EXPECT_TRUE(events[0].OnMainThread);

    // A forced disconnection has its own error, while a group whose server object was simply
    // released answers E_FAIL.
    EXPECT_EQ(ReadState(*group.Group).Result, RPC_E_DISCONNECTED);
    EXPECT_FALSE(client->ShutdownRequestAvail()); // the sink was let go
    EXPECT_EQ(ItemServer.ShutdownRequest("bye"), 0);

    client->ForceDisconnect(); // on the main thread now: still nothing more
    server.Reset();
    // Releasing the server before this adds no second announcement. The group was held until here,
    // so its removal comes last.
    group.Group.Reset();
    EXPECT_EQ(ItemServer.Texts(), (std::vector<std::string>{"disconnected c", "group removed g"}));
    EXPECT_EQ(ItemServer.ClientCount(), 0u);
}

TEST_F(OpcServerFixture, TheFactoryMakesOneServerObjectPerActivation)
{
    uint32_t cookie = 0;
    // Puts the factory into the class table, so the activations below find it by class id as a
    // client's would.
    ASSERT_EQ(CoRegisterClassObject(CLSID_QuarnServer, "Quarnhost.QuarnServer.1", Factory.Get(), &cookie), S_OK);
    TCLSID classId;
    ASSERT_EQ(CLSIDFromProgID("Quarnhost.QuarnServer.1", &classId), S_OK);
    TComPtr<IOPCServer> first, second;
    EXPECT_EQ(CreateInstance(classId, first), S_OK);
    EXPECT_EQ(CreateInstance(classId, second), S_OK);
    // Different IUnknown pointers mean different objects, so the two activations share no client
    // state.
    EXPECT_NE(first.As<IUnknown>(), second.As<IUnknown>());
    EXPECT_EQ(ItemServer.ClientCount(), 2u);
    // Takes the factory out of the table again. The objects already made are not touched: both
    // clients are still counted at the end.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);

    void* object = nullptr;
    ItemServer.Clear();
    // A first argument that is not null asks for aggregation, which the factory refuses.
    EXPECT_EQ(Factory->CreateInstance(first.Get(), IOPCServer::IID, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Factory->CreateInstance(nullptr, IOPCGroupStateMgt::IID, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(ItemServer.ClientCount(), 2u);
    EXPECT_TRUE(ItemServer.Texts().empty()); // a refused activation is no client that came and went
}

TEST(OpcServerFactory, WithoutAnItemServerActivationFails)
{
    // Built from the identity alone, with no item server behind it. Activation must then give an
    // error and a null pointer, not an object that could serve nothing.
    TComPtr<TOpcServerFactory> factory = MakeObject<TOpcServerFactory>(QuarnServerIdentity());
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IOPCServer::IID, &object), E_FAIL);
    EXPECT_EQ(object, nullptr);
}

} // namespace quarn::test
