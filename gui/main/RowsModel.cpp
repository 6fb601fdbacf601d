/*
 * Turns lists of tags or devices into table rows for a Qt view. ShowTags and ShowDevices swap in a
 * whole list with its columns inside a model reset, and each empties the other kind's list, so the
 * model shows one kind at a time. A cell's text is then read from its object on request. The model
 * keeps plain pointers and deletes none of them, so it must be cleared or refilled before the
 * objects or columns go away.
 */
#include "gui/main/RowsModel.h"

#include "engine/Device.h"
#include "engine/Tag.h"
#include "gui/main/CellTexts.h"

namespace quarn {

std::vector<TDeviceColumn*> ShownColumns(const TDeviceColumnsList* layout, bool running, bool hideProtected)
{
    std::vector<TDeviceColumn*> shown;
    if (!layout)
        return shown;
    for (int i = 0; i < layout->Count(); ++i) {
        TDeviceColumn* column = layout->GetItem(i);
        // A column limited to one mode drops out in the other: with running true, dcvmEdit columns
        // are skipped and dcvmRun ones stay, if visible and not hidden as protected.
        if (!column->Visible || (column->ViewMode == dcvmEdit && running) ||
            (column->ViewMode == dcvmRun && !running) || (column->ConfigProtected && hideProtected))
            continue;
        shown.push_back(column);
    }
    return shown;
}

void TRowsModel::ShowTags(std::vector<TTag*> tags, std::vector<TDeviceColumn*> columns)
{
    beginResetModel();
    FTags = std::move(tags);
    FDevices.clear();
    FColumns = std::move(columns);
    endResetModel();
}

void TRowsModel::ShowDevices(std::vector<TDevice*> devices, std::vector<TDeviceColumn*> columns)
{
    beginResetModel();
    FTags.clear();
    FDevices = std::move(devices);
    FColumns = std::move(columns);
    endResetModel();
}

void TRowsModel::Clear()
{
    beginResetModel();
    FTags.clear();
    FDevices.clear();
    FColumns.clear();
    endResetModel();
}

int TRowsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent has no rows. With no tags, the devices are counted.
    return parent.isValid() ? 0 : static_cast<int>(FTags.empty() ? FDevices.size() : FTags.size());
}

int TRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const TTag* tag = TagAt(index.row());
    if (role == QualityRole)
        return tag && index.column() == 0 ? QVariant(static_cast<int>(tag->Quality())) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    ++FCellReads;
    const std::string& property = FColumns[index.column()]->PropertyName;
    // A null tag here means FTags is empty, and the row was checked against rowCount, so DeviceAt
    // cannot return null.
    const std::optional<std::string> text =
        tag ? TagPropertyText(*tag, property) : DevicePropertyText(*DeviceAt(index.row()), property);
    return text ? QString::fromStdString(*text) : QString();
}

QVariant TRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    return QString::fromStdString(FColumns[section]->Name);
}

void TRowsModel::RefreshRows(int first, int last)
{
    const int rows = rowCount();
    if (rows == 0 || columnCount() == 0 || first >= rows || last < first)
        return;
    // With 10 rows, a request for -2 to 50 is cut to rows 0 to 9.
    emit dataChanged(index(std::max(first, 0), 0), index(std::min(last, rows - 1), columnCount() - 1),
                     {Qt::DisplayRole});
}

void TRowsModel::SwapRows(int first, int second)
{
    // Device rows and rows out of range give null tags, so they are left alone.
    if (!TagAt(first) || !TagAt(second))
        return;
    std::swap(FTags[static_cast<size_t>(first)], FTags[static_cast<size_t>(second)]);
    RefreshRows(std::min(first, second), std::max(first, second));
}

TTag* TRowsModel::TagAt(int row) const
{
    return row >= 0 && row < static_cast<int>(FTags.size()) ? FTags[row] : nullptr;
}

TDevice* TRowsModel::DeviceAt(int row) const
{
    return row >= 0 && row < static_cast<int>(FDevices.size()) ? FDevices[row] : nullptr;
}

TDeviceColumn* TRowsModel::ColumnAt(int column) const
{
    return column >= 0 && column < columnCount() ? FColumns[column] : nullptr;
}

} // namespace quarn
