/*
 * Gives tests an OPC server whose whole address space is a vector. A test fills Items, gets
 * interfaces from the fixture's Connect, and the overrides answer listing, lookup and reading from
 * that vector. An item's handle is its index, so items must not be moved or removed once handles
 * are out. Writes are collected in Written and do not change the listed values.
 */
#pragma once
// An item server whose items are a list the test gives, and a fixture that
// connects clients to it through the class factory.
#include "opc/Namespace.h"
#include "opc/OpcItemServer.h"
#include "opc/OpcServerFactory.h"
#include "opc/OpcServerRegistration.h"
#include "opc/ServerImpl.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::test {

// Type and Value are set separately and nothing here ties them together: Value is served as it
// stands, so a test that changes one should set the other to match.
struct TListedItem {
    std::string Id;
    uint32_t Rights = OPC_READABLE | OPC_WRITEABLE;
    VARTYPE Type = VT_R8;
    bool History = false;
    Variant Value = Variant(1.5);
    std::string Description;
};

class TListItemServer : public TOpcItemServer {
public:
    explicit TListItemServer(TMainThreadQueue& queue) : TOpcItemServer("QuarnServer", queue) {}

    uint32_t Options() const override { return TOpcItemServer::Options() | kOptHierarchicalBrowsing; }
    void ListItemIDs(TItemIdList& root) override
    {
        // Counted so that a test can tell how often the address space was listed.
        ++Listings;
        for (const TListedItem& item : Items)
            root.AddItemID(item.Id, item.Rights, item.History, item.Description, item.Type,
                           IgnoreDuplicatesInListItemIds());
    }
    // Compares IDs exactly and takes the first match, so a repeated ID resolves to its earliest
    // entry. An unknown ID is raised and never gives a handle.
    int32_t GetExtendedItemInfo(const std::string& itemId, TItemInfo& info) override
    {
        for (size_t i = 0; i < Items.size(); ++i)
            if (Items[i].Id == itemId) {
                info.AccessRights = Items[i].Rights;
                info.DataType = Items[i].Type;
                info.Description = Items[i].Description;
                return static_cast<int32_t>(i);
            }
        throw EOpcError(OPC_E_INVALIDITEMID);
    }
    void GetItemValue(int32_t handle, Variant& value, uint16_t& quality) override
    {
        // at() throws for a handle outside the list, -1 included, since the cast makes that a huge
        // index.
        value = Items.at(static_cast<size_t>(handle)).Value;
        quality = 0xC0;
    }
    // A test that sets Now gets that fixed time; while it is zero the real clock is used.
    FILETIME GetCurrentTime() override { return Now.IsZero() ? FileTimeNow() : Now; }
    // Records what reached it; every item it gets is written.
    HRESULT SetItemsValues(uint32_t count, const int32_t* handles, const Variant* values, HRESULT* errors,
                           const std::atomic<bool>*) override
    {
        // A handle of -1 marks an item to be skipped.
        for (uint32_t i = 0; i < count; ++i)
            if (handles[i] != -1)
                Written.push_back({Items.at(static_cast<size_t>(handles[i])).Id, values[i]});
        // The errors are only read here: a code already in the array makes the result S_FALSE.
        for (uint32_t i = 0; i < count; ++i)
            if (errors[i] != S_OK)
                return S_FALSE;
        return S_OK;
    }

    std::vector<TListedItem> Items;
    std::vector<std::pair<std::string, Variant>> Written;
    int Listings = 0;
    FILETIME Now;
};

class ListItemServerFixture : public ::testing::Test {
protected:
    ListItemServerFixture() : Factory(CreateOpcServerFactory(QuarnServerIdentity(), ItemServer)) {}

    template <class I>
    TComPtr<I> Connect()
    {
        TComPtr<I> server;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The test goes
        // on after a failure.
        EXPECT_EQ(Factory->CreateInstance(nullptr, I::IID, reinterpret_cast<void**>(server.Put())), S_OK);
        return server;
    }

    // The order matters: the server takes the queue and the factory takes the server, and they are
    // destroyed in reverse.
    TMainThreadQueue Queue;
    TListItemServer ItemServer{Queue};
    TComPtr<TOpcServerFactory> Factory;
};

// The result is a temporary, so W(...).c_str() lasts only to the end of the full expression.
inline std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

// Every name an enumerator gives, in order.
inline std::vector<std::string> Names(IEnumString* names)
{
    std::vector<std::string> all;
    LPWSTR text = nullptr;
    uint32_t fetched = 0;
    // A null enumerator gives an empty list. Each name is freed once copied.
    while (names && names->Next(1, &text, &fetched) == S_OK && fetched == 1) {
        all.push_back(WideStringToUtf8(text));
        CoTaskMemFree(text);
    }
    return all;
}

} // namespace quarn::test
