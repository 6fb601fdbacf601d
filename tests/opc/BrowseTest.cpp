// The address space: its tree and history rules, DA 2.0 browsing with its
// filters and positions, and the DA 3.0 Browse call with continuation points.
#include "ListItemServer.h"

namespace quarn::test {
namespace {

// Wraps the COM browse calls so that tests compare plain UTF-8 text. The helpers also release the
// strings and elements a call hands back, so a test should not keep raw pointers from them.
class BrowseTest : public ListItemServerFixture {
protected:
    // The defaults switch the filters off: an empty mask, VT_EMPTY for the type and 0 for the
    // access rights. The HRESULT is passed out separately because an empty list can come with
    // S_FALSE or with an error.
    std::vector<std::string> Browse(IOPCBrowseServerAddressSpace& space, OPCBROWSETYPE type,
                                    const std::string& mask = "", VARTYPE typeFilter = VT_EMPTY,
                                    uint32_t access = 0, HRESULT* result = nullptr)
    {
        TComPtr<IEnumString> names;
        const HRESULT hr = space.BrowseOPCItemIDs(type, W(mask).c_str(), typeFilter, access, names.Put());
        if (result)
            *result = hr;
        return Names(names.Get());
    }
    std::string ItemId(IOPCBrowseServerAddressSpace& space, const std::string& name, HRESULT* result = nullptr)
    {
        // Starts as null so that a call that sets nothing leaves a defined value; CoTaskMemFree
        // accepts null.
        LPWSTR id = nullptr;
        const HRESULT hr = space.GetItemID(W(name).c_str(), &id);
        if (result)
            *result = hr;
        const std::string text = WideStringToUtf8(id);
        CoTaskMemFree(id);
        return text;
    }
    // One page of a Browse call. Names, Ids and Flags run in parallel, and an empty Next means
    // that no further page is offered.
    struct TPage {
        HRESULT Result;
        std::vector<std::string> Names, Ids;
        std::vector<uint32_t> Flags;
        std::string Next;
    };
    TPage BrowsePage(IOPCBrowse& browse, const std::string& itemId, const std::string& point, uint32_t max,
                     OPCBROWSEFILTER filter = OPC_BROWSE_FILTER_ALL, const std::string& nameFilter = "")
    {
        // The continuation point is an in/out string. By COM rules the callee may free it and put
        // another in its place, so it has to come from the task allocator and not from a local
        // buffer. Null asks for the first page.
        LPWSTR continuation = point.empty() ? nullptr : TaskMemWideString(std::string_view(point));
        // Set to true so that the check after the call proves the server wrote false. More pages
        // are announced by the continuation point, not by this flag.
        bool more = true;
        uint32_t count = 0;
        OPCBROWSEELEMENT* elements = nullptr;
        TPage page;
        page.Result = browse.Browse(W(itemId).c_str(), &continuation, max, filter, W(nameFilter).c_str(), nullptr,
                                    false, false, 0, nullptr, &more, &count, &elements);
        EXPECT_FALSE(more);
        for (uint32_t i = 0; i < count; ++i) {
            page.Names.push_back(WideStringToUtf8(elements[i].szName));
            page.Ids.push_back(WideStringToUtf8(elements[i].szItemID));
            page.Flags.push_back(elements[i].dwFlagValue);
        }
        // Copied before the string is freed on the next line.
        page.Next = WideStringToUtf8(continuation);
        CoTaskMemFree(continuation);
        FreeBrowseElements(elements, count);
        return page;
    }
};

TEST_F(BrowseTest, TheTreeIsSortedByTheLocaleAndFlatBrowsingWalksItDepthFirst)
{
    // Listed out of order on purpose, so that the sorted results below cannot come from the
    // listing order.
    ItemServer.Items = {{"Dev.T"}, {"Dev.G.T2"}, {"Dev.c"}, {"Dev.B"}, {"Dev.a"}, {"Top"}};
    auto space = Connect<IOPCBrowseServerAddressSpace>();
    OPCNAMESPACETYPE organization{};
    EXPECT_EQ(space->QueryOrganization(&organization), S_OK);
    EXPECT_EQ(organization, OPC_NS_HIERARCHIAL);
    // Not byte order ("B" before "a"): letters first, case second.
    EXPECT_EQ(Browse(*space, OPC_FLAT), (std::vector<std::string>{"Dev.a", "Dev.B", "Dev.c", "Dev.G.T2", "Dev.T", "Top"}));
    EXPECT_EQ(Browse(*space, OPC_BRANCH), std::vector<std::string>{"Dev"});
    EXPECT_EQ(Browse(*space, OPC_LEAF), std::vector<std::string>{"Top"});
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, W("Dev").c_str()), S_OK);
    // Leaf browsing gives names relative to the position and leaves out the branch G.
    EXPECT_EQ(Browse(*space, OPC_LEAF), (std::vector<std::string>{"a", "B", "c", "T"}));
    // Flat browsing starts at the position, so "Top" is missing, yet it still gives full item ids.
    // The content of G comes between "c" and "T", where the branch itself sorts.
    EXPECT_EQ(Browse(*space, OPC_FLAT), (std::vector<std::string>{"Dev.a", "Dev.B", "Dev.c", "Dev.G.T2", "Dev.T"}));
    // The browses above share one tree, so the item server was asked for its items only once.
    EXPECT_EQ(ItemServer.Listings, 1);
}

