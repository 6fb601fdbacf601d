// The channel list: names, lookup ignoring letter case, the kinds a file can
// name, and which channels the engine start starts.
#include "engine/channels/ChannelKindChoice.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/EthernetThread.h"
#include "engine/channels/SerialChannel.h"
#include "tests/engine/channels/ChannelTestSupport.h"
#include "tests/support/NetPeers.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Counts destructor runs in an int owned by the test, which shows when a list frees its channels.
// The int must outlive each channel, so it is declared before the lists.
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
    // With true the list owns its channels and deletes them, which is why they are made with a
    // bare new and not freed here.
    TChannelsList list(true);
    auto* first = new TSerialChannel;
    first->SetName("");
    list.Add(first);
    auto* taken = new TSerialChannel;
    // Takes number 2 in capitals. The first unnamed channel gets 1; for the third, 1 and 2 are
    // both in use once case is ignored, so it gets 3.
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
    // The number is the expected index, -1 for not found. The whole name has to match apart from
    // case: the beginning "Линия" and "COM3 " with a trailing blank find nothing. Cyrillic
    // letters, Ё among them, are folded like Latin ones.
    const std::pair<const char*, int> lookups[] = {
        {"com3", 1}, {"ЁЛКА", 0}, {"линия север", 2}, {"ЛИНИЯ СЕВЕР", 2}, {"Линия", -1}, {"COM3 ", -1}, {"", -1},
    };
    for (const auto& [name, index] : lookups)
        EXPECT_EQ(list.FindChannelByName(name), index) << name;

    // Renamed or replaced after a lookup: found by the new name only.
    list.GetChannel(1)->SetName("Линия Юг");
    auto* replacement = new TSerialChannel;
    replacement->SetName("Резерв");
    // The owning list frees "Ёлка" and puts the new channel at the same index, so "РЕЗЕРВ" is
    // expected at 0 and the old name nowhere.
    list.SetChannel(0, replacement);
    // Index 2 was not touched and must still be found, while the old names of 0 and 1 must not be
    // answered from the earlier lookups.
    const std::pair<const char*, int> afterRename[] = {
        {"com3", -1}, {"линия юг", 1}, {"ЁЛКА", -1}, {"РЕЗЕРВ", 0}, {"линия север", 2},
    };
    for (const auto& [name, index] : afterRename)
        EXPECT_EQ(list.FindChannelByName(name), index) << name;

    EXPECT_EQ(list.GetChannelByUniqueID(list.GetChannel(2)->UniqueNumber()), list.GetChannel(2));
    EXPECT_EQ(list.GetChannelByUniqueID(CreateGUID()), nullptr);
    // An index past either end gives a null pointer here, whereas SetChannel with such an index
    // throws EListError.
    EXPECT_EQ(list.GetChannel(3), nullptr);
    EXPECT_EQ(list.GetChannel(-1), nullptr);
}

// Looked up by GUID for every request: whatever changed since the last
// lookup (channels added, replaced or removed, a channel given another
// GUID), the answer is the list's as it is now.
TEST(ChannelsList, ChannelsAreFoundByTheirGuidAsTheListIsNow)
{
    TChannelsList list(true);
    for (int i = 0; i < 3; ++i)
        list.Add(new TSerialChannel);
    TChannel* first = list.GetChannel(0);
    // Kept as a copy, because the channel is given another GUID below and the old one must then
    // find nothing.
    const TGUID firstGuid = first->UniqueNumber();
    // Looking up before the change matters: an answer remembered from this call would show as a
    // stale result in the checks that follow.
    EXPECT_EQ(list.GetChannelByUniqueID(firstGuid), first);

    const TGUID moved = CreateGUID();
    first->SetUniqueNumber(moved);
    EXPECT_EQ(list.GetChannelByUniqueID(moved), first);
    EXPECT_EQ(list.GetChannelByUniqueID(firstGuid), nullptr);

    // A copy that keeps the GUID stands behind the first of it.
    auto* twin = new TSerialChannel;
    // Assign on a channel copies the GUID as well, so the list now holds the same GUID at index 1
    // and index 3. The lower index wins the lookup.
    twin->Assign(*list.GetChannel(1));
    list.Add(twin);
    EXPECT_EQ(list.GetChannelByUniqueID(twin->UniqueNumber()), list.GetChannel(1));
    // Read before Remove, which frees the channel it comes from.
    const TGUID secondGuid = list.GetChannel(1)->UniqueNumber();
    // Once the first holder is gone the twin, moved from index 3 to 2, has to be found by the GUID
    // they shared.
    list.Remove(list.GetChannel(1));
    EXPECT_EQ(list.GetChannelByUniqueID(secondGuid), twin);

    auto* replacement = new TSerialChannel;
    // After the removal index 1 holds the channel that was third at the start. Its GUID is copied
    // before SetChannel frees it.
    const TGUID thirdGuid = list.GetChannel(1)->UniqueNumber();
    list.SetChannel(1, replacement);
    EXPECT_EQ(list.GetChannelByUniqueID(thirdGuid), nullptr);
    EXPECT_EQ(list.GetChannelByUniqueID(replacement->UniqueNumber()), replacement);
    // Clear frees the channel that first points to, so the check after it uses just the copied
    // GUID.
    list.Clear();
    EXPECT_EQ(list.GetChannelByUniqueID(moved), nullptr);
}

