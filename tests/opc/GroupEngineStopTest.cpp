// A group's synchronous write waits on the main thread while a device
// works; the engine's stop must end that wait, failing what was not written.
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "opc/BaseOpcServer.h"
#include "opc/OpcServerFactory.h"
#include "opc/OpcServerRegistration.h"
#include "opc/interfaces/OpcDaGroup.h"
#include "platform/TextEncoding.h"
#include "platform/opc/OpcErrors.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/EngineFixture.h"
#include "tests/support/TestFieldDevice.h"

#include <gtest/gtest.h>

namespace quarn::test {
namespace {

TEST(GroupEngineStopTest, ASynchronousWriteWaitingForADeviceEndsWithEFailWhenTheEngineStops)
{
    TAppLogCapture log;
    TEngineFixture engine;
    TTestFieldDevice& device = engine.AddDevice<TTestFieldDevice>("A", &engine.AddChannel("LINE"));
    device.SetAddress(1);
    device.AddValueTag("T1");
    TMainThreadQueue queue;
    TAppState state{queue};
    state.SetRunning(true);
    SetAppState(&state);
    TBaseOpcServer itemServer{queue};
    itemServer.SetConfiguration(&engine.Configuration());
    engine.Start();
    {
        TComPtr<TOpcServerFactory> factory = CreateOpcServerFactory(QuarnServerIdentity(), itemServer);
        TComPtr<IOPCServer> server;
        ASSERT_EQ(factory->CreateInstance(nullptr, IOPCServer::IID, reinterpret_cast<void**>(server.Put())), S_OK);
        OPCHANDLE groupHandle = 0;
        uint32_t revised = 0;
        IUnknown* made = nullptr;
        ASSERT_TRUE(SUCCEEDED(server->AddGroup(u"g", true, 1000, 1, nullptr, nullptr, 0, &groupHandle, &revised,
                                               IOPCItemMgt::IID, &made)));
        auto group = TComPtr<IOPCItemMgt>::Adopt(static_cast<IOPCItemMgt*>(made));
        std::u16string ids[] = {u"A.Values.T1", u"A.Values.T1"};
        OPCITEMDEF defs[2];
        for (int i = 0; i < 2; ++i) {
            defs[i].szItemID = ids[i].data();
            defs[i].bActive = true;
            defs[i].hClient = static_cast<OPCHANDLE>(i + 1);
        }
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        ASSERT_EQ(group->AddItems(2, defs, &results, &errors), S_OK);
        const OPCHANDLE handles[] = {results[0].hServer, 0xDEAD, results[1].hServer};
        CoTaskMemFree(results);
        CoTaskMemFree(errors);

        // Nobody answers on the line: the two tasks wait until the engine
        // stops, which a timer of the main thread does once both are queued.
        const auto stopper = queue.SetTimer(5, [&] {
            if (engine.Running() && device.WriteTasksCount() == 2)
                engine.Stop();
        });
        const Variant values[] = {Variant(5), Variant(6), Variant(7)};
        errors = nullptr;
        const HRESULT hr = group.As<IOPCSyncIO>()->Write(3, handles, values, &errors);
        queue.KillTimer(stopper);
        EXPECT_FALSE(engine.Running());
        EXPECT_EQ(hr, S_FALSE);
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ((std::vector<HRESULT>(errors, errors + 3)), (std::vector<HRESULT>{E_FAIL, OPC_E_INVALIDHANDLE, E_FAIL}));
        CoTaskMemFree(errors);

        // The polling has ended: a new write fails at once instead of waiting.
        errors = nullptr;
        EXPECT_EQ(group.As<IOPCSyncIO>()->Write(1, handles, values, &errors), S_FALSE);
        ASSERT_NE(errors, nullptr);
        EXPECT_TRUE(FAILED(errors[0])) << "no tag is served once polling stopped";
        CoTaskMemFree(errors);
        group = TComPtr<IOPCItemMgt>();
        server->RemoveGroup(groupHandle, true);
    }
    itemServer.SetConfiguration(nullptr);
    SetAppState(nullptr);
}

} // namespace
} // namespace quarn::test