TEST_F(BrowseTest, LeavesPassTheMaskAccessAndTypeFiltersAndBranchesOnlyTheMask)
{
    ItemServer.Items = {{"Temperature", OPC_READABLE, VT_R4},
                        {"Tank", OPC_READABLE | OPC_WRITEABLE, VT_I2},
                        {"Setpoint", OPC_WRITEABLE, VT_R4},
                        {"Tools.X", OPC_READABLE, VT_R4}};
    auto space = Connect<IOPCBrowseServerAddressSpace>();
    EXPECT_EQ(Browse(*space, OPC_LEAF, "temp*"), std::vector<std::string>{"Temperature"});
    EXPECT_EQ(Browse(*space, OPC_LEAF, "", VT_R4), (std::vector<std::string>{"Setpoint", "Temperature"}));
    // An item passes if it has the requested right, even among others: Tank is both readable and
    // writeable.
    EXPECT_EQ(Browse(*space, OPC_LEAF, "", VT_EMPTY, OPC_WRITEABLE), (std::vector<std::string>{"Setpoint", "Tank"}));
    // The type filter's high bits do not count.
    EXPECT_EQ(Browse(*space, OPC_LEAF, "", static_cast<VARTYPE>(VT_I2 | 0x1000)), std::vector<std::string>{});
    // Tools.X is a readable VT_R4 item and would fail both the type and the access filter, but the
    // branch is judged by its name alone.
    EXPECT_EQ(Browse(*space, OPC_BRANCH, "t*", VT_I2, OPC_WRITEABLE), std::vector<std::string>{"Tools"});
    // In flat browsing the mask is compared with the full item id; the bare name "X" would not
    // match "Tools.*".
    EXPECT_EQ(Browse(*space, OPC_FLAT, "Tools.*"), std::vector<std::string>{"Tools.X"});
    HRESULT hr = S_OK;
    EXPECT_TRUE(Browse(*space, OPC_LEAF, "nothing*", VT_EMPTY, 0, &hr).empty());
    // Finding nothing is not an error: S_FALSE is a success code, unlike the results for bad
    // arguments below.
    EXPECT_EQ(hr, S_FALSE);
    Browse(*space, static_cast<OPCBROWSETYPE>(4), "", VT_EMPTY, 0, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    // Only the readable and writeable bits, 1 and 2, are valid access rights, so 4 is refused and
    // not ignored.
    Browse(*space, OPC_LEAF, "", VT_EMPTY, 4, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(BrowseTest, HistoryItemsAreHiddenFromDa2BrowsingAndListedByBrowse)
{
    // In sorted order "A.Archive" comes first and is a history item: the
    // whole branch A counts as history, though "A.Live" is not.
    ItemServer.Items = {{"A.Live"}, {"A.Archive", OPC_READABLE, VT_R8, true}, {"B.Live"}, {"H", OPC_READABLE, VT_R8, true}};
    auto space = Connect<IOPCBrowseServerAddressSpace>();
    // Branch A counts as history and is hidden, and the history leaf H is missing from the leaves
    // below.
    EXPECT_EQ(Browse(*space, OPC_BRANCH), std::vector<std::string>{"B"});
    EXPECT_TRUE(Browse(*space, OPC_LEAF).empty());
    // Flat browsing judges the leaves one by one, so "A.Live" is listed although its branch is
    // hidden from branch browsing.
    EXPECT_EQ(Browse(*space, OPC_FLAT), (std::vector<std::string>{"A.Live", "B.Live"}));
    auto browse = space.As<IOPCBrowse>();
    // The DA 3.0 call applies no history rule and shows the children that DA 2.0 browsing hides.
    EXPECT_EQ(BrowsePage(*browse, "", "", 0).Names, (std::vector<std::string>{"A", "B", "H"}));
    EXPECT_EQ(BrowsePage(*browse, "A", "", 0).Names, (std::vector<std::string>{"Archive", "Live"}));
}

TEST_F(BrowseTest, HistoryFlagsOfBranchesFollowTheirChildren)
{
    TItemIdList root(true);
    EXPECT_FALSE(root.History());
    EXPECT_FALSE(root.OneHistory());
    // Adding a dotted id creates the branches on its way, here P and P.Q, and then the leaf a.
    root.AddItemID("P.Q.a", OPC_READABLE, true, "", VT_R8);
    root.AddItemID("P.R.b", OPC_READABLE, false, "", VT_R8);
    // Find returns the base type. The cast is valid only because P has children and is therefore a
    // branch, not a leaf.
    auto& p = static_cast<TItemIdList&>(*root.Find("P"));
    EXPECT_TRUE(root.Find("P.Q")->History());
    EXPECT_FALSE(p.History()); // not every branch below is history
    EXPECT_TRUE(p.OneHistory()); // but one is
    // "0" sorts before "Q" and "R", so P now begins with a leaf. That leaf is history and settles
    // the answer for P, although P.R still holds a live item.
    root.AddItemID("P.0", OPC_READABLE, true, "", VT_R8); // a leaf that sorts first decides
    EXPECT_TRUE(p.History());
    EXPECT_EQ(root.Find("P.R.b")->Path(), "P.R.b");
    // A path that goes on below a leaf finds nothing; it does not stop at the leaf.
    EXPECT_EQ(root.Find("P.R.b.c"), nullptr);
    EXPECT_EQ(root.Find("P.X"), nullptr);
}

TEST_F(BrowseTest, BranchNamesThatAreLeavesAndDuplicateIdsFailTheBuild)
{
    TItemIdList root(true);
    root.AddItemID("Dev.G", OPC_READABLE, false, "", VT_R8);
    // ADD_FAILURE is reached only if nothing was thrown. Catching by hand allows the message to be
    // checked, which names just the segment at fault, "G", and not the whole path.
    try {
        root.AddItemID("Dev.G.T", OPC_READABLE, false, "", VT_R8);
        ADD_FAILURE() << "no error";
    } catch (const EOpcServer& e) {
        EXPECT_STREQ(e.what(), "G is an invalid branch name");
    }
    try {
        root.AddItemID("Dev.G", OPC_READABLE, false, "", VT_R8);
        ADD_FAILURE() << "no error";
    } catch (const EOpcServer& e) {
        EXPECT_STREQ(e.what(), "Duplicate Item Id G");
    }
    // With the last argument true, a duplicate id is no error: the node already in the tree is
    // returned, as the equal addresses show.
    EXPECT_EQ(&root.AddItemID("Dev.G", OPC_READABLE, false, "", VT_R8, true), root.Find("Dev.G"));
    // Two dots in a row would make a branch without a name, which is refused.
    EXPECT_THROW(root.AddItemID("Dev..X", OPC_READABLE, false, "", VT_R8), EOpcServer);
    // A flat list does not split ids at dots: "a.b" is a single entry, and branches cannot be made
    // at all.
    TItemIdList flat(false);
    flat.AddItemID("a.b", OPC_READABLE, false, "", VT_R8);
    EXPECT_NE(flat.Find("a.b"), nullptr);
    EXPECT_THROW(flat.NewBranch("a"), EOpcServer);

    // Through a client: the browse that builds the tree fails, with the tree as far as it got.
    ItemServer.Items = {{"Dev.A"}, {"Dev.G"}, {"Dev.G.T"}, {"Dev.Z"}};
    auto space = Connect<IOPCBrowseServerAddressSpace>();
    TComPtr<IEnumString> names;
    // Dev.G is already a leaf when Dev.G.T needs it as a branch, so the build stops there and the
    // client gets E_FAIL.
    EXPECT_EQ(space->BrowseOPCItemIDs(OPC_FLAT, nullptr, VT_EMPTY, 0, names.Put()), E_FAIL);
    // The second browse uses the partial tree and does not build again, so Dev.Z, listed after the
    // bad id, is missing.
    EXPECT_EQ(Browse(*space, OPC_FLAT), (std::vector<std::string>{"Dev.A", "Dev.G"}));
}

TEST_F(BrowseTest, PositionsMoveUpDownAndToAndGetItemIdGivesFullPaths)
{
    ItemServer.Items = {{"Dev.T"}, {"Dev.G.T2"}};
    auto space = Connect<IOPCBrowseServerAddressSpace>();
    EXPECT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr), E_FAIL); // at the root
    // Going down needs a name. Only OPC_BROWSE_TO, used below, takes an empty one, and then it
    // means the root.
    EXPECT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, W("").c_str()), E_INVALIDARG);
    EXPECT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, W("Dev.T").c_str()), E_INVALIDARG); // a leaf
    EXPECT_EQ(space->ChangeBrowsePosition(static_cast<OPCBROWSEDIRECTION>(9), nullptr), E_INVALIDARG);
    // Going down accepts a dotted path, so one call can cross several levels.
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_DOWN, W("Dev.G").c_str()), S_OK);
    // An empty name asks for the position's own path, which the test uses from here on to see
    // where the client stands.
    EXPECT_EQ(ItemId(*space, ""), "Dev.G");
    EXPECT_EQ(ItemId(*space, "T2"), "Dev.G.T2");
    EXPECT_EQ(ItemId(*space, "Dev.T"), "Dev.T"); // not below the position: looked up from the root
    HRESULT hr = S_OK;
    ItemId(*space, "Nothing", &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr), S_OK);
    EXPECT_EQ(ItemId(*space, ""), "Dev");
    // Branches have ids too: G is found below the position Dev and gets its full path.
    EXPECT_EQ(ItemId(*space, "G"), "Dev.G");
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_TO, W("Dev.G").c_str()), S_OK);
    EXPECT_EQ(ItemId(*space, ""), "Dev.G");
    // G exists only below Dev, and this kind of move ignores the current position, so the name is
    // not found.
    EXPECT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_TO, W("G").c_str()), E_INVALIDARG); // from the root
    ASSERT_EQ(space->ChangeBrowsePosition(OPC_BROWSE_TO, W("").c_str()), S_OK);
    EXPECT_EQ(ItemId(*space, ""), "");
}

