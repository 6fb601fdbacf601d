// The channels editor's logic without a screen: clones, rows and sorting,
// the selection and the fields that write into every selected channel.
#include "gui/devices/ChannelsModel.h"

#include "engine/channels/DeviceClasses.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "tests/support/FakeTtyTree.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// A configuration's channels: two serial ports, a TCP client, a TCP server
// and an SNMP agent, in this order.
struct TChannelsFixture : ::testing::Test {
    // The pointers that follow lead to the channels added to this list, so a test can compare an
    // original with its clone or change it before filling another model.
    TChannelsList Source{true};
    TSerialChannel* Com = nullptr;
    TSerialChannel* Com2 = nullptr;
    TEthernetChannel* Tcp = nullptr;
    TEthernetServerChannel* Server = nullptr;
    TSNMPChannel* Snmp = nullptr;
    // The names offered in the port box. The second serial channel uses ttyUSB1, which is not
    // among them, and its name must be shown all the same.
    TChannelsModel Model{{"ttyS0", "ttyUSB0"}};

    TChannelsFixture()
    {
        Com = new TSerialChannel;
        Com->SetName("Сеть");
        Com->SetPortName("ttyS0");
        Com->SetBaudRate(19200);
        Com->SetTimeout(700);
        Source.Add(Com);
        Com2 = new TSerialChannel;
        Com2->SetName("Резерв");
        Com2->SetPortName("ttyUSB1");
        Source.Add(Com2);
        Tcp = new TEthernetChannel;
        Tcp->SetName("ПЛК");
        Tcp->SetHost("10.0.0.7");
        Tcp->SetPort(5020);
        Tcp->SetTimeout(300);
        Source.Add(Tcp);
        Server = new TEthernetServerChannel;
        Server->SetName("Приём");
        Server->SetPort(9000);
        Source.Add(Server);
        Snmp = new TSNMPChannel;
        Snmp->SetName("агент");
        Snmp->SetHost("127.0.0.1");
        Snmp->SetPort(161);
        Snmp->SetVersion(1);
        Source.Add(Snmp);
        // Comes last because the model copies the channels as they are now. A later change to
        // Source does not reach this model.
        Model.Fill(Source);
    }

    // Returns the live field, so a test can act on the form and read the new state with the next
    // call. Reading through Clone() shows what was actually stored.
    TFormField& F(const std::string& name) { return Model.Form().Field(name); }
    // Takes a position in the channel list, not a row on the screen. The two agree until the rows
    // are sorted, because sorting leaves the list order alone.
    TChannel* Clone(int index) { return Model.Channels().GetChannel(index); }
    // Throws std::bad_cast when the channel at this position is of another kind, so a wrong index
    // fails at once.
    template <class TKind>
    TKind& CloneAs(int index)
    {
        return dynamic_cast<TKind&>(*Model.Channels().GetChannel(index));
    }
    // Gives the visible fields of the first page in form order, so comparing with a list checks
    // both what is shown and how it is arranged.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> names;
        for (const TFormField& field : Model.Form().Pages().front().Fields)
            if (field.Visible)
                names.push_back(field.Name);
        return names;
    }
    // Reads the cells in the current row order, which is how the sorting tests see the effect of a
    // click.
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> texts;
        for (int row = 0; row < Model.RowCount(); ++row)
            texts.push_back(Model.RowTexts(row)[column]);
        return texts;
    }
};

using TNames = std::vector<std::string>;
// What remains when channels of different kinds are selected together. The name and the
// description are missing, as are the panels of the single kinds.
const TNames kShared = {"EnableOPCBox", "EnableDevicesBox", "TimeoutEdit", "DelayEdit", "IntervalEdit"};

