/*
 * Registers a class factory under a class ID and a ProgID, then activates objects through the
 * table and revokes the entry again. The factory counts what it makes, which shows whether a call
 * reached it. The registration cookie is the key for revoking, and each test revokes its own
 * registration so that none is left for later tests.
 */
#include "platform/com/ClassTable.h"

#include "TestObjects.h"

#include <gtest/gtest.h>

namespace quarn::test {

namespace {

class TCounterFactory final : public TComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const TIID& iid, void** object) override
    {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        ++Made;
        // The new object is held only for this statement. QueryInterface takes the caller's
        // reference; if it refuses the interface, the object ends here.
        return MakeObject<TCounter>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(bool) override { return S_OK; }
    int Made = 0;
};

} // namespace

TEST(ClassTable, ActivationFindsTheRegisteredClassByIdOrProgId)
{
    const TCLSID classId = CreateGUID();
    const TComPtr<TCounterFactory> factory = MakeObject<TCounterFactory>();
    uint32_t cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(classId, "Quarnhost.TestCounter.1", factory.Get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);

    TComPtr<ICounter> counter;
    ASSERT_EQ(CreateInstance(classId, counter), S_OK);
    int32_t value = 0;
    EXPECT_EQ(counter->Increment(&value), S_OK);

    TCLSID found;
    ASSERT_EQ(CLSIDFromProgID("quarnhost.testcounter.1", &found), S_OK);
    EXPECT_EQ(found, classId);
    // The lookup ignores letter case but wants the whole ProgID: without the ".1" it is not found.
    EXPECT_EQ(CLSIDFromProgID("Quarnhost.TestCounter", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID("", &found), CO_E_CLASSSTRING);

    // Each activation is a new object.
    TComPtr<ICounter> second;
    ASSERT_EQ(CreateInstance(classId, second), S_OK);
    EXPECT_NE(second.As<IUnknown>().Get(), counter.As<IUnknown>().Get());
    // Checked before the failing activations below, as the one with an unsupported interface still
    // makes an object.
    EXPECT_EQ(factory->Made, 2);

    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(classId, counter.Get(), ICounter::IID, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(classId, nullptr, IClassFactory::IID, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    TComPtr<IClassFactory> classObject;
    ASSERT_EQ(CoGetClassObject(classId, IClassFactory::IID, reinterpret_cast<void**>(classObject.Put())), S_OK);
    EXPECT_EQ(classObject.Get(), static_cast<IClassFactory*>(factory.Get()));

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(CreateInstance(classId, second), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CLSIDFromProgID("Quarnhost.TestCounter.1", &found), CO_E_CLASSSTRING);
}

TEST(ClassTable, AClassOrProgIdIsRegisteredOnlyOnce)
{
    const TCLSID classId = CreateGUID();
    const TComPtr<TCounterFactory> factory = MakeObject<TCounterFactory>();
    uint32_t first = 0, other = 0;
    ASSERT_EQ(CoRegisterClassObject(classId, "Quarnhost.Once", factory.Get(), &first), S_OK);
    EXPECT_EQ(CoRegisterClassObject(classId, "Quarnhost.Other", factory.Get(), &other), CO_E_OBJISREG);
    // A fresh class ID does not help: the ProgID already exists in another letter case.
    EXPECT_EQ(CoRegisterClassObject(CreateGUID(), "QUARNHOST.ONCE", factory.Get(), &other), CO_E_OBJISREG);
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(CoRegisterClassObject(classId, "", nullptr, &other), E_INVALIDARG);
    EXPECT_EQ(CoRevokeClassObject(first), S_OK);
}

} // namespace quarn::test
