/*
 * Checks the object base class: interface lookup, reference counting across threads and forced
 * disconnection. The objects raise a counter while they live, so a test can tell when the last
 * reference really ended one. Disconnecting and ending are separate: a disconnected object refuses
 * calls but stays in memory until its holders release it.
 */
#include "platform/com/ComObject.h"

#include "TestObjects.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quarn::test {

namespace {
const TIID kUnknownIid{0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}};
}

TEST(ComObject, QueryInterfaceAnswersEveryListedInterfaceAndOneIdentity)
{
    const TComPtr<TCounter> counter = MakeObject<TCounter>();
    struct Case {
        TIID Iid;
        HRESULT Result;
    } cases[] = {{IUnknown::IID, S_OK},
                 {ICounter::IID, S_OK},
                 {INamed::IID, S_OK},
                 {IComObjectControl::IID, S_OK},
                 {kUnknownIid, E_NOINTERFACE}};
    for (const Case& c : cases) {
        // Starting from a non-null value shows that a failed lookup clears the output pointer
        // itself.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(counter->QueryInterface(c.Iid, &object), c.Result) << GUIDToString(c.Iid);
        if (c.Result == S_OK) {
            ASSERT_NE(object, nullptr);
            // A successful QueryInterface hands over a reference, which has to be given back.
            static_cast<IUnknown*>(object)->Release();
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }
    EXPECT_EQ(counter->QueryInterface(ICounter::IID, nullptr), E_POINTER);

    // The interfaces work through the pointers QueryInterface gives, and
    // every path to IUnknown ends at the same pointer.
    const TComPtr<INamed> named = counter.As<INamed>();
    const TComPtr<ICounter> typed = named.As<ICounter>();
    const char* name = nullptr;
    int32_t value = 0;
    ASSERT_EQ(named->Name(&name), S_OK);
    EXPECT_STREQ(name, "counter");
    ASSERT_EQ(typed->Increment(&value), S_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(named.As<IUnknown>().Get(), typed.As<IUnknown>().Get());
    EXPECT_EQ(named.As<IUnknown>().Get(), counter->Identity());
}

TEST(ComObject, ReferencesTakenOnManyThreadsEndTheObjectOnceWhenTheLastGoes)
{
    std::atomic<int> alive{0};
    TComPtr<ICounter> shared = MakeObject<TCounter>(&alive).As<ICounter>();
    ASSERT_EQ(alive, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                TComPtr<ICounter> copy = shared;
                TComPtr<INamed> other = copy.As<INamed>();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(alive, 1);
    // AddRef and Release return the new count, so 2 and then 1 prove that the threads left exactly
    // one reference behind. A lost update in 8 times 20000 rounds would show here.
    EXPECT_EQ(shared->AddRef(), 2u);
    EXPECT_EQ(shared->Release(), 1u);
    shared.Reset();
    EXPECT_EQ(alive, 0);
}

TEST(ComObject, ForcedDisconnectionIsIdempotentAndEveryLaterCallAnswersDisconnected)
{
    std::atomic<int> alive{0};
    TComPtr<TCounter> counter = MakeObject<TCounter>(&alive);
    TComPtr<ICounter> client = counter.As<ICounter>();
    TComPtr<INamed> named = counter.As<INamed>();

    EXPECT_EQ(CoDisconnectObject(client.Get()), S_OK);
    // This goes through another interface of the same object, so it must count as a repeat and
    // raise no second event.
    EXPECT_EQ(CoDisconnectObject(named.Get()), S_OK);
    EXPECT_EQ(counter->DisconnectEvents, 1);

    int32_t value = 0;
    const char* name = nullptr;
    EXPECT_EQ(client->Increment(&value), RPC_E_DISCONNECTED);
    EXPECT_EQ(named->Name(&name), RPC_E_DISCONNECTED);
    void* object = nullptr;
    EXPECT_EQ(client->QueryInterface(INamed::IID, &object), RPC_E_DISCONNECTED);
    EXPECT_EQ(object, nullptr);
    // Even the identity lookup is refused, so no new interface pointer can be obtained after a
    // disconnection.
    EXPECT_EQ(client->QueryInterface(IUnknown::IID, &object), RPC_E_DISCONNECTED);
    EXPECT_EQ(CoDisconnectObject(nullptr), E_INVALIDARG);

    // The holders can still let go, and then the object ends.
    counter.Reset();
    // The two interface pointers still hold the object after the class pointer is gone.
    EXPECT_EQ(alive, 1);
    client.Reset();
    named.Reset();
    EXPECT_EQ(alive, 0);
}

} // namespace quarn::test