TEST_F(TChannelsFixture, ClonesKeepGuidsAndSettingsAndTheFirstRowIsShown)
{
    ASSERT_EQ(Model.Channels().Count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(Clone(i), Source.GetChannel(i)) << "a copy, not the configuration's channel";
        // The identity is kept although the object is new, so an edited clone can be matched to
        // its original. Duplicate(), by contrast, must give a new number.
        EXPECT_EQ(Clone(i)->UniqueNumber(), Source.GetChannel(i)->UniqueNumber());
        EXPECT_EQ(Clone(i)->Name(), Source.GetChannel(i)->Name());
    }
    EXPECT_EQ(Model.SelectedRows(), (std::vector<int>{0}));
    EXPECT_EQ(F("NameEdit").Text, "Сеть");
    EXPECT_EQ(F("ComPortBox").Text, "ttyS0");
    EXPECT_EQ(F("ComPortBox").Items, (TNames{"ttyS0", "ttyUSB0"}));
    // The index is a position in the table of rates, not the rate itself. Other tests here use 0
    // for 110, 6 for 9600, 12 for 115200 and 14 for 256000.
    EXPECT_EQ(F("SpeedBox").Index, 8) << "19200";
    EXPECT_EQ(F("TimeoutEdit").Text, "700");

    // Editing a clone leaves the configuration alone.
    Model.Form().EnterText("NameEdit", "Сеть 2");
    EXPECT_EQ(Clone(0)->Name(), "Сеть 2");
    EXPECT_EQ(Com->Name(), "Сеть");
}

TEST_F(TChannelsFixture, EachKindShowsItsOwnPanel)
{
    const TNames common = {"NameEdit", "EnableOPCBox", "EnableDevicesBox"};
    // Builds the expected list in form order: the common fields, then the panel of the kind, then
    // the timing fields and the description.
    const auto with = [&](TNames panel) {
        TNames all = common;
        all.insert(all.end(), panel.begin(), panel.end());
        for (const char* name : {"TimeoutEdit", "DelayEdit", "IntervalEdit", "DescriptionMemo"})
            all.push_back(name);
        return all;
    };
    // Row 1 is left out because it is a serial channel like row 0 and would show the same panel.
    const struct {
        int Row;
        TNames Shown;
    } cases[] = {
        {0, with({"ComPortBox", "SpeedBox", "ParityBox", "StopBitsBox", "DTRBox", "RTSBox", "CTSBox", "DSRBox"})},
        {2, with({"IPEdit", "PortEdit", "ReconnectEdit", "IPv6CheckBox"})},
        {3, with({"ServerPortEdit", "InactivePeriodEdit"})},
        {4, with({"IPEditSNMP", "PortEditSNMP", "SNMPProtocolBox", "CommunityReadEdit", "CommunityWriteEdit"})},
    };
    for (const auto& c : cases) {
        Model.Select({c.Row}, c.Row);
        EXPECT_EQ(Shown(), c.Shown) << "row " << c.Row;
    }
    // Row 4, the SNMP channel, is still selected here, so these checks also show that the lists of
    // hidden boxes are filled.
    EXPECT_EQ(F("ParityBox").Items, (TNames{"нет", "нечетный", "четный"}));
    EXPECT_EQ(F("StopBitsBox").Items, (TNames{"1", "1,5", "2"}));
    EXPECT_EQ(F("DTRBox").Items, (TNames{"DISABLE", "ENABLE", "HANDSHAKE"}));
    EXPECT_EQ(F("RTSBox").Items, (TNames{"DISABLE", "ENABLE", "HANDSHAKE", "TOGGLE"}));
    EXPECT_EQ(F("SNMPProtocolBox").Items, (TNames{"Версия 1", "Версия 2c", "Версия 3"}));
    EXPECT_EQ(F("SNMPCryptTypeBox").Items,
              (TNames{"Без шифрования", "Авторизация без шифрования", "Авторизация с шифрованием"}));
    EXPECT_EQ(F("SNMPAutorizationBox").Items, (TNames{"MD5", "SHA1"}));
    EXPECT_EQ(F("SNMPCryptBox").Items, (TNames{"DES", "3DES", "AES"}));
    EXPECT_TRUE(F("SNMPPasswordEdit").Masked);
    EXPECT_EQ(F("PortEdit").Hint, "IP порт по которому устанавливается соединение");
}

