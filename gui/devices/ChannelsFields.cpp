/*
 * Fills the form of the channels editor, field by field in the order of the Add calls. Getters
 * read the focused channel and fall back to a neutral value when there is none or it is of another
 * kind; setters go through the selected channels, the name being the exception. Small lambdas
 * build families of similar fields from member pointers or functions, and a last pass over the
 * form gives a visibility rule to the fields that set none. The callbacks capture the model by
 * pointer, so it must stay at the same address as long as its form is in use.
 */
#include "gui/devices/ChannelsModel.h"

#include "engine/channels/EthernetChannel.h"
#include "engine/channels/EthernetServerChannel.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"

#include <algorithm>
#include <limits>

// The channels editor's fields: what each shows of the focused channel and
// writes into every selected one, and when it is offered.
namespace quarn {

namespace {

// Held in 64 bits like the form's numbers, so the whole uint32_t range can be compared and passed
// without overflow.
constexpr int64_t kMaxUInt32 = std::numeric_limits<uint32_t>::max();

// The order is that of the list on screen; BaudRateTexts and speed.Values both rely on it.
const std::vector<int64_t> kBaudRates = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                         19200, 38400, 56000, 57600, 115200, 128000, 256000};
// Has to be one of kBaudRates, because the speed field falls back to it when the stored rate is
// not in the list.
constexpr int64_t kDefaultBaudRate = 9600;

// One text for each rate, in the same order, since the position is what ties a text to its number
// in speed.Values.
std::vector<std::string> BaudRateTexts()
{
    std::vector<std::string> texts;
    for (int64_t rate : kBaudRates)
        texts.push_back(std::to_string(rate));
    return texts;
}

// A stored index shown by a list of Count items; anything else shows the first.
int64_t IndexOrFirst(int64_t value, int64_t count) { return value >= 0 && value < count ? value : 0; }

} // namespace

