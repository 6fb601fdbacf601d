// Clients read the global tag list (browsing on the main thread, history
// reads on a client's history thread) while the engine starts and stops
// over and over, rebuilding and emptying the list each time. Meant to be
// run under ThreadSanitizer too (a build with QUARN_SANITIZE_THREAD).
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/TagsList.h"
#include "opc/BaseOpcServer.h"
#include "opc/Namespace.h"
#include "opc/interfaces/OpcHda.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/TaskMem.h"
#include "platform/opc/OpcErrors.h"
#include "tests/support/TestArchiveDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quarn::test {
namespace {

// Runs the engine's start and stop cycle on one thread, history reads on a second, and browsing,
// item lookup and queue processing on the test's own thread. They meet in one TAppState and one
// server over a shared configuration. The atomic flag done, set after the last cycle, ends both
// reading loops; the threads are joined before the global pointers are cleared.
constexpr int kArchiveTags = 200;

TEST(TagListRebuild, ClientsReadTheListWhileTheEngineStartsAndStopsAgainAndAgain)
{
    TMainThreadQueue queue;
    TConfiguration configuration;
    for (const char* name : {"Boiler", "Pump"}) {
        std::unique_ptr<TTestArchiveDevice> device = MakeDevice<TTestArchiveDevice>();
        device->SetName(name);
        for (int i = 0; i < kArchiveTags; ++i) {
            device->AddArchiveTag("A" + std::to_string(i));
            // The sample lies inside the 44000 to 46000 range the history thread asks for, so a
            // read that reaches the tag has a value to copy.
            device->AddSample("A" + std::to_string(i), 45000.0, Variant(double(i)));
        }
        // release() gives up the test's ownership, so the test itself no longer deletes the
        // device.
        configuration.Devices().Add(device.release());
    }
    configuration.Devices().UpdateTagsNames();
    TAppState state(queue);
    state.SetEngine(&configuration);
    SetAppState(&state);
    TBaseOpcServer server(queue);
    server.SetConfiguration(&configuration);

    std::atomic<bool> done{false};
    std::atomic<int> runs{0};
    std::thread engine([&] {
        // As the service does it: started, running, stopped, no longer running.
        for (int run = 0; run < 30; ++run) {
            state.StartSequence(true);
            state.SetRunning(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state.StopSequence();
            state.SetRunning(false);
            ++runs;
        }
        done = true;
    });
    std::atomic<int> reads{0};
    std::thread history([&] {
        // 440 handles for 400 archive tags: some stay beyond the archive tags even while the list
        // is full.
        std::vector<OPCHANDLE> handles(2 * kArchiveTags + 40);
        for (size_t i = 0; i < handles.size(); ++i)
            handles[i] = static_cast<OPCHANDLE>(i);
        std::vector<HRESULT> errors(handles.size());
        std::vector<OPCHDA_ITEM> items(handles.size());
        const std::atomic<bool> canceled{false};
        while (!done) {
            // The last round's buffers were freed but their addresses remain in the items; without
            // fresh items they could be freed twice.
            items.assign(handles.size(), OPCHDA_ITEM{});
            server.HDAReadRaw(10, false, &canceled, errors.data(), items.data(), handles.data(),
                              static_cast<uint32_t>(handles.size()), 44000.0, 46000.0);
            for (OPCHDA_ITEM& item : items) {
                CoTaskMemFree(item.pftTimeStamps);
                CoTaskMemFree(item.pdwQualities);
                FreeTaskMemVariants(item.pvDataValues, item.dwCount);
            }
            ++reads;
        }
    });

    int browses = 0;
    while (!done) {
        // An exception leaving this loop would destroy two joinable threads and so terminate the
        // process; here it becomes a test failure.
        try {
            server.InvalidateNamespace(false);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        const std::vector<std::string> ids = server.HistoryItemIDs();
        // Either no IDs or all 400 from the two devices; a number between would mean a half-built
        // list was seen.
        EXPECT_TRUE(ids.empty() || ids.size() == 2 * kArchiveTags) << ids.size();
        try {
            server.GetItemHandle("Pump.Архив.A7");
        } catch (const EOpcError& e) {
            EXPECT_EQ(e.ErrorCode(), OPC_E_UNKNOWNITEMID);
        }
        {
            // Held, the list is whole: a handle found names its tag.
            const TBaseOpcServer::TServedTags tags = server.ServedTags();
            const int32_t handle = tags.Find("Pump.Архив.A7");
            EXPECT_TRUE(handle == -1 || (tags.At(handle) && tags.At(handle)->Name() == "A7"));
        }
        queue.ProcessPending();
        ++browses;
    }
    engine.join();
    history.join();
    EXPECT_EQ(runs, 30);
    // Guards against a pass in which the engine finished before a single read or browse took
    // place.
    EXPECT_GT(reads, 0);
    EXPECT_GT(browses, 0);
    // The configuration and the state are locals, so the pointers to them are withdrawn before
    // they go out of scope.
    server.SetConfiguration(nullptr);
    SetAppState(nullptr);
}

} // namespace
} // namespace quarn::test