TEST_F(TChannelsFixture, MixedKindsShowOnlyTheTimingAndTheBoxesAndWriteToAll)
{
    // Selected alone first so that the form holds this channel's 700. The TCP channel focused next
    // has 300, which lets the check below tell a kept value from a reloaded one.
    Model.Select({0}, 0);
    Model.Select({0, 2}, 2); // a serial and a TCP channel, the TCP one focused
    EXPECT_EQ(Shown(), kShared);
    EXPECT_EQ(F("TimeoutEdit").Text, "700") << "keeps what it showed last";
    // Text is written to every selected channel, whatever its kind, so both clones get 2500
    // although their timeouts differed before.
    Model.Form().EnterText("TimeoutEdit", "2500");
    Model.Form().SetChecked("EnableOPCBox", false);
    for (int index : {0, 2}) {
        EXPECT_EQ(Clone(index)->Timeout(), 2500u);
        EXPECT_FALSE(Clone(index)->EnableOPC());
    }
    EXPECT_EQ(Clone(1)->Timeout(), Com2->Timeout()) << "not selected";

    // Two channels of one kind: the kind's panel, the name only for one.
    Model.Select({0, 1}, 1);
    EXPECT_EQ(F("ComPortBox").Text, "ttyUSB1") << "the focused channel's values";
    EXPECT_TRUE(F("SpeedBox").Visible);
    // Names must be unique, so one entry cannot be written to two channels. The field stays
    // visible but locked until a single channel is selected again.
    EXPECT_FALSE(F("NameEdit").Enabled);
    // Unlike the mixed selection above, channels of one kind also share the fields of their panel,
    // so one choice sets 115200 on both.
    Model.Form().SelectIndex("SpeedBox", 12);
    EXPECT_EQ(CloneAs<TSerialChannel>(0).BaudRate(), 115200u);
    EXPECT_EQ(CloneAs<TSerialChannel>(1).BaudRate(), 115200u);
    Model.Select({1}, 1);
    EXPECT_TRUE(F("NameEdit").Enabled);
}

TEST_F(TChannelsFixture, NamesAreUniqueIgnoringCaseAndTheReservedNameIsRefused)
{
    Model.Select({2}, 2);
    const struct {
        const char* Text;
        const char* Refusal; // "" accepted
    } cases[] = {
        {"Не используется", "Недопустимое имя канала связи"},
        {"НЕ ИСПОЛЬЗУЕТСЯ", "Недопустимое имя канала связи"},
        {"не используется", "Недопустимое имя канала связи"},
        {"СЕТЬ", "Канал с таким именем уже существует"},
        {"АГЕНТ", "Канал с таким именем уже существует"},
        {"плк", ""}, // its own name in another case
        {"Новый", ""},
    };
    // Holds the last name that passed. A refused text must leave the clone with it, so during the
    // first five cases the channel remains "ПЛК".
    std::string accepted = "ПЛК";
    for (const auto& c : cases) {
        Model.Form().EnterText("NameEdit", c.Text);
        const bool refused = *c.Refusal != 0;
        EXPECT_EQ(F("NameEdit").Red, refused) << c.Text;
        // The reason for a refusal replaces the field's normal hint, and the next accepted text
        // has to bring the normal hint back.
        EXPECT_EQ(F("NameEdit").CurrentHint, refused ? c.Refusal : "Уникальное название канала связи") << c.Text;
        if (!refused)
            accepted = c.Text;
        EXPECT_EQ(Clone(2)->Name(), accepted) << c.Text;
        std::string focus;
        // Accept() fails while a field is red and reports its name so that the caller can put the
        // cursor there. On success focus stays empty.
        EXPECT_EQ(Model.Accept(focus), !refused) << c.Text;
        EXPECT_EQ(focus, refused ? "NameEdit" : "") << c.Text;
    }
    EXPECT_EQ(Model.RowTexts(2)[TChannelsModel::colName], "Новый") << "the row follows the name";
}

