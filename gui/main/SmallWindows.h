#pragma once
// The small windows of the windowed program: statistics, About, the
// PR6100 control and the devices of a channel. Their logic is the free
// functions and models here, tested without a screen; the widgets only
// show them.
#include "platform/DateTime.h"
#include "platform/Guid.h"

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;

namespace quarn {

class TChannel;
class TConfiguration;
class TDevice;
class TProstarPR6100;
class TTag;

// "%d д. %d ч. %d м. %d с." of whole seconds.
std::string FormatWorkTime(int64_t seconds);

// The six lines of the statistics window.
std::vector<std::string> StatisticLines(TConfiguration* configuration, int32_t clients, TDateTime startTime,
                                        int64_t workSeconds);

// Non-modal, on top; the work time is counted on the monotonic clock from
// the window's creation (at program start).
class TStatisticForm : public QDialog {
public:
    TStatisticForm(QWidget* parent, TConfiguration* configuration);
    void GetStatistic();
    QTimer* UpdateTimer() const { return FTimer; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TConfiguration* FConfiguration;
    TDateTime FAppStartTime;
    uint64_t FStartWorkTime; // ms, monotonic
    std::vector<QLabel*> FLabels;
    QTimer* FTimer;
};

// About: the version, and links whose addresses are settings; an empty
// address shows its text without a link.
class TVersionForm : public QDialog {
public:
    explicit TVersionForm(QWidget* parent);
};
// The caption and version line of About from the version block.
std::string AboutCaption();
std::string AboutVersionLine();
// A link label's rich text: the address as a link, or the plain text.
std::string LinkText(const std::string& text, const std::string& address);

// The frequency converter's control: "Старт" writes the frequency, then
// the start; "Стоп" only the stop. A frequency that does not read as a
// number (with ".") writes nothing.
class TPR6100Control {
public:
    explicit TPR6100Control(TProstarPR6100& device) : FDevice(device) {}
    std::string FrequencyText() const; // the tag's value, 8 significant digits
    static bool FrequencyValid(const std::string& text);
    bool Start(const std::string& frequency);
    void Stop();

private:
    TProstarPR6100& FDevice;
};

class TPR6100ControlForm : public QDialog {
public:
    TPR6100ControlForm(QWidget* parent, TProstarPR6100& device);

private:
    TPR6100Control FControl;
    QLineEdit* FFreqEdit;
};

// The channel list's texts: name, host or port, port.
std::vector<std::string> ChannelRowTexts(const TChannel& channel);
// The device list's texts: name, type, description, full name.
std::vector<std::string> DeviceRowTexts(const TDevice& device);

// "Устройства по каналам": the channels, and the devices whose main
// channel is the chosen one.
class TDevicesByChannelModel {
public:
    explicit TDevicesByChannelModel(TConfiguration* configuration) : FConfiguration(configuration) {}
    // Channels changed: the rows again; the chosen channel stays chosen
    // while it exists, else it is forgotten and its devices go.
    void FillChannels();
    void ChooseChannel(int row);
    // Devices changed: the chosen channel's devices again.
    void FillDevices();
    // Sorts the channel rows by a column: each click turns the order.
    void SortBy(int column);

    const std::vector<TChannel*>& Channels() const { return FChannels; }
    const std::vector<TDevice*>& Devices() const { return FDevices; }
    int ChosenRow() const;
    const TGUID& SelectedChannel() const { return FSelectedChannel; }

private:
    void Reload();
    void Sort();

    TConfiguration* FConfiguration;
    std::vector<TChannel*> FChannels;
    std::vector<TDevice*> FDevices;
    TGUID FSelectedChannel{};
    int FEditColIndex = 0;
    bool FDescOrder = false;
    bool FSorted = false;
};

class TDevicesToChannelsBindsForm : public QDialog {
public:
    TDevicesToChannelsBindsForm(QWidget* parent, TConfiguration* configuration);
    TDevicesByChannelModel& Model() { return FModel; }
    // A device row's double click: the main window shows that device.
    std::function<void(TDevice*)> ShowObject;

    void ShowChannels();
    void ShowDevices();

private:
    TDevicesByChannelModel FModel;
    QTreeWidget* FChannelsView;
    QTreeWidget* FDevicesView;
};

// "Список тегов": the tags the search found. A row keeps the tag's full
// name, and "Перейти к тегу" (Ctrl+G) or a double click finds the tag
// again by it, so a row whose tag has gone since does nothing.
class TTagsListForm : public QDialog {
public:
    explicit TTagsListForm(QWidget* parent);
    // Tag name and full name per hit, in the order found.
    void Fill(const std::vector<std::pair<std::string, std::string>>& hits);
    std::function<TTag*(const std::string& fullName)> FindTag;
    std::function<void(TTag*)> ShowTag;
    QTreeWidget* TagsListView() const { return FView; }
    // The selected row's tag to the main window; the list closes.
    void GoToTag();

private:
    QTreeWidget* FView;
};

// The tag of Configuration with this full name, none when it has gone.
TTag* FindTagByFullName(TConfiguration* configuration, const std::string& fullName);

} // namespace quarn