TEST_F(BrowseTest, RebuildsKeepEachClientsPositionWhileItsBranchExists)
{
    ItemServer.Items = {{"Dev.G.T"}, {"Dev.H.T"}};
    auto first = Connect<IOPCBrowseServerAddressSpace>();
    auto second = Connect<IOPCBrowseServerAddressSpace>();
    // The two clients browse the same item server but stand at different branches, so the rebuild
    // has to treat each position by itself.
    ASSERT_EQ(first->ChangeBrowsePosition(OPC_BROWSE_TO, W("Dev.G").c_str()), S_OK);
    ASSERT_EQ(second->ChangeBrowsePosition(OPC_BROWSE_TO, W("Dev.H").c_str()), S_OK);

    ItemServer.Items = {{"Dev.G.T"}, {"Dev.G.U"}};
    ItemServer.InvalidateNamespace(false);
    // Dev.G is in the new items as well, so the first client stays there and sees the added leaf
    // U.
    EXPECT_EQ(ItemId(*first, ""), "Dev.G");
    EXPECT_EQ(Browse(*first, OPC_LEAF), (std::vector<std::string>{"T", "U"}));
    // Its branch is gone: it has no position, and starts again at the root.
    EXPECT_EQ(ItemId(*second, ""), "");

    // A polling start drops the tree: the next browse builds it from the new items.
    ItemServer.Items = {{"New.X"}};
    ItemServer.ClearSpace();
    // The first client stood at Dev.G, which is gone. Listing the new item shows that it browses
    // from the root again.
    EXPECT_EQ(Browse(*first, OPC_FLAT), std::vector<std::string>{"New.X"});
}