TEST_F(TChannelsFixture, NumbersAndPortsKeepTheirValueWhenTheEntryIsRefused)
{
    // The cases run against one model, so later ones build on earlier ones: "0" is stored as a
    // timeout, and the refused 4294967296, one more than 32 bits can hold, must then leave that 0.
    // Zero is valid for a timeout but not for a port, which has to lie between 1 and 65535.
    const struct {
        int Row;
        const char* Field;
        const char* Text;
        int64_t Stored; // what the channel holds afterwards
        bool Red;
    } cases[] = {
        {2, "TimeoutEdit", "12a", 300, true},   {2, "TimeoutEdit", "-5", 300, true},
        {2, "TimeoutEdit", "0", 0, false},      {2, "TimeoutEdit", "4294967296", 0, true},
        {2, "PortEdit", "70000", 5020, true},   {2, "PortEdit", "0", 5020, true},
        {2, "PortEdit", "-5", 5020, true},      {2, "PortEdit", "12a", 5020, true},
        {2, "PortEdit", "65535", 65535, false}, {3, "ServerPortEdit", "65536", 9000, true},
        {3, "ServerPortEdit", "1", 1, false},   {4, "PortEditSNMP", "", 161, true},
        {4, "PortEditSNMP", "1161", 1161, false},
    };
    for (const auto& c : cases) {
        // Selecting again reloads the fields and clears old marks. The refused timeout in the
        // fourth case would otherwise keep Accept() from succeeding when the port 65535 is entered
        // later.
        Model.Select({c.Row}, c.Row);
        Model.Form().EnterText(c.Field, c.Text);
        TChannel* channel = Clone(c.Row);
        int64_t stored = 0;
        // The timeout is common to all kinds and read directly. The port is a member of each kind,
        // so the channel's class decides where to read it.
        if (std::string(c.Field) == "TimeoutEdit")
            stored = channel->Timeout();
        else if (auto* tcp = dynamic_cast<TEthernetChannel*>(channel))
            stored = tcp->Port();
        else if (auto* server = dynamic_cast<TEthernetServerChannel*>(channel))
            stored = server->Port();
        else
            stored = dynamic_cast<TSNMPChannel*>(channel)->Port();
        EXPECT_EQ(stored, c.Stored) << c.Field << " " << c.Text;
        EXPECT_EQ(F(c.Field).Red, c.Red) << c.Field << " " << c.Text;
        std::string focus;
        EXPECT_EQ(Model.Accept(focus), !c.Red) << c.Field << " " << c.Text;
    }
    EXPECT_EQ(Model.RowTexts(2)[TChannelsModel::colPort], "65535");
}

