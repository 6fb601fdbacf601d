#pragma once
// The channel choice of a device frame: main and reserve channel, a "..."
// button per channel for the device's own serial settings, and the
// switching mode. Every choice goes straight into the working copy.
#include <QWidget>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace quarn {

class TChannel;
class TChannelsList;
class TDevice;

class TChannelsFrame : public QWidget {
public:
    TChannelsFrame(TDevice& device, const TChannelsList& channels, QWidget* parent = nullptr);

    // Offers the channels that suit the device and shows its bindings; a
    // binding to a channel no longer offered is removed.
    void Fill();
    // A channel chosen in the combo of Index (0 main, 1 reserve).
    void ChannelChosen(int index);
    QComboBox* ChannelBox(int index) const { return FEntries[index].Box; }
    QPushButton* ConnectionButton(int index) const { return FEntries[index].Button; }
    QComboBox* SwitchModeBox() const { return FSwitchBox; }

private:
    struct TEntry {
        QLabel* Label = nullptr;
        QComboBox* Box = nullptr;
        QPushButton* Button = nullptr;
    };
    void ShowSwitchMode(bool visible);

    TDevice& FDevice;
    const TChannelsList& FChannels;
    std::vector<TChannel*> FOffered;
    TEntry FEntries[2];
    QLabel* FSwitchLabel = nullptr;
    QComboBox* FSwitchBox = nullptr;
    bool FFilling = false;
};

// The device's own serial settings of a channel index ("COM порт").
void ShowDevicePortSettings(QWidget* owner, TDevice& device, int index);

} // namespace quarn
