/*
 * Binds a device to its main and reserve channel through two combo boxes and writes each choice
 * directly into the device. Fill collects the suitable channels in FOffered and rebuilds the boxes
 * from it; later user choices arrive in ChannelChosen, which maps the item back to FOffered. Item
 * 0 means no channel, and item n stands for FOffered[n - 1]. FFilling separates the two paths, so
 * rebuilding a box is not taken for a choice. The device and the channel list are held by
 * reference and must outlive the frame.
 */
#include "gui/devices/ChannelsFrame.h"

#include "engine/Device.h"
#include "engine/channels/ChannelsList.h"
#include "engine/channels/SNMPChannel.h"
#include "engine/channels/SerialChannel.h"
#include "drivers/field/snmp/SNMPDevice.h"
#include "gui/devices/FormDialog.h"
#include "gui/devices/Frames.h"
#include "gui/main/DialogsControl.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace quarn {

namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

} // namespace

TChannelsFrame::TChannelsFrame(TDevice& device, const TChannelsList& channels, QWidget* parent)
    : QWidget(parent), FDevice(device), FChannels(channels)
{
    auto* grid = new QGridLayout(this);
    const char* labels[2] = {"Основной канал", "Резервный канал"};
    const char* boxes[2] = {"ChannelsBox", "ResChannelsBox"};
    const char* buttons[2] = {"ConnectionButton", "ResConnectionButton"};
    for (int i = 0; i < 2; ++i) {
        TEntry& entry = FEntries[i];
        entry.Label = new QLabel(Q(labels[i]), this);
        entry.Box = new QComboBox(this);
        entry.Box->setObjectName(boxes[i]);
        entry.Box->setMinimumWidth(200);
        entry.Button = new QPushButton("...", this);
        entry.Button->setObjectName(buttons[i]);
        entry.Button->setFixedWidth(30);
        // Each entry takes two grid rows: labels in rows 0 and 2, boxes in rows 1 and 3. The
        // switching mode follows in rows 4 and 5.
        grid->addWidget(entry.Label, i * 2, 0, 1, 2);
        grid->addWidget(entry.Box, i * 2 + 1, 0);
        grid->addWidget(entry.Button, i * 2 + 1, 1);
        // Adding the first item to an empty box makes it current and emits this signal with index
        // 0. Without the FFilling test, Fill would thereby unbind the channel it is about to show.
        connect(entry.Box, &QComboBox::currentIndexChanged, this, [this, i] {
            if (!FFilling)
                ChannelChosen(i);
        });
        connect(entry.Button, &QPushButton::clicked, this, [this, i] { ShowDevicePortSettings(this, FDevice, i); });
    }
    FSwitchLabel = new QLabel(Q("Режим переключения каналов"), this);
    FSwitchLabel->setObjectName("SwitchLabel");
    FSwitchBox = new QComboBox(this);
    FSwitchBox->setObjectName("SwitchModeBox");
    // The index is cast to TChannelSwitch and Fill sets it from ChanelSwitch(), so the order of
    // these texts must match the enum values.
    FSwitchBox->addItems({Q("Ручное переключение"), Q("Автоматически без возврата"), Q("Автоматически с возвратом")});
    grid->addWidget(FSwitchLabel, 4, 0, 1, 2);
    grid->addWidget(FSwitchBox, 5, 0);
    connect(FSwitchBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!FFilling && index >= 0)
            FDevice.SetChanelSwitch(static_cast<TChannelSwitch>(index));
    });
    Fill();
}