TEST(ChannelsList, ReplacingAndRemovingFreeOwnedChannelsOnly)
{
    int freed = 0;
    {
        TChannelsList owning(true);
        owning.Add(new TCountedChannel(freed));
        owning.Add(new TCountedChannel(freed));
        // Replacing frees the old channel at index 0, which brings the count to 1. Removing index
        // 1 makes it 2, and the end of the block frees the replacement still in the list, which
        // makes it 3.
        owning.SetChannel(0, new TCountedChannel(freed));
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(owning.Count(), 2);
        owning.Remove(owning.GetChannel(1));
        EXPECT_EQ(freed, 2);
        EXPECT_THROW(owning.SetChannel(5, nullptr), EListError);
    }
    EXPECT_EQ(freed, 3);

    // Lives on the stack, so a list that owned its channels would delete memory that did not come
    // from new.
    TCountedChannel kept(freed);
    {
        TChannelsList borrowing(false);
        borrowing.Add(&kept);
        borrowing.Clear();
    }
    // Still 3, as neither Clear nor the end of the borrowing list freed the channel. Its own
    // destructor runs after this check, while the counter declared before it still exists.
    EXPECT_EQ(freed, 3);
}

TEST(ChannelsList, AStoredTypeMakesItsKindAndAnyOtherTextNothing)
{
    const std::pair<const char*, TChannelType> kinds[] = {
        {"serial", ctSerial}, {"ethernet", ctEthernet}, {"tcpserver", ctEthernetServer}, {"snmp", ctSNMP}};
    for (const auto& [text, type] : kinds) {
        const std::unique_ptr<TChannel> channel = TChannelsList::CreateChannel(text);
        // An ASSERT, since the next line uses the pointer.
        ASSERT_NE(channel, nullptr) << text;
        EXPECT_EQ(channel->ChannelType(), type) << text;
    }
    // Stored types are matched exactly, with case and blanks counting, unlike channel names. An
    // unknown text gives a null pointer rather than some default kind.
    for (const char* text : {"Serial", "SERIAL", "", "com", "serial ", "Ethernet", "tcp", "SNMP"})
        EXPECT_EQ(TChannelsList::CreateChannel(text), nullptr) << text;
}

