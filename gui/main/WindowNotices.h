#pragma once
// Notices to the windows that show the configuration by channel: sent
// after the channels editor and after a device is added, edited or deleted.
#include <QObject>

namespace quarn {

class TWindowNotices : public QObject {
    Q_OBJECT
signals:
    void ChannelsChanged();
    void DevicesChanged();
};

TWindowNotices& WindowNotices();
inline void NotifyChannelsChanged() { emit WindowNotices().ChannelsChanged(); }
inline void NotifyDevicesChanged() { emit WindowNotices().DevicesChanged(); }

} // namespace quarn
