/*
 * Checks two ways of passing an interface to another thread: a table entry, found by its cookie
 * until it is revoked, and a TMarshaledInterface, which the first successful taking uses up. The
 * live count kept by TCounter shows when the table or the hand-off lets go of its reference. Each
 * worker is joined before its results are read, so the plain locals it writes need no lock.
 */
#include "platform/com/GlobalInterfaceTable.h"

#include "TestObjects.h"

#include <gtest/gtest.h>
#include <thread>

namespace quarn::test {

TEST(GlobalInterfaceTable, AnInterfaceRegisteredOnOneThreadIsTakenOutOnAnother)
{
    std::atomic<int> alive{0};
    IGlobalInterfaceTable& table = GlobalInterfaceTable();
    uint32_t cookie = 0;
    {
        TComPtr<TCounter> counter = MakeObject<TCounter>(&alive);
        ASSERT_EQ(table.RegisterInterfaceInGlobal(counter->Identity(), ICounter::IID, &cookie), S_OK);
    }
    EXPECT_EQ(alive, 1) << "the table keeps the object";

    int32_t seen = 0;
    HRESULT taken = E_FAIL;
    std::thread worker([&] {
        TComPtr<ICounter> counter;
        taken = table.GetInterfaceFromGlobal(cookie, ICounter::IID, reinterpret_cast<void**>(counter.Put()));
        if (counter)
            counter->Increment(&seen);
    });
    worker.join();
    EXPECT_EQ(taken, S_OK);
    EXPECT_EQ(seen, 1);

    void* object = nullptr;
    // The entry was registered for ICounter, yet another interface of the same object can be asked
    // for. It arrives with a reference of its own; without the Release the object would outlive
    // the revoking and alive would stay 1.
    EXPECT_EQ(table.GetInterfaceFromGlobal(cookie, IComObjectControl::IID, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();

    EXPECT_EQ(table.RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(alive, 0) << "revoking lets go of the object";
    EXPECT_EQ(table.RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    // The pointer still holds the address released above, so the null check proves that a failed
    // call clears it.
    EXPECT_EQ(table.GetInterfaceFromGlobal(cookie, ICounter::IID, &object), E_INVALIDARG);
    EXPECT_EQ(object, nullptr);
}

TEST(GlobalInterfaceTable, RefusesWhatTheObjectLacksAndAnswersDisconnectedAfterAForcedDisconnection)
{
    IGlobalInterfaceTable& table = GlobalInterfaceTable();
    const TComPtr<TCounter> counter = MakeObject<TCounter>();
    const TIID missing{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // Starts non-zero so that the check below shows a refused registration setting it to 0.
    uint32_t cookie = 7;
    EXPECT_EQ(table.RegisterInterfaceInGlobal(counter->Identity(), missing, &cookie), E_NOINTERFACE);
    EXPECT_EQ(cookie, 0u);

    ASSERT_EQ(table.RegisterInterfaceInGlobal(counter->Identity(), ICounter::IID, &cookie), S_OK);
    ASSERT_EQ(CoDisconnectObject(counter->Identity()), S_OK);
    void* object = nullptr;
    EXPECT_EQ(table.GetInterfaceFromGlobal(cookie, ICounter::IID, &object), RPC_E_DISCONNECTED);
    // The entry outlasts the disconnection of its object, so the cookie still has to be revoked.
    EXPECT_EQ(table.RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST(InterfaceHandOff, AHandedInterfaceIsTakenOutExactlyOnceOnTheOtherThread)
{
    std::atomic<int> alive{0};
    TMarshaledInterface handed;
    ASSERT_EQ(CoMarshalInterThreadInterface(ICounter::IID, MakeObject<TCounter>(&alive)->Identity(), handed), S_OK);
    // The pointer that made the object ended with the statement above; the hand-off holds the only
    // reference.
    EXPECT_EQ(alive, 1);

    HRESULT first = E_FAIL, second = E_FAIL;
    int32_t value = 0;
    std::thread worker([&] {
        TComPtr<INamed> named;
        // Handed over as ICounter but taken out as INamed: the identifier given here decides which
        // interface comes back.
        first = CoGetInterfaceAndRelease(handed, INamed::IID, reinterpret_cast<void**>(named.Put()));
        if (named)
            named.As<ICounter>()->Increment(&value);
        TComPtr<ICounter> again;
        second = CoGetInterfaceAndRelease(handed, ICounter::IID, reinterpret_cast<void**>(again.Put()));
    });
    worker.join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(second, E_INVALIDARG);
    EXPECT_TRUE(handed.Empty());
    EXPECT_EQ(alive, 0);

    const TIID missing{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const TComPtr<TCounter> counter = MakeObject<TCounter>();
    EXPECT_EQ(CoMarshalInterThreadInterface(missing, counter->Identity(), handed), E_NOINTERFACE);
    EXPECT_TRUE(handed.Empty());
}

} // namespace quarn::test
