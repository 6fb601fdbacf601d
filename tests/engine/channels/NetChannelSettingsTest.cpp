// The stored form and the display texts of the TCP client, TCP server and
// SNMP channels; the SNMP channel's secrets never stand in a file in the clear.
#include "engine/channels/ChannelsList.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "foundation/AppSettings.h"
#include "foundation/Crypter.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// Puts the settings into a fresh document under one "channel" root and returns its text. The tests
// compare that text as a whole, so attribute order and spelling count as much as the values.
std::string SavedXml(const TChannel& channel)
{
    TXmlDocument doc;
    channel.SaveSettings(doc.append_child("channel"));
    return XMLToString(doc);
}

// The kind of channel is picked by the root's "type" attribute alone; the root's name plays no
// part, so the tests write "channel" and "c" alike. Text that does not parse is recorded as a
// failed expectation and the function goes on. When the factory gives no channel the result is
// null, so a caller that dereferences it at once has to name a known type.
std::unique_ptr<TChannel> Loaded(const std::string& xml)
{
    TXmlDocument doc;
    EXPECT_TRUE(LoadXMLFromString(doc, xml));
    std::unique_ptr<TChannel> channel =
        TChannelsList::CreateChannel(GetNodeAttribute(doc.document_element(), "type", std::string()));
    if (channel)
        channel->LoadSettings(doc.document_element());
    return channel;
}

// Gives the loaded channel as its concrete class, for checks of getters that belong to one kind.
// It has a value to return, so it reports a wrong kind by throwing, which gtest counts as a failed
// test.
template <class TKind>
std::unique_ptr<TKind> LoadedAs(const std::string& xml)
{
    std::unique_ptr<TChannel> channel = Loaded(xml);
    // A dynamic_cast of null gives null, so this one test catches both a missing channel and one
    // of another kind. It runs while the first pointer still owns the channel, which is therefore
    // freed when the exception leaves.
    if (!dynamic_cast<TKind*>(channel.get()))
        throw std::runtime_error("another kind of channel: " + xml);
    // Ownership passes from the base pointer to the typed one; the check above is what makes the
    // static_cast valid.
    return std::unique_ptr<TKind>(static_cast<TKind*>(channel.release()));
}

} // namespace

TEST(NetChannelSettings, NewChannelsAndEmptyElementsHaveTheirOwnDefaults)
{
    struct TCase {
        const char* Type;
        uint32_t Timeout, Interval, Delay;            // a new channel
        uint32_t ReadTimeout, ReadInterval, ReadDelay; // an element without them
        const char* Kind;
        std::string NewAddress, ReadAddress;
    };
    // There are two sets of defaults and both must be kept. A TCP client just made has a time-out
    // of 100 with interval and delay 0, while one read from an element that has only a type gets
    // 1000, 4 and 10. Bringing the two into line would change the meaning of stored files that
    // lack these attributes.
    const TCase cases[] = {
        {"ethernet", 100, 0, 0, 1000, 4, 10, "TCP client", "localhost:502", "localhost:502"},
        {"tcpserver", 100, 0, 0, 1000, 4, 10, "TCP server", "*:502", "*:502"},
        {"snmp", 5000, 0, 0, 1000, 4, 10, "SNMP", "localhost:161", "localhost:161"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Type);
        const std::unique_ptr<TChannel> made = TChannelsList::CreateChannel(c.Type);
        EXPECT_EQ(made->ChannelTypeString(), c.Kind);
        EXPECT_EQ(made->Timeout(), c.Timeout);
        EXPECT_EQ(made->Interval(), c.Interval);
        EXPECT_EQ(made->Delay(), c.Delay);
        EXPECT_EQ(made->AddressText(), c.NewAddress);
        EXPECT_FALSE(made->Connected());

        // The type is the only attribute here, so whatever the getters return below is the
        // loader's own fallback and not the constructor's value.
        const std::unique_ptr<TChannel> read = Loaded(std::string("<channel type=\"") + c.Type + "\"/>");
        EXPECT_EQ(read->Timeout(), c.ReadTimeout);
        EXPECT_EQ(read->Interval(), c.ReadInterval);
        EXPECT_EQ(read->Delay(), c.ReadDelay);
        EXPECT_EQ(read->AddressText(), c.ReadAddress);
    }

    TEthernetChannel client;
    EXPECT_TRUE(client.IPv4());
    EXPECT_EQ(client.ReconnectPeriod(), 30000u);
    TEthernetServerChannel server;
    EXPECT_EQ(server.InactivityPeriod(), 0u) << "a new server drops nobody";
    const auto readServer = LoadedAs<TEthernetServerChannel>("<c type=\"tcpserver\"/>");
    EXPECT_EQ(readServer->InactivityPeriod(), 600u) << "a file without it drops clients silent for 10 minutes";
    TSNMPChannel snmp;
    EXPECT_EQ(snmp.Version(), SNMP_V1);
    EXPECT_EQ(snmp.AtrLevel(), NoAuthNoPriv);
    EXPECT_EQ(snmp.AtrType(), AuthMD5);
    EXPECT_EQ(snmp.PrivacyType(), PrivDES);
    // These two values come from the program settings, so this check relies on every test that
    // changes them putting them back, as the next one does.
    EXPECT_EQ(snmp.ReadCommunity(), "tundra");
    EXPECT_EQ(snmp.WriteCommunity(), "glacier");
}

