// A configuration file as a user keeps it: a serial channel on a pty, a
// simulation device on that channel and a broker. It loads, the engine
// starts with the channel's settings as tags, a client's write changes the
// running channel, the engine stops, and saving it twice gives one file.
#include "engine/AppState.h"
#include "engine/Configuration.h"
#include "engine/DeviceLock.h"
#include "engine/channels/SerialChannel.h"
#include "platform/MainThreadQueue.h"
#include "platform/com/HResult.h"
#include "tests/engine/FakeBrokersStore.h"
#include "tests/support/AppLogCapture.h"
#include "tests/support/PtyPeer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quarn {

namespace {

TEST(ConfigurationEndToEnd, LoadRunWriteAChannelSettingStopAndSaveTheSameFile)
{
    test::ScopedEnv noDisplay("QT_QPA_PLATFORM", "");
    test::TAppLogCapture log;
    test::TFakeBrokersFactory brokers;
    test::TempDir dir;
    test::TPtyPeer pty(dir.File("ttyQ0"));
    const std::string path = dir.File("plant.cfx");
    test::WriteFile(path, R"(<root>
<channels><channel type="serial" name="COM1" port=")" + pty.LinkPath() + R"(" baud="9600" timeout="1000"/></channels>
<mqttbrokers><broker name="Main" guid="{6F1E2A3B-0C4D-4E5F-8A9B-1C2D3E4F5A6B}"/></mqttbrokers>
<groups><group name="Plant" parent=""/></groups>
<devices>
<device type="simulation" name="Tank" owner="Plant" channel="COM1">
<groups><group name="Level" parent=""/></groups>
<tags><tag name="Value" type="5" group="Level" broker="Main" topic="plant/level" publish="-1"/></tags>
</device>
</devices></root>)");

    TAppState state(CreateMainThreadQueue());
    TConfiguration config;
    config.LoadConfig(path);
    ASSERT_EQ(config.ErrorMessage(), "");
    state.SetEngine(&config);
    state.StartSequence(true);
    auto* channel = static_cast<TSerialChannel*>(config.Channels().GetChannel(0));

    TTag* timeout = config.TagsList().FindTagByFullName("_System.Channels.COM1.Settings.Timeout");
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->Value(), Variant(1000u));
    EXPECT_NE(config.TagsList().FindTagByFullName("_System.Channels.COM1.Settings.COM"), nullptr);
    EXPECT_NE(config.TagsList().FindTagByFullName("Plant.Tank.Level.Value"), nullptr);
    // The tag publishes to the broker it names.
    auto& store = test::TFakeBrokersFactory::Of(config.MQTTBrokers());
    EXPECT_TRUE(store.Brokers[0]->InUse());
    EXPECT_EQ(config.MQTTPublishList().Count(), 1);

    auto task = std::make_unique<TDeviceWriteTask>();
    {
        TDeviceLockGuard lock;
        timeout->SetWriteValue(Variant(2000));
        task->AddTag(timeout, 0);
        timeout->Owner()->AddWriteTask(task.get());
    }
    ASSERT_TRUE(test::WaitUntil([&] { return task->Ready(); }, 10000));
    EXPECT_EQ(task->GetWriteTask(0)->Error, S_OK);
    EXPECT_EQ(channel->Timeout(), 2000u);
    EXPECT_EQ(timeout->Value(), Variant(2000u));
    // The channel's loop takes the new setting over on one of its next passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    state.StopSequence();
    EXPECT_EQ(channel->Timeout(), 1000u); // the stored setting is untouched
    EXPECT_EQ(config.Devices().Count(), 2); // the channel's device is gone
    EXPECT_GE(log.Count("Смена настроек в канале COM1"), 1u);

    config.SaveConfig(dir.File("first.cfx"));
    TConfiguration again;
    again.LoadConfig(dir.File("first.cfx"));
    again.SaveConfig(dir.File("second.cfx"));
    ASSERT_EQ(again.ErrorMessage(), "");
    const std::string first = test::ReadFile(dir.File("first.cfx"));
    EXPECT_EQ(first, test::ReadFile(dir.File("second.cfx")));
    EXPECT_EQ(first.find("_System"), std::string::npos);
    EXPECT_NE(first.find("{6F1E2A3B-0C4D-4E5F-8A9B-1C2D3E4F5A6B}"), std::string::npos);
}

} // namespace
} // namespace quarn
