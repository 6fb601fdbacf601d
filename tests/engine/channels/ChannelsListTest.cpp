// The channel list: names, lookup ignoring letter case, the kinds a file can
// name, and which channels the engine start starts.
#include "engine/channels/ChannelKindChoice.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/SerialChannel.h"
#include "tests/engine/channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

class TCountedChannel : public TSerialChannel {
public:
    explicit TCountedChannel(int& freed) : FFreed(freed) {}
    ~TCountedChannel() override { ++FFreed; }

private:
    int& FFreed;
};

} // namespace

TEST(ChannelsList, ChannelsWithoutANameGetTheFirstFreeNumberIgnoringCase)
{
    TChannelsList list(true);
    auto* first = new TSerialChannel;
    first->SetName("");
    list.Add(first);
    auto* taken = new TSerialChannel;
    taken->SetName("КАНАЛ №2");
    list.Add(taken);
    auto* third = new TSerialChannel;
    third->SetName("");
    list.Add(third);
    EXPECT_EQ(first->Name(), "Канал №1");
    EXPECT_EQ(third->Name(), "Канал №3") << "a name differing only in case counts as taken";
}

TEST(ChannelsList, NamesAreFoundIgnoringCaseAndChannelsByTheirGuid)
{
    TChannelsList list(true);
    const char* names[] = {"Ёлка", "COM3", "Линия Север"};
    for (const char* name : names) {
        auto* channel = new TSerialChannel;
        channel->SetName(name);
        list.Add(channel);
    }
    const std::pair<const char*, int> lookups[] = {
        {"com3", 1}, {"ЁЛКА", 0}, {"линия север", 2}, {"ЛИНИЯ СЕВЕР", 2}, {"Линия", -1}, {"COM3 ", -1}, {"", -1},
    };
    for (const auto& [name, index] : lookups)
        EXPECT_EQ(list.FindChannelByName(name), index) << name;

    EXPECT_EQ(list.GetChannelByUniqueID(list.GetChannel(2)->UniqueNumber()), list.GetChannel(2));
    EXPECT_EQ(list.GetChannelByUniqueID(CreateGUID()), nullptr);
    EXPECT_EQ(list.GetChannel(3), nullptr);
    EXPECT_EQ(list.GetChannel(-1), nullptr);
}

TEST(ChannelsList, ReplacingAndRemovingFreeOwnedChannelsOnly)
{
    int freed = 0;
    {
        TChannelsList owning(true);
        owning.Add(new TCountedChannel(freed));
        owning.Add(new TCountedChannel(freed));
        owning.SetChannel(0, new TCountedChannel(freed));
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(owning.Count(), 2);
        owning.Remove(owning.GetChannel(1));
        EXPECT_EQ(freed, 2);
        EXPECT_THROW(owning.SetChannel(5, nullptr), EListError);
    }
    EXPECT_EQ(freed, 3);

    TCountedChannel kept(freed);
    {
        TChannelsList borrowing(false);
        borrowing.Add(&kept);
        borrowing.Clear();
    }
    EXPECT_EQ(freed, 3);
}

TEST(ChannelsList, AStoredTypeMakesItsKindAndAnyOtherTextNothing)
{
    const std::unique_ptr<TChannel> serial = TChannelsList::CreateChannel("serial");
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->ChannelType(), ctSerial);
    for (const char* text : {"Serial", "SERIAL", "", "com", "serial "})
        EXPECT_EQ(TChannelsList::CreateChannel(text), nullptr) << text;
}

TEST(ChannelsList, OnlyChannelsInUseStartAndEveryChannelStops)
{
    test::TChannelLogFixture logs;
    TChannelsList list(true);
    auto* used = new TSerialChannel;
    used->SetName("used");
    used->SetPortName("/nonexistent/quarn-port");
    auto* idle = new TSerialChannel;
    idle->SetName("idle");
    list.Add(used);
    list.Add(idle);

    list.Start([&](const TChannel& channel) { return &channel == used; });
    EXPECT_TRUE(EngineRunning());
    EXPECT_NE(used->BuffLogSource(), nullptr);
    EXPECT_EQ(idle->BuffLogSource(), nullptr) << "an unused channel has no log source";
    list.Stop();
    EXPECT_FALSE(EngineRunning());
    EXPECT_EQ(used->BuffLogSource(), nullptr);
    EXPECT_FALSE(used->Connected());

    const std::vector<std::string> lines = logs.FinishLogs();
    EXPECT_EQ(logs.CountContaining(lines, "Запуск потока канала \"used\""), 1u);
    EXPECT_EQ(logs.CountContaining(lines, "Останов потока канала \"used\""), 1u);
    EXPECT_EQ(logs.CountContaining(lines, "\"idle\""), 0u) << "no thread for an unused channel";
}

TEST(ChannelKindChoice, OffersTheKindsInOrderWithTheFirstChosen)
{
    EXPECT_EQ(TChannelKindChoice::Items(),
              (std::vector<std::string>{"COM порт", "Ethernet клиент", "Ethernet сервер", "SNMP"}));
    TChannelKindChoice choice;
    EXPECT_EQ(choice.ItemIndex(), 0);
    const TChannelType types[] = {ctSerial, ctEthernet, ctEthernetServer, ctSNMP};
    for (int i = 0; i < 4; ++i) {
        choice.SetItemIndex(i);
        EXPECT_EQ(choice.ChosenType(), types[i]);
        const std::unique_ptr<TChannel> channel = choice.CreateChannel();
        if (channel) {
            EXPECT_EQ(channel->ChannelType(), types[i]);
        }
    }
    choice.SetItemIndex(0);
    ASSERT_NE(choice.CreateChannel(), nullptr);
    choice.SetItemIndex(4);
    EXPECT_EQ(choice.ItemIndex(), -1);
    EXPECT_EQ(choice.ChosenType(), ctNone);
    EXPECT_EQ(choice.CreateChannel(), nullptr);
}

} // namespace quarn