TEST(NetChannelSettings, TheDefaultCommunitiesAreProgramSettings)
{
    TAppSettings& settings = AppSettings();
    settings.snmpreadcommunity.set("site-read");
    settings.snmpwritecommunity.set("site-write");
    TSNMPChannel made;
    const auto read = LoadedAs<TSNMPChannel>("<c type=\"snmp\"/>");
    // The settings are put back before the checks, for two reasons. The object is shared with the
    // other tests, which expect these values; and both channels must still answer "site-read" and
    // "site-write" afterwards, which shows that a channel takes the communities when it is made or
    // loaded and does not look them up at each call.
    settings.snmpreadcommunity.set("tundra");
    settings.snmpwritecommunity.set("glacier");
    EXPECT_EQ(made.ReadCommunity(), "site-read");
    EXPECT_EQ(made.WriteCommunity(), "site-write");
    EXPECT_EQ(read->ReadCommunity(), "site-read");
    EXPECT_EQ(read->WriteCommunity(), "site-write");
}

TEST(NetChannelSettings, TheTcpElementsAreWrittenInOrderAndReadBack)
{
    TEthernetChannel client;
    client.SetName("Преобразователь");
    client.SetTimeout(300);
    client.SetHost("fe80::1");
    client.SetPort(4001);
    client.SetIPv4(false);
    client.SetReconnectPeriod(5000);
    // The whole element is compared, so an attribute renamed, moved or added fails here. Delay and
    // interval were not set and keep the 0 of a new channel; an IPv4 flag of false is written as
    // 0.
    EXPECT_EQ(SavedXml(client),
              "<channel name=\"Преобразователь\" timeout=\"300\" delay=\"0\" interval=\"0\" enableopc=\"-1\" "
              "description=\"\" enable_poll=\"-1\" type=\"ethernet\" host=\"fe80::1\" port=\"4001\" "
              "recperiod=\"5000\" ipv4=\"0\"/>");
    // Host and port are joined by a plain colon, and an IPv6 host gets no brackets.
    EXPECT_EQ(client.ShortDescription(), "Преобразователь (fe80::1:4001)");

    TEthernetServerChannel server;
    server.SetName("Модемы");
    server.SetPort(10502);
    server.SetInactivityPeriod(120);
    // A server has no host to store, so the element goes straight from its type to the port.
    EXPECT_EQ(SavedXml(server),
              "<channel name=\"Модемы\" timeout=\"100\" delay=\"0\" interval=\"0\" enableopc=\"-1\" "
              "description=\"\" enable_poll=\"-1\" type=\"tcpserver\" port=\"10502\" inactivity=\"120\"/>");
    // The short description shows the bare port, while the address text puts "*" in the host's
    // place.
    EXPECT_EQ(server.ShortDescription(), "Модемы (10502)");
    EXPECT_EQ(server.AddressText(), "*:10502");

    // The list's type is spelled out because the two addresses are pointers to different classes,
    // from which a braced list can deduce no common type.
    for (const TChannel* channel : std::initializer_list<const TChannel*>{&client, &server}) {
        // A loader that skipped an attribute would show up in the second save: a port of 4001, for
        // one, would come back as 502.
        const std::unique_ptr<TChannel> again = Loaded(SavedXml(*channel));
        EXPECT_EQ(SavedXml(*again), SavedXml(*channel));
        const std::unique_ptr<TChannel> clone = channel->CloneChannel(true);
        EXPECT_EQ(SavedXml(*clone), SavedXml(*channel));
        // A clone shares every stored setting with its source but must have a number of its own.
        EXPECT_NE(clone->UniqueNumber(), channel->UniqueNumber());
    }
}