// FPorts has to hold the port names before this runs, as they are handed to the port field here.
// All fields must land on the last page of the form, because the closing loop looks only at that
// page.
void TChannelsModel::DeclareFields()
{
    // These predicates are stored in the fields and evaluated when the form asks, so they follow
    // the selection as it changes and not as it was at declaration.
    const auto any = [this] { return AnySelected(); };
    const auto same = [this] { return SameKind(); };
    // Makes a predicate for one channel type: kind(ctSerial) returns a function that calls
    // ShowsKind(ctSerial) each time it is asked.
    const auto kind = [this](TChannelType type) { return [this, type] { return ShowsKind(type); }; };
    const auto texts = [this] { TextsChanged(); };
    // A timing number: any value the setting holds.
    const auto timing = [this, any](const char* name, const char* caption, const char* hint,
                                    uint32_t (TChannel::*get)() const, void (TChannel::*set)(uint32_t)) {
        // The member pointers belong to the base class TChannel, so one helper serves channels of
        // every kind without a cast. With no focused channel the field shows 0.
        TFormField field = OnChange(IntegerField(
            name, caption, 0, kMaxUInt32, [this, get] { return FFocused ? int64_t((FFocused->*get)()) : 0; },
            [this, set](int64_t value) {
                // The upper limit of the field equals the largest uint32_t, so a value within the
                // range, up to 4294967295, survives the cast unchanged.
                for (TChannel* channel : FSelected)
                    (channel->*set)(static_cast<uint32_t>(value));
            }));
        field.Hint = hint;
        // Setting a rule here makes the closing loop pass over the timing fields; otherwise they
        // would fall into its last branch and show for SNMP channels only.
        field.VisibleWhen = any;
        return field;
    };

    TFormField name = OnChange(TextField(
        "NameEdit", "Название", [this] { return FFocused ? FFocused->Name() : std::string(); },
        [this](const std::string& text) {
            // Unlike the other setters this one writes to the focused channel alone, since a name
            // shared by the whole selection could not be unique.
            if (FFocused)
                FFocused->SetName(text);
        }));
    name.Hint = "Уникальное название канала связи";
    name.Check = [this](const std::string& text) { return CheckName(text); };
    name.Changed = texts;
    name.VisibleWhen = same;
    // With several channels of one kind selected the name stays visible but cannot be edited.
    name.EnabledWhen = [this] { return FSelected.size() == 1; };
    FForm.Add(std::move(name));

    TFormField opc = OnChange(CheckField(
        "EnableOPCBox", "Разрешить доступ по OPC", [this] { return FFocused && FFocused->EnableOPC(); },
        [this](bool value) {
            for (TChannel* channel : FSelected) {
                channel->SetEnableOPC(value);
                // Without OPC access nothing could switch the polling back on.
                if (!value)
                    channel->SetEnableDevices(true);
            }
            // The loop has changed the channels only; the form keeps its own state of the polling
            // box, which must be set to match. The box is declared after this field, but it is
            // looked up by name when the setter runs, and by then it exists.
            if (!value)
                FForm.Field("EnableDevicesBox").Checked = true;
        }));
    opc.VisibleWhen = any;
    FForm.Add(std::move(opc));
    TFormField devices = OnChange(CheckField(
        "EnableDevicesBox", "Разрешить опрос устройств", [this] { return FFocused && FFocused->EnableDevices(); },
        [this](bool value) {
            for (TChannel* channel : FSelected)
                channel->SetEnableDevices(value);
        }));
    devices.VisibleWhen = any;
    // Asks the box on the form and not the channel. Together with the setter above, switching OPC
    // off leaves the polling box checked and locked.
    devices.EnabledWhen = [this] { return FForm.Field("EnableOPCBox").Checked; };
    FForm.Add(std::move(devices));

    // Serial port.
    TFormField port = OnChange(TextField(
        "ComPortBox", "COM порт",
        [this] { return FocusedAs<TSerialChannel>() ? FocusedAs<TSerialChannel>()->PortName() : std::string(); },
        [this](const std::string& text) { ForSelected<TSerialChannel>([&](TSerialChannel& c) { c.SetPortName(text); }); }));
    port.Items = FPorts;
    port.Hint = "Выбирите COM порт или введите название порта вручную";
    port.Changed = texts;
    FForm.Add(std::move(port));
    TFormField speed = OnChange(ChoiceField(
        "SpeedBox", "Скорость передачи", BaudRateTexts(),
        [this]() -> int64_t {
            const auto* serial = FocusedAs<TSerialChannel>();
            const int64_t rate = serial ? serial->BaudRate() : kDefaultBaudRate;
            // A stored rate that the list lacks, say 74880, is shown as 9600. Reading does not
            // touch the channel, which keeps its own rate until the setter runs.
            return std::count(kBaudRates.begin(), kBaudRates.end(), rate) ? rate : kDefaultBaudRate;
        },
        [this](int64_t rate) {
            ForSelected<TSerialChannel>([&](TSerialChannel& c) { c.SetBaudRate(static_cast<uint32_t>(rate)); });
        }));
    // With Values the getter and setter deal in rates and not in list positions: choosing "9600",
    // at position 6, passes 9600 to SetBaudRate.
    speed.Values = kBaudRates;
    FForm.Add(std::move(speed));
    // Here the list position itself is what the channel stores: "четный" is item 2 of the parity
    // list and is written as 2. Items therefore must not be reordered, and a new one can only go
    // at the end without changing the meaning of stored settings.
    const auto serialChoice = [this](const char* name, const char* caption, std::vector<std::string> items,
                                     uint8_t (TSerialChannel::*get)() const, void (TSerialChannel::*set)(uint8_t),
                                     bool firstForOthers) {
        // Taken before items is moved into the field, after which its size could no longer be
        // relied on.
        const auto count = static_cast<int64_t>(items.size());
        return OnChange(ChoiceField(
            name, caption, std::move(items),
            [this, get, count, firstForOthers]() -> int64_t {
                const auto* serial = FocusedAs<TSerialChannel>();
                const int64_t value = serial ? (serial->*get)() : 0;
                // For parity and stop bits an index outside the list shows the first item, so a
                // stored 3 appears as 0. The DTR and RTS fields pass false and get the stored
                // number as it is.
                return firstForOthers ? IndexOrFirst(value, count) : value;
            },
            [this, set](int64_t value) {
                ForSelected<TSerialChannel>([&](TSerialChannel& c) { (c.*set)(static_cast<uint8_t>(value)); });
            }));
    };
    FForm.Add(serialChoice("ParityBox", "Бит паритета", {"нет", "нечетный", "четный"}, &TSerialChannel::Parity,
                           &TSerialChannel::SetParity, true));
    FForm.Add(serialChoice("StopBitsBox", "Стоп биты", {"1", "1,5", "2"}, &TSerialChannel::StopBits,
                           &TSerialChannel::SetStopBits, true));
    FForm.Add(serialChoice("DTRBox", "DTR", {"DISABLE", "ENABLE", "HANDSHAKE"}, &TSerialChannel::DTRMode,
                           &TSerialChannel::SetDTRMode, false));
    FForm.Add(serialChoice("RTSBox", "RTS", {"DISABLE", "ENABLE", "HANDSHAKE", "TOGGLE"}, &TSerialChannel::RTSMode,
                           &TSerialChannel::SetRTSMode, false));
    const auto serialCheck = [this](const char* name, const char* caption, bool (TSerialChannel::*get)() const,
                                    void (TSerialChannel::*set)(bool)) {
        // The test before && keeps the member pointer from being called through a null channel,
        // and the box is then simply unchecked.
        return OnChange(CheckField(
            name, caption, [this, get] { return FocusedAs<TSerialChannel>() && (FocusedAs<TSerialChannel>()->*get)(); },
            [this, set](bool value) { ForSelected<TSerialChannel>([&](TSerialChannel& c) { (c.*set)(value); }); }));
    };
    FForm.Add(serialCheck("CTSBox", "CTS", &TSerialChannel::CTSEnable, &TSerialChannel::SetCTSEnable));
    FForm.Add(serialCheck("DSRBox", "DSR", &TSerialChannel::DSREnable, &TSerialChannel::SetDSREnable));

    // A port number: 0 and numbers beyond 16 bits name no port.
    const auto portField = [texts](const char* name, const char* hint, std::function<int64_t()> get,
                                   std::function<void(int64_t)> set) {
        // The range 1 to 65535 keeps the setters' casts to uint16_t lossless. The getters return
        // 0, which is outside that range, when the focused channel is not of the field's kind.
        TFormField field = OnChange(IntegerField(name, "Порт", 1, 65535, std::move(get), std::move(set)));
        field.Hint = hint;
        field.Changed = texts;
        return field;
    };

    // TCP client.
    TFormField ip = OnChange(TextField(
        "IPEdit", "IP адрес",
        [this] { return FocusedAs<TEthernetChannel>() ? FocusedAs<TEthernetChannel>()->Host() : std::string(); },
        [this](const std::string& text) { ForSelected<TEthernetChannel>([&](TEthernetChannel& c) { c.SetHost(text); }); }));
    ip.Hint = "IP адрес по которому устанавливается соединение";
    ip.Changed = texts;
    FForm.Add(std::move(ip));
    FForm.Add(portField(
        "PortEdit", "IP порт по которому устанавливается соединение",
        [this] { return FocusedAs<TEthernetChannel>() ? int64_t(FocusedAs<TEthernetChannel>()->Port()) : 0; },
        [this](int64_t value) {
            ForSelected<TEthernetChannel>([&](TEthernetChannel& c) { c.SetPort(static_cast<uint16_t>(value)); });
        }));
    TFormField reconnect = OnChange(IntegerField(
        "ReconnectEdit", "Период соединения, мс", 0, kMaxUInt32,
        [this] { return FocusedAs<TEthernetChannel>() ? int64_t(FocusedAs<TEthernetChannel>()->ReconnectPeriod()) : 0; },
        [this](int64_t value) {
            ForSelected<TEthernetChannel>(
                [&](TEthernetChannel& c) { c.SetReconnectPeriod(static_cast<uint32_t>(value)); });
        }));
    reconnect.Hint = "Период с которым OPC сервер пытается переустановить соединение";
    FForm.Add(std::move(reconnect));
    // The channel stores the opposite flag, so both the getter and the setter negate it; change
    // them together. The null test stays outside the negation, so that without a TCP client
    // channel the box is unchecked.
    FForm.Add(OnChange(CheckField(
        "IPv6CheckBox", "IPv6", [this] { return FocusedAs<TEthernetChannel>() && !FocusedAs<TEthernetChannel>()->IPv4(); },
        [this](bool value) { ForSelected<TEthernetChannel>([&](TEthernetChannel& c) { c.SetIPv4(!value); }); })));

    // TCP server.
    FForm.Add(portField(
        "ServerPortEdit", "",
        [this] {
            return FocusedAs<TEthernetServerChannel>() ? int64_t(FocusedAs<TEthernetServerChannel>()->Port()) : 0;
        },
        [this](int64_t value) {
            ForSelected<TEthernetServerChannel>(
                [&](TEthernetServerChannel& c) { c.SetPort(static_cast<uint16_t>(value)); });
        }));
    // The number goes to the channel as typed, with no conversion: seconds here, while the
    // reconnect period of the TCP client is in milliseconds.
    TFormField inactive = OnChange(IntegerField(
        "InactivePeriodEdit", "Период неактивности, сек", 0, kMaxUInt32,
        [this] {
            return FocusedAs<TEthernetServerChannel>()
                       ? int64_t(FocusedAs<TEthernetServerChannel>()->InactivityPeriod())
                       : 0;
        },
        [this](int64_t value) {
            ForSelected<TEthernetServerChannel>(
                [&](TEthernetServerChannel& c) { c.SetInactivityPeriod(static_cast<uint32_t>(value)); });
        }));
    inactive.Hint = "Допустимое время неактивности прибора";
    FForm.Add(std::move(inactive));

    // SNMP agent.
    const auto snmpText = [this](const char* name, const char* caption, const std::string& (TSNMPChannel::*get)() const,
                                 void (TSNMPChannel::*set)(std::string)) {
        // The getters return references, but the conditional with an empty std::string yields a
        // value, so the form receives a copy that does not depend on the channel.
        return OnChange(TextField(
            name, caption,
            [this, get] { return FocusedAs<TSNMPChannel>() ? (FocusedAs<TSNMPChannel>()->*get)() : std::string(); },
            [this, set](const std::string& text) { ForSelected<TSNMPChannel>([&](TSNMPChannel& c) { (c.*set)(text); }); }));
    };
    TFormField snmpHost = snmpText("IPEditSNMP", "IP адрес", &TSNMPChannel::Host, &TSNMPChannel::SetHost);
    snmpHost.Changed = texts;
    FForm.Add(std::move(snmpHost));
    FForm.Add(portField(
        "PortEditSNMP", "", [this] { return FocusedAs<TSNMPChannel>() ? int64_t(FocusedAs<TSNMPChannel>()->Port()) : 0; },
        [this](int64_t value) {
            ForSelected<TSNMPChannel>([&](TSNMPChannel& c) { c.SetPort(static_cast<uint16_t>(value)); });
        }));
    TFormField version = OnChange(ChoiceField(
        "SNMPProtocolBox", "Протокол", {"Версия 1", "Версия 2c", "Версия 3"},
        [this] { return FocusedAs<TSNMPChannel>() ? int64_t(FocusedAs<TSNMPChannel>()->Version()) : 0; },
        [this](int64_t value) {
            ForSelected<TSNMPChannel>([&](TSNMPChannel& c) { c.SetVersion(static_cast<int32_t>(value)); });
        }));
    // The stored numbers are the version codes of the SNMP message, which skip 2: the items at
    // positions 0, 1 and 2 are written as 0, 1 and 3. The rule for the SNMPv3 fields below
    // compares with this 3.
    version.Values = {0, 1, 3};
    FForm.Add(std::move(version));
    TFormField readCommunity =
        snmpText("CommunityReadEdit", "Чтение", &TSNMPChannel::ReadCommunity, &TSNMPChannel::SetReadCommunity);
    // The write community carries the same string; the two must stay equal, spaces included, to
    // name one group.
    readCommunity.Group = " Community ";
    FForm.Add(std::move(readCommunity));
    TFormField writeCommunity =
        snmpText("CommunityWriteEdit", "Запись", &TSNMPChannel::WriteCommunity, &TSNMPChannel::SetWriteCommunity);
    writeCommunity.Group = " Community ";
    FForm.Add(std::move(writeCommunity));
    // Takes functions instead of member pointers because these settings are enums and need a cast
    // in each direction. The get function is called only with a channel that exists, so it may
    // take a reference.
    const auto v3Choice = [this](const char* name, const char* caption, std::vector<std::string> items,
                                 std::function<int64_t(const TSNMPChannel&)> get,
                                 std::function<void(TSNMPChannel&, int64_t)> set) {
        return OnChange(ChoiceField(
            name, caption, std::move(items),
            [this, get] { return FocusedAs<TSNMPChannel>() ? get(*FocusedAs<TSNMPChannel>()) : 0; },
            [this, set](int64_t value) { ForSelected<TSNMPChannel>([&](TSNMPChannel& c) { set(c, value); }); }));
    };
    // The position in the list is cast straight to the enum, here and in the two choices below:
    // "AES", item 2, becomes the TV3Priv of value 2. The order of the texts must therefore follow
    // the enum values.
    FForm.Add(v3Choice(
        "SNMPCryptTypeBox", "Шифрование", {"Без шифрования", "Авторизация без шифрования", "Авторизация с шифрованием"},
        [](const TSNMPChannel& c) { return int64_t(c.AtrLevel()); },
        [](TSNMPChannel& c, int64_t value) { c.SetAtrLevel(static_cast<TV3Flags>(value)); }));
    FForm.Add(snmpText("SNMPUserEdit", "Пользователь", &TSNMPChannel::User, &TSNMPChannel::SetUser));
    TFormField password = snmpText("SNMPPasswordEdit", "Пароль", &TSNMPChannel::Password, &TSNMPChannel::SetPassword);
    password.Masked = true;
    FForm.Add(std::move(password));
    FForm.Add(v3Choice(
        "SNMPAutorizationBox", "Тип авторизации", {"MD5", "SHA1"}, [](const TSNMPChannel& c) { return int64_t(c.AtrType()); },
        [](TSNMPChannel& c, int64_t value) { c.SetAtrType(static_cast<TV3Auth>(value)); }));
    FForm.Add(v3Choice(
        "SNMPCryptBox", "Алгоритм шифрования", {"DES", "3DES", "AES"},
        [](const TSNMPChannel& c) { return int64_t(c.PrivacyType()); },
        [](TSNMPChannel& c, int64_t value) { c.SetPrivacyType(static_cast<TV3Priv>(value)); }));

    // Timing, for every kind.
    FForm.Add(timing("TimeoutEdit", "Таймаут, мс", "Время ожидания ответа", &TChannel::Timeout, &TChannel::SetTimeout));
    FForm.Add(timing("DelayEdit", "Задержка, мс", "Задержка перед отправкой следующего пакета", &TChannel::Delay,
                     &TChannel::SetDelay));
    FForm.Add(timing("IntervalEdit", "Межбайтовый интервал, мс", "Максимально допустимое время тишины между байтами",
                     &TChannel::Interval, &TChannel::SetInterval));

    TFormField description = OnChange(TextField(
        "DescriptionMemo", "Описание", [this] { return FFocused ? FFocused->Description() : std::string(); },
        [this](const std::string& text) {
            // The field shows the description of the focused channel only, yet an edit replaces
            // those of all the selected channels, even where they differed.
            for (TChannel* channel : FSelected)
                channel->SetDescription(text);
        }));
    // Stricter than the timing fields: a selection of mixed kinds hides the description.
    description.VisibleWhen = same;
    FForm.Add(std::move(description));

    // Each kind's panel only for channels all of that kind; the SNMPv3
    // settings only while version 3 is chosen.
    for (TFormField& field : FForm.Pages().back().Fields) {
        // Fields that already have a rule keep it: the name, the two access boxes, the timing
        // numbers and the description.
        if (field.VisibleWhen)
            continue;
        // Fields are told apart by name, so a renamed or added field without a rule of its own
        // drops to the last branch and shows for SNMP channels only. In the SNMPv3 rule
        // ShowsKind(ctSNMP) must stay first, because the version is then read through the focused
        // channel without a null test. The version is read anew on each call, so those fields
        // follow the protocol choice.
        const std::string& n = field.Name;
        if (n == "ComPortBox" || n == "SpeedBox" || n == "ParityBox" || n == "StopBitsBox" || n == "DTRBox" ||
            n == "RTSBox" || n == "CTSBox" || n == "DSRBox")
            field.VisibleWhen = kind(ctSerial);
        else if (n == "IPEdit" || n == "PortEdit" || n == "ReconnectEdit" || n == "IPv6CheckBox")
            field.VisibleWhen = kind(ctEthernet);
        else if (n == "ServerPortEdit" || n == "InactivePeriodEdit")
            field.VisibleWhen = kind(ctEthernetServer);
        else if (n == "SNMPCryptTypeBox" || n == "SNMPUserEdit" || n == "SNMPPasswordEdit" ||
                 n == "SNMPAutorizationBox" || n == "SNMPCryptBox")
            field.VisibleWhen = [this] { return ShowsKind(ctSNMP) && FocusedAs<TSNMPChannel>()->Version() == 3; };
        else
            field.VisibleWhen = kind(ctSNMP);
    }
}

} // namespace quarn