void TChannelsFrame::Fill()
{
    FFilling = true;
    FOffered.clear();
    // An SNMP device talks over SNMP channels only, and only it does.
    const bool snmp = dynamic_cast<const TSNMPDevice*>(&FDevice) != nullptr;
    for (int i = 0; i < FChannels.Count(); ++i) {
        TChannel* channel = FChannels.GetChannel(i);
        // Keeps a channel when both sides agree: SNMP channel with SNMP device, or neither of them
        // SNMP.
        if ((dynamic_cast<TSNMPChannel*>(channel) != nullptr) == snmp)
            FOffered.push_back(channel);
    }
    for (int i = 0; i < 2; ++i) {
        TEntry& entry = FEntries[i];
        entry.Box->clear();
        entry.Box->addItem(Q("Не используется"));
        int selected = 0;
        TChannel* bound = FDevice.GetChannel(i);
        for (size_t k = 0; k < FOffered.size(); ++k) {
            entry.Box->addItem(QString::fromUtf8(FOffered[k]->Name().c_str()));
            // Shifted by one for the "no channel" item: a bound channel at k = 2 is shown as item
            // 3.
            if (FOffered[k] == bound)
                selected = static_cast<int>(k) + 1;
        }
        // A bound channel with selected still 0 was not found among the offered ones, so the
        // device lets go of it and agrees with the box.
        if (bound && selected == 0)
            FDevice.SetChannel(i, nullptr);
        entry.Box->setCurrentIndex(selected);
        // The first test also guards the index, since selected - 1 would be -1 for "no channel".
        // Only a serial channel has port settings to edit.
        entry.Button->setVisible(selected > 0 && dynamic_cast<TSerialChannel*>(FOffered[selected - 1]));
    }
    // Asked after the loop, because the loop may just have removed the reserve binding.
    ShowSwitchMode(FDevice.GetChannel(TDevice::kReserveChannel) != nullptr);
    FSwitchBox->setCurrentIndex(FDevice.ChanelSwitch());
    FFilling = false;
}

void TChannelsFrame::ShowSwitchMode(bool visible)
{
    FSwitchLabel->setVisible(visible);
    FSwitchBox->setVisible(visible);
}

void TChannelsFrame::ChannelChosen(int index)
{
    TEntry& entry = FEntries[index];
    // Both are hidden first, so the early returns below leave no button or mode from the previous
    // choice on screen.
    entry.Button->setVisible(false);
    ShowSwitchMode(false);
    const int item = entry.Box->currentIndex();
    if (item < 0)
        return;
    if (item == 0) {
        FDevice.SetChannel(index, nullptr);
        return;
    }
    ShowSwitchMode(FEntries[0].Box->currentIndex() >= 1 && FEntries[1].Box->currentIndex() >= 1);
    TChannel* channel = FOffered[static_cast<size_t>(item - 1)];
    // Bound before the settings are read, so that GetConnSettings below refers to the new channel.
    FDevice.SetChannel(index, channel);
    if (dynamic_cast<TSerialChannel*>(channel)) {
        entry.Button->setVisible(true);
        // The device starts from the channel's own port settings.
        if (!FDevice.GetChannelUse(index)) {
            // Use of the channel's settings is switched on just for this read. The values are
            // copied before it is switched off again, and then become the device's own. If there
            // are none, the device's own settings are written back unchanged.
            FDevice.SetChannelUse(index, true);
            const TComPortSettings* channelSettings = FDevice.GetConnSettings(index);
            const TComPortSettings copy = channelSettings ? *channelSettings : FDevice.ConnSett(index);
            FDevice.SetChannelUse(index, false);
            FDevice.ConnSett(index) = copy;
        }
    }
}

// Edits local copies, so Cancel leaves the device untouched. The dialog starts from the settings
// in force, or from default ones if the device has none for this index.
void ShowDevicePortSettings(QWidget* owner, TDevice& device, int index)
{
    TFormDialog dialog(owner);
    dialog.setObjectName("DeviceCommPortForm");
    dialog.setWindowTitle(Q("COM порт"));
    bool useChannel = device.GetChannelUse(index);
    TComPortSettings settings;
    if (const TComPortSettings* current = device.GetConnSettings(index))
        settings = *current;
    BuildCommPortForm(dialog.Form(), settings, useChannel);
    dialog.BuildView();
    if (ExecRegistered(dialog) != QDialog::Accepted)
        return;
    device.SetChannelUse(index, useChannel);
    // While the channel's settings are used, the device's own ones stay as they were.
    if (!useChannel)
        device.ConnSett(index) = settings;
}

} // namespace quarn