// Typed key by key, "70000" passes through "7000": the channel must not
// keep that prefix once the entry ends red, nor show it in its row.
TEST_F(TChannelsFixture, AnEntryThatEndsRedLeavesNoPrefixOfItBehind)
{
    // Each text has valid beginnings: 6553 for the server port, and 3000000000 for the timeout,
    // which still fits 32 bits while one more zero does not. The value has to return to what it
    // was before typing, not to the last valid prefix.
    const struct {
        int Row;
        const char* Field;
        std::string Typed;
    } cases[] = {
        {2, "PortEdit", "70000"},
        {2, "PortEdit", "12a"},
        {3, "ServerPortEdit", "655361"},
        {2, "TimeoutEdit", "30000000000"},
    };
    // Handles TCP clients and servers, the two kinds used in the cases. For another kind the
    // reference cast throws.
    const auto port = [](const TChannel& channel) {
        if (auto* tcp = dynamic_cast<const TEthernetChannel*>(&channel))
            return int(tcp->Port());
        return int(dynamic_cast<const TEthernetServerChannel&>(channel).Port());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Field) + " " + c.Typed);
        Model.Select({c.Row}, c.Row);
        TChannel* channel = Clone(c.Row);
        // Both values are taken before the first key and both are checked afterwards, so an edit
        // that reaches the wrong setting is noticed too.
        const uint32_t timeout = channel->Timeout();
        // In the second case this is already 7000, the correction made at the end of the first, so
        // "1" and "12" must give way to 7000 and not to the original 5020.
        const int before = port(*channel);
        // Enters the growing text once per character, as an edit box reports it, so that the valid
        // prefixes really are stored on the way to the red entry.
        for (size_t n = 1; n <= c.Typed.size(); ++n)
            Model.Form().EnterText(c.Field, c.Typed.substr(0, n));
        EXPECT_TRUE(F(c.Field).Red);
        EXPECT_EQ(F(c.Field).Text, c.Typed) << "what was typed stays shown";
        EXPECT_EQ(channel->Timeout(), timeout);
        EXPECT_EQ(port(*channel), before);
        EXPECT_EQ(Model.RowTexts(c.Row)[TChannelsModel::colPort], std::to_string(before));
        std::string focus;
        EXPECT_FALSE(Model.Accept(focus));
        EXPECT_EQ(focus, c.Field);
        // Put right, the entry is taken.
        Model.Form().EnterText(c.Field, "7000");
        EXPECT_TRUE(Model.Accept(focus));
    }
    EXPECT_EQ(CloneAs<TEthernetChannel>(2).Port(), 7000);
    EXPECT_EQ(CloneAs<TEthernetChannel>(2).Timeout(), 7000u);
}

TEST_F(TChannelsFixture, ListsMapTheirItemsToTheStoredValues)
{
    // Changes the originals, which the fixture's model has already copied, so a second model has
    // to be filled to see these values.
    Com2->SetBaudRate(12345); // no entry of the table
    Com2->SetParity(7);
    Com2->SetStopBits(9);
    TChannelsModel other({});
    other.Fill(Source);
    other.Select({1}, 1);
    // A stored value with no entry in its list still needs something to show: the rate falls back
    // to 9600, parity and stop bits to the first item.
    EXPECT_EQ(other.Form().Field("SpeedBox").Index, 6) << "an unknown rate shows 9600";
    EXPECT_EQ(other.Form().Field("ParityBox").Index, 0) << "нет";
    EXPECT_EQ(other.Form().Field("StopBitsBox").Index, 0) << "1";

    // Mostly the index is stored as it is, but rates come from a table and the third SNMP version
    // is stored as 3, not 2. Writing the index there would give the wrong version.
    const struct {
        int Row;
        const char* Field;
        int Index;
        // Widens the result to int64_t so that properties of different types and channel kinds fit
        // one table.
        std::function<int64_t(TChannel&)> Read;
        int64_t Stored;
    } cases[] = {
        {0, "SpeedBox", 0, [](TChannel& c) { return int64_t(dynamic_cast<TSerialChannel&>(c).BaudRate()); }, 110},
        {0, "SpeedBox", 14, [](TChannel& c) { return int64_t(dynamic_cast<TSerialChannel&>(c).BaudRate()); }, 256000},
        {0, "ParityBox", 2, [](TChannel& c) { return int64_t(dynamic_cast<TSerialChannel&>(c).Parity()); }, 2},
        {0, "StopBitsBox", 1, [](TChannel& c) { return int64_t(dynamic_cast<TSerialChannel&>(c).StopBits()); }, 1},
        {0, "RTSBox", 3, [](TChannel& c) { return int64_t(dynamic_cast<TSerialChannel&>(c).RTSMode()); }, 3},
        {0, "DTRBox", 2, [](TChannel& c) { return int64_t(dynamic_cast<TSerialChannel&>(c).DTRMode()); }, 2},
        {4, "SNMPProtocolBox", 1, [](TChannel& c) { return int64_t(dynamic_cast<TSNMPChannel&>(c).Version()); }, 1},
        {4, "SNMPProtocolBox", 2, [](TChannel& c) { return int64_t(dynamic_cast<TSNMPChannel&>(c).Version()); }, 3},
        {4, "SNMPProtocolBox", 0, [](TChannel& c) { return int64_t(dynamic_cast<TSNMPChannel&>(c).Version()); }, 0},
        {4, "SNMPCryptTypeBox", 2, [](TChannel& c) { return int64_t(dynamic_cast<TSNMPChannel&>(c).AtrLevel()); }, 2},
        {4, "SNMPAutorizationBox", 1, [](TChannel& c) { return int64_t(dynamic_cast<TSNMPChannel&>(c).AtrType()); }, 1},
        {4, "SNMPCryptBox", 2, [](TChannel& c) { return int64_t(dynamic_cast<TSNMPChannel&>(c).PrivacyType()); }, 2},
    };
    for (const auto& c : cases) {
        Model.Select({c.Row}, c.Row);
        Model.Form().SelectIndex(c.Field, c.Index);
        EXPECT_EQ(c.Read(*Clone(c.Row)), c.Stored) << c.Field << " " << c.Index;
    }
}