TEST(NetChannelSettings, TheSnmpSecretsAreStoredEncipheredAndPlainOnesOfOlderFilesAreRead)
{
    TSNMPChannel channel;
    channel.SetName("Коммутатор");
    channel.SetHost("10.0.0.7");
    channel.SetPort(1161);
    channel.SetReadCommunity("public-ro");
    channel.SetWriteCommunity("private-rw");
    channel.SetVersion(SNMP_V3);
    channel.SetAtrLevel(AuthPriv);
    channel.SetAtrType(AuthSHA1);
    channel.SetPrivacyType(PrivAES);
    channel.SetUser("monitor");
    channel.SetPassword("пароль-длинный");
    const std::string xml = SavedXml(channel);
    for (const char* secret : {"public-ro", "private-rw", "пароль-длинный"})
        EXPECT_EQ(xml.find(secret), std::string::npos) << secret;
    TXmlDocument doc;
    ASSERT_TRUE(LoadXMLFromString(doc, xml));
    const TXmlNode node = doc.document_element();
    // The search above would also pass if the attributes were missing altogether. Deciphering them
    // shows that the values are there, and the Cyrillic password that bytes outside ASCII survive.
    EXPECT_EQ(DecryptPassword(GetNodeAttribute(node, "readcomm", std::string())), "public-ro");
    EXPECT_EQ(DecryptPassword(GetNodeAttribute(node, "password", std::string())), "пароль-длинный");
    // The numbers are the stored form: version 3, level AuthPriv as 2, AuthSHA1 as 1 and PrivAES
    // as 2. Renumbering them would make existing files read as other settings. The fallback is 0
    // and no expected value is 0, so a missing attribute fails too.
    EXPECT_EQ(GetNodeAttribute(node, "snmpversion", 0), 3);
    EXPECT_EQ(GetNodeAttribute(node, "atrlevel", 0), 2);
    EXPECT_EQ(GetNodeAttribute(node, "atrtype", 0), 1);
    EXPECT_EQ(GetNodeAttribute(node, "privtype", 0), 2);
    EXPECT_EQ(channel.ShortDescription(), "Коммутатор (10.0.0.7:1161)");

    const auto loaded = LoadedAs<TSNMPChannel>(xml);
    const TSNMPChannel& again = *loaded;
    EXPECT_EQ(again.ReadCommunity(), "public-ro");
    EXPECT_EQ(again.WriteCommunity(), "private-rw");
    EXPECT_EQ(again.Password(), "пароль-длинный");
    EXPECT_EQ(again.User(), "monitor");
    EXPECT_EQ(again.PrivacyType(), PrivAES);
    const std::unique_ptr<TChannel> clone = again.CloneChannel(false);
    EXPECT_EQ(dynamic_cast<TSNMPChannel&>(*clone).Password(), "пароль-длинный");

    // An older file: plain values, and an empty password that was stored enciphered.
    const auto older = LoadedAs<TSNMPChannel>(
        "<c type=\"snmp\" readcomm=\"public\" writecomm=\"\" password=\"" + EncryptPassword("") + "\"/>");
    const TSNMPChannel& old = *older;
    EXPECT_EQ(old.ReadCommunity(), "public");
    // An attribute that is present but empty is a value of its own and does not fall back on the
    // default "glacier".
    EXPECT_EQ(old.WriteCommunity(), "");
    EXPECT_EQ(old.Password(), "");
    // The quotes are part of the search, so it matches only a whole attribute value equal to the
    // plain community.
    EXPECT_EQ(SavedXml(old).find("\"public\""), std::string::npos) << "saving enciphers it";
}

