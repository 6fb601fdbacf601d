#pragma once
// The tag search dialog (TFindTegForm), the model of its hits (the result
// window shows it), and the licence text window.
#include "gui/main/TagSearch.h"

#include <QAbstractTableModel>
#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace quarn {

class TFindTegForm : public QDialog {
public:
    explicit TFindTegForm(QWidget* parent);
    TTagSearchRequest Request() const;
    QLineEdit* TegNameEdit() const { return FTegNameEdit; }

private:
    QLineEdit* FTegNameEdit;
    QCheckBox* FCaseSensce;
    QCheckBox* FExactMatch;
};

// One row per hit in the order found: the tag's name and its item name.
class TFoundTagsModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void SetHits(std::vector<TFoundTag> hits);
    const std::vector<TFoundTag>& Hits() const { return FHits; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<TFoundTag> FHits;
};

// The licence agreement, read-only.
class TLicenceForm : public QDialog {
public:
    explicit TLicenceForm(QWidget* parent);
};

// The program's own licence text.
const char* LicenceText();

} // namespace quarn