TEST_F(TChannelsFixture, VersionThreeShowsTheUserSettingsWhileChosen)
{
    const TNames v3 = {"SNMPCryptTypeBox", "SNMPUserEdit", "SNMPPasswordEdit", "SNMPAutorizationBox", "SNMPCryptBox"};
    Model.Select({4}, 4);
    // The fixture sets version 1, so the user settings must be hidden as soon as the channel is
    // selected.
    for (const std::string& name : v3)
        EXPECT_FALSE(F(name).Visible) << name;
    Model.Form().SelectIndex("SNMPProtocolBox", 2);
    for (const std::string& name : v3)
        EXPECT_TRUE(F(name).Visible) << name;
    Model.Form().EnterText("SNMPUserEdit", "admin");
    Model.Form().EnterText("SNMPPasswordEdit", "secret12");
    // Leaving version 3 hides the fields but must not wipe the channel: the user and password
    // typed before are checked below and would be back on return.
    Model.Form().SelectIndex("SNMPProtocolBox", 1); // chosen and left
    for (const std::string& name : v3)
        EXPECT_FALSE(F(name).Visible) << name;
    auto& snmp = CloneAs<TSNMPChannel>(4);
    EXPECT_EQ(snmp.Version(), 1);
    EXPECT_EQ(snmp.User(), "admin");
    EXPECT_EQ(snmp.Password(), "secret12");
    std::string focus;
    EXPECT_TRUE(Model.Accept(focus));
}

TEST_F(TChannelsFixture, ClearingOpcAccessSwitchesPollingOnAndLocksIt)
{
    Model.Select({2}, 2);
    // Polling is switched off first so that the next step has something to change. Clearing OPC
    // access must turn it on again, in the channel and in the box.
    Model.Form().SetChecked("EnableDevicesBox", false);
    EXPECT_FALSE(Clone(2)->EnableDevices());
    Model.Form().SetChecked("EnableOPCBox", false);
    EXPECT_TRUE(Clone(2)->EnableDevices());
    EXPECT_TRUE(F("EnableDevicesBox").Checked);
    // Locked while OPC access is off, so a channel cannot be left with both switched off from this
    // form. Ticking OPC access unlocks the box.
    EXPECT_FALSE(F("EnableDevicesBox").Enabled);
    Model.Form().SetChecked("EnableOPCBox", true);
    EXPECT_TRUE(F("EnableDevicesBox").Enabled);

    // The other fields of the kinds reach the channel as typed or ticked.
    Model.Form().SetChecked("IPv6CheckBox", true);
    Model.Form().EnterText("IPEdit", "::1");
    Model.Form().EnterText("ReconnectEdit", "1500");
    Model.Form().EnterText("DescriptionMemo", "щит 3");
    auto& tcp = CloneAs<TEthernetChannel>(2);
    // The box says IPv6 while the channel stores IPv4, so the tick is written inverted.
    EXPECT_FALSE(tcp.IPv4());
    EXPECT_EQ(tcp.Host(), "::1");
    EXPECT_EQ(tcp.ReconnectPeriod(), 1500u);
    EXPECT_EQ(tcp.Description(), "щит 3");
    EXPECT_EQ(Model.RowTexts(2)[TChannelsModel::colAddress], "::1");
    Model.Select({3}, 3);
    Model.Form().EnterText("InactivePeriodEdit", "60");
    EXPECT_EQ(CloneAs<TEthernetServerChannel>(3).InactivityPeriod(), 60u);
    Model.Select({0}, 0);
    // The port box takes entered text as well as a choice from its list, and the address cell of
    // the row follows it.
    Model.Form().EnterText("ComPortBox", "ttyUSB0");
    Model.Form().SetChecked("CTSBox", true);
    EXPECT_EQ(CloneAs<TSerialChannel>(0).PortName(), "ttyUSB0");
    EXPECT_TRUE(CloneAs<TSerialChannel>(0).CTSEnable());
    EXPECT_EQ(Model.RowTexts(0)[TChannelsModel::colAddress], "ttyUSB0");
}