TEST(NetChannelSettings, UnreadableAttributesGiveTheirDefaults)
{
    struct TCase {
        const char* Xml;
        std::function<bool(const TChannel&)> Holds;
    };
    // Lets a row state its check on the concrete class while the table stores a predicate on the
    // base. The cast is to a reference, so a channel of another kind throws std::bad_cast.
    auto snmp = [](auto check) {
        return [check](const TChannel& c) { return check(dynamic_cast<const TSNMPChannel&>(c)); };
    };
    auto client = [](auto check) {
        return [check](const TChannel& c) { return check(dynamic_cast<const TEthernetChannel&>(c)); };
    };
    // Numbers out of range are replaced by the default and not cut to fit: port 70000 gives 161,
    // where a cut to 16 bits would give 4464, and -3 gives 502. The version 3 row is the
    // counterpart that must be taken as it stands.
    const TCase cases[] = {
        {"<c type=\"snmp\" snmpversion=\"2\"/>", snmp([](const TSNMPChannel& c) { return c.Version() == SNMP_V1; })},
        {"<c type=\"snmp\" snmpversion=\"3\"/>", snmp([](const TSNMPChannel& c) { return c.Version() == SNMP_V3; })},
        {"<c type=\"snmp\" atrlevel=\"7\"/>", snmp([](const TSNMPChannel& c) { return c.AtrLevel() == NoAuthNoPriv; })},
        {"<c type=\"snmp\" privtype=\"-1\"/>", snmp([](const TSNMPChannel& c) { return c.PrivacyType() == PrivDES; })},
        {"<c type=\"snmp\" port=\"70000\"/>", snmp([](const TSNMPChannel& c) { return c.Port() == 161; })},
        {"<c type=\"ethernet\" port=\"-3\"/>", client([](const TEthernetChannel& c) { return c.Port() == 502; })},
        {"<c type=\"ethernet\" ipv4=\"yes\"/>", client([](const TEthernetChannel& c) { return c.IPv4(); })},
        {"<c type=\"ethernet\" recperiod=\"soon\"/>",
         client([](const TEthernetChannel& c) { return c.ReconnectPeriod() == 30000; })},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Xml);
        const std::unique_ptr<TChannel> channel = Loaded(c.Xml);
        // Stops the test here on null, since the next line dereferences the channel.
        ASSERT_NE(channel, nullptr);
        EXPECT_TRUE(c.Holds(*channel));
    }
}

TEST(NetChannelSettings, AReconnectIsNeededForANewAddressOnly)
{
    struct TCase {
        const char* Name;
        std::function<void(TEthSettings&)> Change;
        bool Reconnect;
    };
    // "LOCALHOST" differs from "localhost" in case only and still counts as a new address, so
    // hosts are compared letter for letter.
    const TCase cases[] = {
        {"host", [](TEthSettings& s) { s.SetHost("LOCALHOST"); }, true},
        {"port", [](TEthSettings& s) { s.SetPort(503); }, true},
        {"family", [](TEthSettings& s) { s.SetIPv4(false); }, true},
        {"reconnect period", [](TEthSettings& s) { s.SetReconnectPeriod(1); }, false},
        {"time-out", [](TEthSettings& s) { s.SetTimeout(7); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEthSettings before;
        before.SetHost("localhost");
        before.SetPort(502);
        before.SetIPv4(true);
        TEthSettings after;
        // Assign makes the two equal, so the row's change is the only difference left. The rows
        // that expect no reconnect also show that this Assign by itself leaves none pending.
        after.Assign(before);
        c.Change(after);
        // Holds in every row: a changed time-out makes the settings different although the
        // connection may stay.
        EXPECT_FALSE(after.IsSame(before));
        EXPECT_EQ(after.NeedReconect(), c.Reconnect);
    }
    // The same object is changed in two steps, and the order matters: once the port has changed, a
    // reconnect is due and the effect of the inactivity period alone could no longer be seen.
    TEthServerSettings server, moved;
    server.SetPort(502);
    moved.Assign(server);
    moved.SetInactivePeriod(60);
    EXPECT_FALSE(moved.IsSame(server));
    EXPECT_FALSE(moved.NeedReconect()) << "a new inactivity period keeps the port";
    moved.SetPort(503);
    EXPECT_FALSE(moved.IsSame(server));
    EXPECT_TRUE(moved.NeedReconect());
}

} // namespace quarn