TEST_F(BrowseTest, BrowsePagesThroughChildrenWithContinuationPoints)
{
    // D has six children, a to f at indexes 0 to 5; c and f are branches and the others are
    // leaves.
    ItemServer.Items = {{"D.a"}, {"D.b"}, {"D.c.x"}, {"D.d"}, {"D.e"}, {"D.f.y"}};
    auto browse = Connect<IOPCBrowse>();
    TPage page = BrowsePage(*browse, "D", "", 2);
    EXPECT_EQ(page.Result, S_OK);
    EXPECT_EQ(page.Names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(page.Ids, (std::vector<std::string>{"D.a", "D.b"}));
    // The point is the index of the first child not yet returned: indexes 0 and 1 are on this
    // page, so the next starts at 2.
    EXPECT_EQ(page.Next, "2");
    page = BrowsePage(*browse, "D", page.Next, 2);
    EXPECT_EQ(page.Names, (std::vector<std::string>{"c", "d"}));
    // The flags follow the order of the names: c is a branch with children, d is an item.
    EXPECT_EQ(page.Flags, (std::vector<uint32_t>{OPC_BROWSE_HASCHILDREN, OPC_BROWSE_ISITEM}));
    EXPECT_EQ(page.Next, "4");
    page = BrowsePage(*browse, "D", page.Next, 2);
    EXPECT_EQ(page.Names, (std::vector<std::string>{"e", "f"}));
    // The last page is exactly full, but no child is left after index 5, so no point is given and
    // the client need not fetch an empty page.
    EXPECT_EQ(page.Next, "");

    // Leaves only, with a name filter: the point is the index of the next passing child.
    page = BrowsePage(*browse, "D", "", 1, OPC_BROWSE_FILTER_ITEMS, "[!a]");
    EXPECT_EQ(page.Names, std::vector<std::string>{"b"});
    // The mask drops a at index 0 and b at index 1 fills the page. The branch c at index 2 does
    // not pass the item filter, so the point names d at index 3.
    EXPECT_EQ(page.Next, "3");
    // A maximum of 0 means no limit, so both branches come on one page.
    EXPECT_EQ(BrowsePage(*browse, "D", "", 0, OPC_BROWSE_FILTER_BRANCHES).Names,
              (std::vector<std::string>{"c", "f"}));

    struct {
        std::string Id, Point;
        OPCBROWSEFILTER Filter;
        HRESULT Result;
        size_t Count;
    } const cases[] = {
        {"D", "x1", OPC_BROWSE_FILTER_ALL, OPC_E_INVALIDCONTINUATIONPOINT, 0},
        {"D", "99999999999", OPC_BROWSE_FILTER_ALL, OPC_E_INVALIDCONTINUATIONPOINT, 0},
        {"D", "100", OPC_BROWSE_FILTER_ALL, S_OK, 0}, // past the end: nothing more
        {"Nope", "", OPC_BROWSE_FILTER_ALL, OPC_E_UNKNOWNITEMID, 0},
        {"D.a", "", OPC_BROWSE_FILTER_ALL, S_OK, 0}, // a leaf has no children
        {"D", "", static_cast<OPCBROWSEFILTER>(0), E_INVALIDARG, 0},
        {"", "", OPC_BROWSE_FILTER_ALL, S_OK, 1}, // the client's position: the root
    };
    for (const auto& c : cases) {
        page = BrowsePage(*browse, c.Id, c.Point, 0, c.Filter);
        EXPECT_EQ(page.Result, c.Result) << c.Id << " " << c.Point;
        EXPECT_EQ(page.Names.size(), c.Count) << c.Id << " " << c.Point;
        EXPECT_EQ(page.Next, "") << c.Id << " " << c.Point;
    }
}

} // namespace
} // namespace quarn::test
