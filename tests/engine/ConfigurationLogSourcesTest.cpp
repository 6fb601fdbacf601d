// Log viewers follow the configuration's channels and brokers through every
// load: one that fails, or names a file that is not there, empties their list.
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "platform/MainThreadQueue.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/LogStreamClient.h"
#include "tests/support/QueueThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

using test::TLogStreamClient;
using test::TStreamFrame;

// The next sources frame, skipping records.
std::optional<TStreamFrame> NextSources(TLogStreamClient& viewer)
{
    // Frames with other codes are dropped and cannot be read again by the caller. An empty
    // optional from Next ends the loop, so a list that does not come turns into nullopt and fails
    // the caller's ASSERT.
    for (std::optional<TStreamFrame> frame; (frame = viewer.Next(3000));)
        if (frame->Code == 2)
            return frame;
    return std::nullopt;
}

// Matches the whole attribute, closing quote included: "COM1" is not found in name="COM10".
bool Lists(const TStreamFrame& sources, const std::string& name)
{
    return sources.Xml.find("name=\"" + name + "\"") != std::string::npos;
}

TEST(ConfigurationLogSources, ALoadThatFailsSendsViewersTheEmptiedList)
{
    test::ScopedEnv noDisplay("QT_QPA_PLATFORM", "");
    test::TAppLogCapture log;
    test::TFakeBrokersFactory brokers;
    test::TempDir dir;
    // Set before the state is built and starts listening; the viewer below connects to QUARNPIPE
    // in this same folder.
    test::ScopedEnv runDir("QUARN_RUN_DIR", dir.Path());
    CreateMainThreadQueue(); // the load's worker reports to this thread
    test::TQueueThread main; // the log stream's own main thread
    TAppState state(main.Queue());
    SetAppState(&state);
    TConfiguration config;
    state.PipeProtocolServer().SetSourcesProvider([&] { return config.LogSourceNames(); });
    // Declared after state and config, so it is destroyed before them: the provider, which holds
    // config by reference, is gone before config is.
    struct TDetach {
        TAppState& State;
        ~TDetach()
        {
            State.PipeProtocolServer().SetSourcesProvider(nullptr);
            SetAppState(nullptr);
        }
    } detach{state};
    state.StartListening();

    const std::string good = dir.File("good.cfx");
    test::WriteFile(good, R"(<root><channels><channel type="serial" name="COM1"/></channels>
<mqttbrokers><broker name="Main" guid="{6F1E2A3B-0C4D-4E5F-8A9B-1C2D3E4F5A6B}"/></mqttbrokers><groups/><devices/></root>)");
    const std::string broken = dir.File("broken.cfx");
    // The channel stands before the mismatched closing tag, so a reader that kept what it had
    // parsed so far would still list COM1.
    test::WriteFile(broken, "<root><channels><channel type=\"serial\" name=\"COM1\"/></channels>\n<groups></devices>");

    TLogStreamClient viewer = TLogStreamClient::WaitConnect(dir.Path() + "/QUARNPIPE");
    ASSERT_TRUE(viewer.Next()); // the greeting
    std::optional<TStreamFrame> sources = NextSources(viewer);
    ASSERT_TRUE(sources);
    EXPECT_FALSE(Lists(*sources, "COM1"));

    // Each round loads the good file first, so the emptied list is a change from a filled one and
    // not a leftover of the round before.
    for (const std::string& failing : {broken, dir.File("missing.cfx")}) {
        SCOPED_TRACE(failing);
        config.LoadConfig(good);
        ASSERT_EQ(config.ErrorMessage(), "");
        sources = NextSources(viewer);
        ASSERT_TRUE(sources);
        EXPECT_TRUE(Lists(*sources, "COM1"));
        EXPECT_TRUE(Lists(*sources, "Main"));

        config.LoadConfig(failing);
        EXPECT_EQ(config.Channels().Count(), 0);
        sources = NextSources(viewer);
        ASSERT_TRUE(sources) << "the viewer still holds the list of the configuration that went";
        EXPECT_FALSE(Lists(*sources, "COM1"));
        EXPECT_FALSE(Lists(*sources, "Main"));
        // Only the configuration's own sources go; this one stays listed without a configuration.
        EXPECT_TRUE(Lists(*sources, "APPLICATION"));
    }
}

} // namespace
} // namespace quarn
