#pragma once
// The main list's rows: the tags of the selected device or tag group, or
// the devices of the selected device group, with the columns of the shown
// kind's layout. It keeps no texts: a cell is read from its object when the
// view draws it, so only rows in view cost anything.
#include "gui/main/ViewSettings.h"

#include <QAbstractTableModel>
#include <vector>

namespace quarn {

class TDevice;
class TTag;

// The layout's columns shown in a mode: visible, fitting the mode, and not
// protected while the configuration is locked with view protection.
std::vector<TDeviceColumn*> ShownColumns(const TDeviceColumnsList* layout, bool running, bool hideProtected);

class TRowsModel : public QAbstractTableModel {
public:
    // Data role of a tag row's OPC quality (column 0); none for device rows.
    static constexpr int QualityRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;

    void ShowTags(std::vector<TTag*> tags, std::vector<TDeviceColumn*> columns);
    void ShowDevices(std::vector<TDevice*> devices, std::vector<TDeviceColumn*> columns);
    void Clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Two tag rows trade places (a tag moved up or down).
    void SwapRows(int first, int second);
    // Redraws rows First..Last (cut at the last row).
    void RefreshRows(int first, int last);

    TTag* TagAt(int row) const;
    TDevice* DeviceAt(int row) const;
    TDeviceColumn* ColumnAt(int column) const;
    bool ShowsTags() const { return !FTags.empty() || FDevices.empty(); }
    // Cells read since the count was last reset (for tests and figures).
    uint64_t CellReads() const { return FCellReads; }
    void ResetCellReads() { FCellReads = 0; }

private:
    std::vector<TTag*> FTags;
    std::vector<TDevice*> FDevices;
    std::vector<TDeviceColumn*> FColumns;
    mutable uint64_t FCellReads = 0;
};

} // namespace quarn