TEST_F(TChannelsFixture, RowsShowAddressAndPortByKindAndSortByTheClickedColumn)
{
    // The address is the port name for a serial channel and the host for a TCP client or SNMP. A
    // server listens and has no address, so its cell is empty.
    EXPECT_EQ(Column(TChannelsModel::colAddress), (TNames{"ttyS0", "ttyUSB1", "10.0.0.7", "", "127.0.0.1"}));
    EXPECT_EQ(Column(TChannelsModel::colPort), (TNames{"", "", "5020", "9000", "161"}));
    EXPECT_EQ(Column(TChannelsModel::colType), (TNames{"SERIAL", "SERIAL", "TCP client", "TCP server", "SNMP"}));

    Model.SortByColumn(TChannelsModel::colName); // the first click: descending
    EXPECT_EQ(Column(TChannelsModel::colName), (TNames{"Сеть", "Резерв", "Приём", "ПЛК", "агент"}));
    Model.SortByColumn(TChannelsModel::colName);
    // By character code the lower-case "агент" would come after the capitals. It stands first here
    // because case is ignored, for Cyrillic letters as well.
    EXPECT_EQ(Column(TChannelsModel::colName), (TNames{"агент", "ПЛК", "Приём", "Резерв", "Сеть"})) << "case ignored";
    // A newly clicked column starts with descending order again, although the last click left the
    // name column ascending.
    Model.SortByColumn(TChannelsModel::colPort);
    EXPECT_EQ(Column(TChannelsModel::colPort), (TNames{"9000", "5020", "161", "", ""})) << "as numbers";
    Model.SortByColumn(TChannelsModel::colPort);
    // Serial channels have no port, and their empty cells count as less than any number, so they
    // lead here and trail in descending order.
    EXPECT_EQ(Column(TChannelsModel::colPort), (TNames{"", "", "161", "5020", "9000"}));
    const TNames before = Column(TChannelsModel::colName);
    Model.SortByColumn(TChannelsModel::colType);
    // Since the types compare equal, the sort has to keep the existing order of the rows. An
    // unstable sort could shuffle them at this click.
    EXPECT_EQ(Column(TChannelsModel::colName), before) << "all types compare equal";
    EXPECT_EQ(Model.Channels().GetChannel(0)->Name(), "Сеть") << "the list order stays";
}