TEST(ChannelsList, TheTcpThreadAndTheServersListExistOnlyForTcpChannelsInUse)
{
    test::TChannelLogFixture logs;
    struct TCase {
        const char* Name;
        // Names of the channels in use. The loop below names each channel after its stored type,
        // so these words serve as both.
        std::vector<const char*> Used;
        bool Thread;
        bool Servers;
    };
    // A TCP client needs the thread alone, a TCP server the thread and the servers list. The last
    // row has all four kinds in the list but none in use, so being in the list is not enough to
    // create either.
    const TCase cases[] = {
        {"serial only", {"serial"}, false, false},
        {"TCP client", {"serial", "ethernet"}, true, false},
        {"TCP server", {"tcpserver"}, true, true},
        {"both TCP kinds", {"ethernet", "tcpserver", "snmp"}, true, true},
        {"TCP kinds not in use", {}, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TChannelsList list(true);
        for (const char* type : {"serial", "ethernet", "tcpserver", "snmp"}) {
            std::unique_ptr<TChannel> channel = TChannelsList::CreateChannel(type);
            channel->SetName(type);
            // A path that does not exist keeps the serial channel away from any real port of the
            // machine.
            if (auto* serial = dynamic_cast<TSerialChannel*>(channel.get()))
                serial->SetPortName("/nonexistent/quarn-port");
            // A free port keeps the server from clashing with whatever already listens on this
            // machine.
            if (auto* server = dynamic_cast<TEthernetServerChannel*>(channel.get()))
                server->SetPort(test::FreeTcpPort());
            list.Add(channel.release());
        }
        // Start asks this predicate about the channels. The names are compared as text, since
        // std::find compares a const char* with a std::string here.
        list.Start([&](const TChannel& channel) {
            return std::find(c.Used.begin(), c.Used.end(), channel.Name()) != c.Used.end();
        });
        EXPECT_EQ(list.EthernetThread() != nullptr, c.Thread);
        EXPECT_EQ(list.ServersList() != nullptr, c.Servers);
        if (c.Thread) {
            // Its list holds the socket channels in use, in list order.
            std::vector<std::string> served;
            for (TChannel* channel : list.EthernetThread()->Channels())
                served.push_back(channel->Name());
            // Filters the names in use down to the two socket kinds. For the row with "ethernet",
            // "tcpserver" and "snmp" the expected list is the first two, so SNMP must stay out of
            // the thread's list.
            std::vector<std::string> expected;
            for (const char* used : c.Used)
                if (std::string(used) == "ethernet" || std::string(used) == "tcpserver")
                    expected.push_back(used);
            EXPECT_EQ(served, expected);
        }
        // Stop has to drop the thread and the servers list in each row, including those where
        // neither was made.
        list.Stop();
        EXPECT_EQ(list.EthernetThread(), nullptr);
        EXPECT_EQ(list.ServersList(), nullptr);
    }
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

    // Start of the list raises the engine flag itself, so no TEngineRunningScope is used. Channels
    // are picked by address here, not by name.
    list.Start([&](const TChannel& channel) { return &channel == used; });
    EXPECT_TRUE(EngineRunning());
    EXPECT_NE(used->BuffLogSource(), nullptr);
    EXPECT_EQ(idle->BuffLogSource(), nullptr) << "an unused channel has no log source";
    // Ends the idle channel too, though it was not started. The log source made by Start is gone
    // afterwards, so the pointer must be null again.
    list.Stop();
    EXPECT_FALSE(EngineRunning());
    EXPECT_EQ(used->BuffLogSource(), nullptr);
    EXPECT_FALSE(used->Connected());

    // Read after Stop, because the line about the thread ending is also expected.
    const std::vector<std::string> lines = logs.FinishLogs();
    EXPECT_EQ(logs.CountContaining(lines, "Запуск потока канала \"used\""), 1u);
    EXPECT_EQ(logs.CountContaining(lines, "Останов потока канала \"used\""), 1u);
    EXPECT_EQ(logs.CountContaining(lines, "\"idle\""), 0u) << "no thread for an unused channel";
}

TEST(ChannelKindChoice, OffersTheKindsInOrderWithTheFirstChosen)
{
    // The order of these texts is the order of the indexes, and it has to agree with the types
    // array below.
    EXPECT_EQ(TChannelKindChoice::Items(),
              (std::vector<std::string>{"COM порт", "Ethernet клиент", "Ethernet сервер", "SNMP"}));
    TChannelKindChoice choice;
    EXPECT_EQ(choice.ItemIndex(), 0);
    const TChannelType types[] = {ctSerial, ctEthernet, ctEthernetServer, ctSNMP};
    for (int i = 0; i < 4; ++i) {
        choice.SetItemIndex(i);
        EXPECT_EQ(choice.ChosenType(), types[i]);
        const std::unique_ptr<TChannel> channel = choice.CreateChannel();
        // A null result is accepted inside the loop, so a kind that cannot be made here does not
        // fail the test. The check after the loop demands a channel for index 0 alone.
        if (channel) {
            EXPECT_EQ(channel->ChannelType(), types[i]);
        }
    }
    choice.SetItemIndex(0);
    ASSERT_NE(choice.CreateChannel(), nullptr);
    // Four items have indexes 0 to 3, so 4 is the first one past the end. It clears the choice to
    // -1 instead of keeping the last valid one; the type is then ctNone and no channel is made.
    choice.SetItemIndex(4);
    EXPECT_EQ(choice.ItemIndex(), -1);
    EXPECT_EQ(choice.ChosenType(), ctNone);
    EXPECT_EQ(choice.CreateChannel(), nullptr);
}

} // namespace quarn
