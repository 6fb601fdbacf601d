/*
 * Checks the texts, the list model and the converter control behind the main window's small
 * windows by calling them directly, without opening a window. The helpers create channels and
 * devices, hand them over to a TConfiguration and return plain pointers for the checks. A test
 * that creates devices registers the Modbus driver first. Results are compared as exact texts or
 * lists, so the order of rows counts too. In the test of devices by channel one model is carried
 * through all the steps, and each step builds on the choice and the sorting left by the one
 * before.
 */
#include "gui/main/SmallWindows.h"

#include "drivers/modbus/ModbusDriver.h"
#include "drivers/modbus/pr6100/ProstarDevice.h"
#include "engine/Configuration.h"
#include "engine/Device.h"
#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SerialChannel.h"

#include <gtest/gtest.h>

namespace quarn {

namespace {

// The configuration takes the channel over; the returned pointer is good only as long as the
// channel stays in its list.
TEthernetChannel* AddTcp(TConfiguration& config, const std::string& name, const std::string& host, uint16_t port)
{
    auto* channel = new TEthernetChannel;
    channel->SetName(name);
    channel->SetHost(host);
    channel->SetPort(port);
    config.Channels().Add(channel);
    return channel;
}

TDevice* AddDevice(TConfiguration& config, const std::string& name, TChannel* main, TChannel* reserve = nullptr)
{
    // The device type is found by name, so RegisterModbusDriver() has to run before this helper is
    // called.
    std::unique_ptr<TDevice> device = config.CreateDevice(std::string("modbus"));
    device->SetName(name);
    device->SetChannelsList(&config.Channels());
    device->SetChannel(TDevice::kMainChannel, main);
    if (reserve)
        device->SetChannel(TDevice::kReserveChannel, reserve);
    // The pointer is taken before release(), which leaves the unique_ptr empty.
    TDevice* raw = device.get();
    config.Devices().Add(device.release());
    return raw;
}

std::vector<std::string> Names(const std::vector<TDevice*>& devices)
{
    std::vector<std::string> names;
    for (const TDevice* device : devices)
        names.push_back(device->Name());
    return names;
}

} // namespace

// 90061 is 86400 + 3600 + 60 + 1, one of each unit. 86399 is the last second before a day is full,
// and 400 days show that days are not gathered into larger units.
TEST(SmallWindows, WorkTimeSplitsIntoDaysHoursMinutesAndSeconds)
{
    struct {
        int64_t Seconds;
        const char* Text;
    } cases[] = {
        {0, "0 д. 0 ч. 0 м. 0 с."},
        {59, "0 д. 0 ч. 0 м. 59 с."},
        {3600, "0 д. 1 ч. 0 м. 0 с."},
        {86399, "0 д. 23 ч. 59 м. 59 с."},
        {90061, "1 д. 1 ч. 1 м. 1 с."},
        {400 * 86400 + 5, "400 д. 0 ч. 0 м. 5 с."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatWorkTime(c.Seconds), c.Text) << c.Seconds;
}

TEST(SmallWindows, StatisticsCountTheConfigurationAndTheClients)
{
    RegisterModbusDriver();
    TConfiguration config;
    TChannel* a = AddTcp(config, "A", "127.0.0.1", 502);
    AddDevice(config, "PLC", a);
    AddDevice(config, "PLC2", a);
    // The devices bring system tags of their own, so the number is read from the configuration and
    // not written down here. The check below makes sure that it is not 0, which would prove
    // nothing.
    const int tags = config.Devices().AllTAgsCount();
    ASSERT_GT(tags, 0) << "system tags count";
    // The start time is a count of days with the time as a fraction: 45000 gives 15.03.2023 and
    // the half gives 12:00:00.
    const std::vector<std::string> lines = StatisticLines(&config, 3, 45000.5, 90061);
    EXPECT_EQ(lines, (std::vector<std::string>{"Количество устройств: 2", "Количество каналов: 1",
                                               "Количество тегов (включая системные): " + std::to_string(tags),
                                               "Время запуска: 15.03.2023 12:00:00", "Время работы: 1 д. 1 ч. 1 м. 1 с.",
                                               "Количество подключенных OPC клиентов: 3"}));
}

// Each row has a name, an address and a port. A serial channel puts its port name in the address
// column and leaves the port empty; a server channel has a port but no address.
TEST(SmallWindows, ChannelRowsShowAddressAndPortByKind)
{
    TConfiguration config;
    AddTcp(config, "A", "10.0.0.5", 502);
    auto* serial = new TSerialChannel;
    serial->SetName("B");
    serial->SetPortName("ttyUSB0");
    config.Channels().Add(serial);
    auto* server = new TEthernetServerChannel;
    server->SetName("C");
    server->SetPort(4001);
    config.Channels().Add(server);
    EXPECT_EQ(ChannelRowTexts(*config.Channels().GetChannel(0)), (std::vector<std::string>{"A", "10.0.0.5", "502"}));
    EXPECT_EQ(ChannelRowTexts(*serial), (std::vector<std::string>{"B", "ttyUSB0", ""}));
    EXPECT_EQ(ChannelRowTexts(*server), (std::vector<std::string>{"C", "", "4001"}));
}

TEST(SmallWindows, DevicesOfAChannelAreThoseWhoseMainChannelItIs)
{
    RegisterModbusDriver();
    TConfiguration config;
    TChannel* a = AddTcp(config, "A", "127.0.0.1", 502);
    // Port 7 against 502 lets the sort by port below tell numbers from text.
    TChannel* b = AddTcp(config, "b", "127.0.0.2", 7);
    AddDevice(config, "OnA", a);
    // A reserve channel does not count: this device must show under "b" only, and the next one
    // under "A" only.
    AddDevice(config, "OnBReserveA", b, a);
    AddDevice(config, "AlsoOnA", a, b);
    TDevicesByChannelModel model(&config);
    model.FillChannels();
    ASSERT_EQ(model.Channels().size(), 2u);
    EXPECT_TRUE(model.Devices().empty()) << "nothing chosen yet";
    model.ChooseChannel(0);
    EXPECT_EQ(Names(model.Devices()), (std::vector<std::string>{"OnA", "AlsoOnA"}));
    model.ChooseChannel(1);
    EXPECT_EQ(Names(model.Devices()), (std::vector<std::string>{"OnBReserveA"}));

    // A new device on the chosen channel shows at the devices notice.
    AddDevice(config, "Late", b);
    model.FillDevices();
    EXPECT_EQ(Names(model.Devices()), (std::vector<std::string>{"OnBReserveA", "Late"}));

    // Sorting turns the order at each click and keeps the choice.
    model.SortBy(0);
    EXPECT_EQ(ChannelRowTexts(*model.Channels()[0])[0], "b") << "descending first, case ignored";
    // "b" was row 1 and is row 0 after the sort, so the choice follows the channel and not the row
    // number.
    EXPECT_EQ(model.ChosenRow(), 0);
    model.SortBy(0);
    EXPECT_EQ(ChannelRowTexts(*model.Channels()[0])[0], "A");
    // A new column starts descending again. By number 502 comes before 7, whereas as text "7"
    // would come first.
    model.SortBy(2);
    EXPECT_EQ(ChannelRowTexts(*model.Channels()[0])[2], "502") << "by number";

    // The shown channel deleted: its devices go at the channels notice.
    config.Channels().Remove(b);
    model.FillChannels();
    EXPECT_EQ(model.Channels().size(), 1u);
    // With the chosen channel gone the choice is cleared as a whole: row -1, no devices and a zero
    // GUID. The choice does not slide to the remaining channel.
    EXPECT_EQ(model.ChosenRow(), -1);
    EXPECT_TRUE(model.Devices().empty());
    EXPECT_EQ(model.SelectedChannel(), TGUID{});
    model.ChooseChannel(5); // a row that is not there
    EXPECT_TRUE(model.Devices().empty());

    // The list replaced without a notice (a configuration loaded): a click
    // or a sort works on the channels there are now, never on freed ones.
    config.Channels().Remove(a);
    // The model has not been refilled since "A" was removed, so its own list is out of date here.
    // Choosing a row must first take the channels from the configuration.
    TChannel* c = AddTcp(config, "C", "127.0.0.3", 9);
    model.ChooseChannel(0);
    EXPECT_EQ(model.Channels(), (std::vector<TChannel*>{c}));
    EXPECT_EQ(model.SelectedChannel(), c->UniqueNumber());
    model.SortBy(1);
    EXPECT_EQ(model.Channels(), (std::vector<TChannel*>{c}));
}

// Without an address the caption stays plain text. With one, "&" in the address and "<" in the
// caption are escaped, or they would break the markup.
TEST(SmallWindows, AboutLinksNeedAnAddress)
{
    EXPECT_EQ(LinkText("Сайт", ""), "Сайт");
    EXPECT_EQ(LinkText("a<b", "https://example.org/?a=1&b=2"),
              "<a href=\"https://example.org/?a=1&amp;b=2\">a&lt;b</a>");
    // rfind with position 0 looks only at the start of the text, so 0 means that the line begins
    // with this prefix.
    EXPECT_EQ(AboutVersionLine().rfind("Версия продукта: ", 0), 0u);
}

TEST(SmallWindows, TheConverterGetsItsFrequencyBeforeItsStartAndNothingForABadNumber)
{
    RegisterModbusDriver();
    TConfiguration config;
    const auto makeConverter = [&config] {
        std::unique_ptr<TDevice> device = config.CreateDevice(std::string("pr6100"));
        // The real type is checked before the static_cast below relies on it.
        EXPECT_NE(dynamic_cast<TProstarPR6100*>(device.get()), nullptr);
        return std::unique_ptr<TProstarPR6100>(static_cast<TProstarPR6100*>(device.release()));
    };
    // The converter made here lives until the end of the whole expression, long enough for its
    // text to be read.
    EXPECT_EQ(TPR6100Control(*makeConverter()).FrequencyText(), "0");

    struct {
        const char* Text;
        // The comma, the empty text, the letters and a number too large for a double are refused.
        // The good case comes last, because the checks after the loop use the converter that it
        // leaves behind.
        bool Written;
    } cases[] = {{"50,5", false}, {"", false}, {"abc", false}, {"1e400", false}, {"50.5", true}};
    std::unique_ptr<TProstarPR6100> converter;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        // Each case gets a new converter, so a value or a start written by one case cannot pass
        // for the result of the next.
        converter = makeConverter();
        TPR6100Control control(*converter);
        EXPECT_EQ(TPR6100Control::FrequencyValid(c.Text), c.Written);
        // A refused text must leave the frequency as it was, so the value before the call is what
        // it is compared with.
        const double before = converter->FreqTag()->WriteValue().AsDouble();
        EXPECT_EQ(control.Start(c.Text), c.Written);
        EXPECT_DOUBLE_EQ(converter->FreqTag()->WriteValue().AsDouble(), c.Written ? 50.5 : before);
        EXPECT_EQ(converter->StartTag()->WriteValue().AsBoolean(), c.Written);
    }
    TPR6100Control control(*converter);
    // The value is stored as a 4-byte float. 50.5 has an exact form in it, so the comparison as
    // double in the loop holds as well.
    EXPECT_EQ(converter->FreqTag()->WriteValue().VType(), VT_R4);
    EXPECT_FLOAT_EQ(static_cast<float>(converter->FreqTag()->WriteValue().AsDouble()), 50.5f);
    EXPECT_TRUE(converter->StartTag()->WriteValue().AsBoolean());
    // Stopping clears only the start tag; the frequency stays for the next start.
    control.Stop();
    EXPECT_FALSE(converter->StartTag()->WriteValue().AsBoolean());
    EXPECT_FLOAT_EQ(static_cast<float>(converter->FreqTag()->WriteValue().AsDouble()), 50.5f) << "untouched";
}

} // namespace quarn