TEST_F(TChannelsFixture, AddDuplicateAndDelete)
{
    // The argument is the position in the list of kinds, not the channel type value, which is
    // checked separately below.
    Model.AddChannelOfKind(3); // "SNMP"
    ASSERT_EQ(Model.Channels().Count(), 6);
    TChannel* added = Clone(5);
    EXPECT_EQ(added->ChannelType(), ctSNMP);
    EXPECT_EQ(added->Name(), "Канал №1");
    EXPECT_EQ(Model.Focused(), added);
    EXPECT_EQ(Model.SelectedRows(), (std::vector<int>{5}));

    Model.Select({2}, 2);
    Model.Duplicate();
    ASSERT_EQ(Model.Channels().Count(), 7);
    auto& copy = CloneAs<TEthernetChannel>(6);
    // The number goes on from the "Канал №1" added above, so a copy does not take the original's
    // name, which would break the uniqueness rule.
    EXPECT_EQ(copy.Name(), "Канал №2");
    EXPECT_NE(copy.UniqueNumber(), Tcp->UniqueNumber());
    EXPECT_EQ(copy.Host(), "10.0.0.7");
    EXPECT_EQ(copy.Port(), 5020);
    EXPECT_EQ(copy.Timeout(), 300u);
    EXPECT_EQ(F("NameEdit").Text, "Канал №2");

    // Remembers the one serial channel that survives the deletion, because its position changes
    // from 1 to 0.
    const TGUID keep = Clone(1)->UniqueNumber();
    // Three of the seven channels, at positions that are not adjacent. Removing one shifts those
    // behind it, so the selection must not be applied as plain indices from the front.
    Model.Select({0, 2, 6}, 0);
    Model.DeleteSelected();
    EXPECT_EQ(Model.Channels().Count(), 4);
    EXPECT_EQ(Model.RowCount(), 4);
    // Nothing is selected in place of the deleted rows, so the editors have no channel to write to
    // and are hidden.
    EXPECT_TRUE(Model.Selected().empty());
    EXPECT_EQ(Shown(), TNames{}) << "every editor hidden";
    EXPECT_EQ(Clone(0)->UniqueNumber(), keep);
    Model.Duplicate(); // nothing focused: nothing happens
    EXPECT_EQ(Model.Channels().Count(), 4);
    std::string focus;
    EXPECT_TRUE(Model.Accept(focus));
}

TEST(ChannelsModel, WithoutChannelsNoEditorIsShown)
{
    TChannelsModel model({});
    // The list is a temporary that is gone after this statement, which works because the model
    // keeps its own clones.
    model.Fill(TChannelsList(true));
    for (const TFormField& field : model.Form().Pages().front().Fields)
        EXPECT_FALSE(field.Visible) << field.Name;
    std::string focus;
    EXPECT_TRUE(model.Accept(focus));
}

TEST(ChannelPorts, DisplayNamesGiveTheBracketedPort)
{
    // The port is the text in brackets, accepted when it is a plain serial name such as COM5 or
    // ttyUSB0. A printer port, a pair like COM3<->COM4 and a name without brackets give no value.
    const struct {
        const char* Name;
        const char* Port; // nullptr: skipped
    } cases[] = {
        {"Communications Port (COM1)", "COM1"},
        {"ECP Printer Port (LPT1)", nullptr},
        {"USB Serial Port (COM5)", "COM5"},
        {"FT232R USB UART (ttyUSB0)", "ttyUSB0"},
        {"Virtual pair (COM3<->COM4)", nullptr},
        {"ttyS0", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> port = PortFromDisplayName(c.Name);
        EXPECT_EQ(port.has_value(), c.Port != nullptr) << c.Name;
        // Both sides are checked because the optional may be empty and the expected name null. A
        // mismatch between them has already been reported above.
        if (port && c.Port) {
            EXPECT_EQ(*port, c.Port) << c.Name;
        }
    }
}

TEST(ChannelPorts, TheSystemsPortsAreOffered)
{
    test::TempDir root;
    TClassesList classes(test::MakeFakeTtyTree(root.Path()));
    // Numbers within the names are compared as numbers: ttyS2 comes before ttyS10, which plain
    // text order would reverse.
    EXPECT_EQ(ListComPorts(classes), (TNames{"ttyACM0", "ttyS0", "ttyS2", "ttyS10", "ttyUSB0"}));
    TClassesList none(root.File("empty"));
    EXPECT_TRUE(ListComPorts(none).empty());
}

} // namespace
} // namespace quarn
